// The Node.js version rule. Checked for every input against a regular
// expression of the rule: an optional "v", one to three dot-separated decimal
// numbers, an optional "-" pre-release and an optional "+" build metadata of
// dot-separated [0-9A-Za-z-] identifiers, numbers that fit 64 bits, and no
// numeric pre-release identifier with a leading zero; the text is trimmed of
// White_Space first. The major number is the first number's value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "usecase/deps/semver.h"

namespace {

// Limits the input so the recursive regular expression engine stays within
// the stack; version texts are short.
constexpr std::size_t kMaxInput = 256;

const std::regex& Rule() {
  static const std::regex rule(R"(v?([0-9]+)(\.([0-9]+)(\.([0-9]+))?)?)"
                               R"((-([0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*))?)"
                               R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)");
  return rule;
}

bool Fits64(const std::string& digits) {
  std::string_view d = digits;
  while (d.size() > 1 && d[0] == '0') d.remove_prefix(1);
  if (d.size() != 20) return d.size() < 20;
  return d <= "18446744073709551615";
}

std::optional<std::uint64_t> Expected(std::string_view input) {
  const std::string text = common::TrimSpace(input);
  std::smatch m;
  if (!std::regex_match(text, m, Rule())) return std::nullopt;
  for (int group : {1, 3, 5}) {
    if (m[group].matched && !Fits64(m[group].str())) return std::nullopt;
  }
  if (m[7].matched) {
    const std::string pre = m[7].str();
    std::size_t start = 0;
    for (;;) {
      const std::size_t dot = pre.find('.', start);
      const std::string id = pre.substr(start, dot == std::string::npos ? dot : dot - start);
      const bool numeric = id.find_first_not_of("0123456789") == std::string::npos;
      if (numeric && id.size() > 1 && id[0] == '0') return std::nullopt;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  return std::strtoull(m[1].str().c_str(), nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::uint64_t> got = usecase::deps::SemverMajor(text);
  const std::optional<std::uint64_t> want = Expected(text);
  if (got != want) {
    fuzz::Dump("input", text);
    std::fprintf(stderr, "got %s%llu, want %s%llu\n", got ? "" : "none ",
                 static_cast<unsigned long long>(got.value_or(0)), want ? "" : "none ",
                 static_cast<unsigned long long>(want.value_or(0)));
  }
  FUZZ_CHECK(got == want);
  return 0;
}
