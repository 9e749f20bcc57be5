// Shared pieces of the fuzz targets: a check that stops the fuzzer with a
// readable message, and a plain DOM reading of JSON used as the reference the
// streaming decoders are compared with. Single-threaded, as libFuzzer runs a
// target.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"

// Stops the run when `cond` is false; libFuzzer saves the input as a crash.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::fflush(stderr);                                                          \
      __builtin_trap();                                                             \
    }                                                                               \
  } while (0)

namespace fuzz {

// Prints a text with every byte outside printable ASCII as \xNN, for the
// message of a failed comparison.
inline void Dump(const char* label, std::string_view s) {
  std::fprintf(stderr, "%s (%zu bytes): \"", label, s.size());
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fprintf(stderr, "\"\n");
}

// Compares two texts and stops the run with both printed when they differ.
#define FUZZ_CHECK_EQ(got, want)      \
  do {                                \
    const std::string got_ = (got);   \
    const std::string want_ = (want); \
    if (got_ != want_) {              \
      ::fuzz::Dump("got ", got_);     \
      ::fuzz::Dump("want", want_);    \
      FUZZ_CHECK(got_ == want_);      \
    }                                 \
  } while (0)

using OrderedJson = nlohmann::ordered_json;

// A JSON document read whole. `duplicateKeys` tells that some object holds a
// key twice byte for byte: the DOM keeps one value at the first key's place,
// so its order no longer shows which value came last and the document is no
// reference for a reader that goes through the text in order.
struct Document {
  OrderedJson value;
  bool duplicateKeys = false;
};

// Where the parser finds a number too large for a double: the byte just past
// it and its text, from the parser's own error.
class HugeNumberFinder : public nlohmann::json_sax<OrderedJson> {
 public:
  bool found = false;
  std::size_t end = 0;
  std::string token;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& e) override {
    found = e.id == 406;  // number overflow
    end = position;
    token = lastToken;
    return false;
  }
};

// `text` with each number the parser finds too large for a double replaced by
// "0 ", one at a time as the parser meets them: such a number is well-formed
// JSON, which the tool's readers take as a number like any other. The space
// keeps what follows a token of its own, as it was: "10e400e999" is no JSON,
// while "0e999" would be.
inline std::string WithoutHugeNumbers(std::string_view text) {
  std::string out(text);
  for (;;) {
    HugeNumberFinder finder;
    OrderedJson::sax_parse(out.begin(), out.end(), &finder);
    if (!finder.found) return out;
    FUZZ_CHECK(finder.end >= finder.token.size() && finder.end <= out.size());
    const std::size_t start = finder.end - finder.token.size();
    FUZZ_CHECK(out.compare(start, finder.token.size(), finder.token) == 0);
    out.replace(start, finder.token.size(), "0 ");
  }
}

inline std::optional<Document> ParseOnce(std::string_view text) {
  // nlohmann/json stops at a NUL byte as at the end of the input; a JSON text
  // never holds one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string readable = WithoutHugeNumbers(text);
  Document doc;
  std::vector<std::set<std::string>> keys;
  auto watch = [&](int, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    switch (event) {
      case OrderedJson::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case OrderedJson::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case OrderedJson::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
          doc.duplicateKeys = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  doc.value =
      OrderedJson::parse(readable.begin(), readable.end(), watch, /*allow_exceptions=*/false);
  if (doc.value.is_discarded()) return std::nullopt;
  return doc;
}

// The tool's readers take invalid UTF-8 and lone surrogate escapes inside
// strings as U+FFFD: the text as it stands, else its cleaned copy.
inline std::optional<Document> ParseLenient(std::string_view text) {
  if (auto doc = ParseOnce(text)) return doc;
  const std::string cleaned = common::CleanJsonText(text);
  if (cleaned == text) return std::nullopt;
  return ParseOnce(cleaned);
}

// Key matching written out independently of the decoders: byte for byte
// first, else under simple case folding. The field names are ASCII, and the
// only non-ASCII characters that fold to ASCII letters are KELVIN SIGN (k) and
// LATIN SMALL LETTER LONG S (s).
inline bool FoldEqual(std::string_view key, std::string_view name) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < key.size(); ++j) {
    if (j >= name.size()) return false;
    char folded;
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      i += 1;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      folded = 'k';
      i += 3;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded = 's';
      i += 2;
    } else {
      return false;
    }
    const char n = name[j];
    const char want = (n >= 'A' && n <= 'Z') ? static_cast<char>(n - 'A' + 'a') : n;
    if (folded != want) return false;
  }
  return j == name.size();
}

inline int MatchKey(std::string_view key, const std::vector<std::string_view>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (key == names[i]) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (FoldEqual(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace fuzz
