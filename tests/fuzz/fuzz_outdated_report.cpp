// npm's outdated report. Checked for every input against a plain DOM reading
// of the text under the report's rules: null or an object of entries; each
// entry null or an object whose "current" and "wanted" (any letter case) are
// texts or null, other keys holding anything; the "@kv/factory" entry (exact
// key) gives the wanted version, a later one replacing an earlier one. Any
// other shape is an error with a message. A wanted version is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "usecase/deps/outdated_report.h"

namespace {

using fuzz::OrderedJson;
using usecase::deps::OutdatedReport;

// The report the DOM gives, or nothing for an error.
std::optional<OutdatedReport> Expected(const OrderedJson& top) {
  OutdatedReport want;
  if (top.is_null()) return want;
  if (!top.is_object()) return std::nullopt;
  for (const auto& [name, entry] : top.items()) {
    std::string wanted;
    if (!entry.is_null()) {
      if (!entry.is_object()) return std::nullopt;
      for (const auto& [key, value] : entry.items()) {
        const int f = fuzz::MatchKey(key, {"current", "wanted"});
        if (f < 0) continue;
        if (value.is_null()) continue;
        if (!value.is_string()) return std::nullopt;
        if (f == 1) wanted = value.get<std::string>();
      }
    }
    if (name == "@kv/factory") {
      want.hasFactory = true;
      want.factoryWanted = wanted;
    }
  }
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto [got, err] = usecase::deps::DecodeOutdatedReport(text);

  if (err) {
    FUZZ_CHECK(!err.Text().empty());
    FUZZ_CHECK(!got.hasFactory && got.factoryWanted.empty());
  } else {
    FUZZ_CHECK(common::IsValidUtf8(got.factoryWanted));
    if (!got.hasFactory) FUZZ_CHECK(got.factoryWanted.empty());
  }

  const auto doc = fuzz::ParseLenient(text);
  if (doc && doc->duplicateKeys) return 0;
  const std::optional<OutdatedReport> want = doc ? Expected(doc->value) : std::nullopt;
  FUZZ_CHECK(want.has_value() == !err);
  if (want) {
    FUZZ_CHECK(got.hasFactory == want->hasFactory);
    FUZZ_CHECK_EQ(got.factoryWanted, want->factoryWanted);
  }
  return 0;
}
