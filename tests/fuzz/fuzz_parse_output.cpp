// The configurator's output rewriting. Checked for every input:
// - each line is rewritten on its own: the whole output equals the lines'
//   rewritten forms joined by line feeds;
// - a line is rewritten as a plain DOM reading of it says (message, findings
//   blocks, or the line unchanged when anything has the wrong type);
// - valid UTF-8 in gives valid UTF-8 out (decoded lines are always valid).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "usecase/sync/parse_output.h"

namespace {

using fuzz::OrderedJson;
using usecase::sync::ValidationError;

// Reads `v` into `out` when it is a string; null leaves it; any other type is
// a problem.
bool TakeText(const OrderedJson& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// The rewritten line as the DOM says, or nothing when the DOM cannot tell
// (duplicate keys).
std::optional<std::string> ExpectedLine(std::string_view line) {
  // The parser skips a byte-order mark at the start of its input; a line that
  // starts with one is no JSON and stays as it is.
  if (line.starts_with("\xEF\xBB\xBF")) return std::string(line);
  const auto doc = fuzz::ParseLenient(line);
  if (!doc) return std::string(line);
  if (doc->duplicateKeys) return std::nullopt;
  const OrderedJson& top = doc->value;
  if (top.is_null()) return std::string();
  if (!top.is_object()) return std::string(line);

  std::string message;
  std::vector<ValidationError> entries;
  for (const auto& [key, value] : top.items()) {
    switch (fuzz::MatchKey(key, {"message", "validationErrors"})) {
      case 0:
        if (!TakeText(value, message)) return std::string(line);
        break;
      case 1:
        if (value.is_null()) {
          entries.clear();
          break;
        }
        if (!value.is_array()) return std::string(line);
        entries.clear();
        for (const OrderedJson& item : value) {
          ValidationError e;
          if (!item.is_null()) {
            if (!item.is_object()) return std::string(line);
            std::string* fields[] = {&e.ResourceType, &e.ResourcePath, &e.Path, &e.Message,
                                     &e.Level};
            for (const auto& [k, v] : item.items()) {
              const int f =
                  fuzz::MatchKey(k, {"resourceType", "resourcePath", "path", "message", "level"});
              if (f >= 0 && !TakeText(v, *fields[f])) return std::string(line);
            }
          }
          entries.push_back(std::move(e));
        }
        break;
      default:
        break;  // any value under a key nobody reads
    }
  }
  std::string out = message;
  if (!entries.empty()) {
    out += ":\n ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += '\n';
      out += entries[i].Error();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string output = usecase::sync::parseCommandOutput(input);

  std::string expected;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\n', start);
    const std::string_view line =
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::string alone = usecase::sync::parseCommandOutput(line);
    if (const auto want = ExpectedLine(line)) FUZZ_CHECK_EQ(alone, *want);
    if (!common::IsValidUtf8(line)) {
      // Only a line left as it is may keep invalid bytes.
      FUZZ_CHECK(common::IsValidUtf8(alone) || alone == line);
    }
    expected += alone;
    if (end == std::string_view::npos) break;
    expected += '\n';
    start = end + 1;
  }
  FUZZ_CHECK_EQ(output, expected);
  if (common::IsValidUtf8(input)) FUZZ_CHECK(common::IsValidUtf8(output));

  // The findings come from the same decoding: the same text, and each of
  // them written in it, in order.
  const usecase::sync::ParsedOutput parsed = usecase::sync::parseCommandOutputWithFindings(input);
  FUZZ_CHECK_EQ(parsed.text, output);
  std::size_t at = 0;
  for (const usecase::sync::ValidationError& f : parsed.findings) {
    at = output.find(f.Error(), at);
    FUZZ_CHECK(at != std::string::npos);
    ++at;
  }
  return 0;
}
