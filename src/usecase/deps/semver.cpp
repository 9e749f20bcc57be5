/*
 * Checks a version text and gives its major number by cutting it from the right: build metadata
 * after "+" first, then the pre-release after "-", then up to three dotted numbers. A fault in any
 * part refuses the whole text, even though only the first number is returned.
 */
#include "usecase/deps/semver.h"

#include <string>

#include "common/utf8.h"

namespace usecase::deps {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ParseNumber(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap: at v = 1844674407370955161 a digit 5 still fits
    // and gives UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Dot-separated identifiers of ASCII letters, digits and "-".
bool ValidIdentifiers(std::string_view s, bool preRelease) {
  if (s.empty()) return false;
  for (;;) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // Catches leading, doubled and trailing dots: "rc." leaves an empty text for the second round.
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !IsDigit(c) && c != '-') return false;
      numeric = numeric && IsDigit(c);
    }
    if (preRelease && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<std::uint64_t> SemverMajor(std::string_view input) {
  const std::string trimmed = common::TrimSpace(input);
  std::string_view s = trimmed;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);

  std::string_view build;
  // The "+" is looked for first because build metadata may hold a "-": in "20.0.0+a-b" the dash
  // starts no pre-release.
  if (const std::size_t plus = s.find('+'); plus != std::string_view::npos) {
    build = s.substr(plus + 1);
    if (!ValidIdentifiers(build, false)) return std::nullopt;
    s = s.substr(0, plus);
  }
  if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    if (!ValidIdentifiers(s.substr(dash + 1), true)) return std::nullopt;
    s = s.substr(0, dash);
  }
  std::uint64_t numbers[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = s.find('.');
    if (!ParseNumber(s.substr(0, dot), numbers[i])) return std::nullopt;
    if (dot == std::string_view::npos) return numbers[0];
    s.remove_prefix(dot + 1);
  }
  return std::nullopt;  // a fourth number
}

}  // namespace usecase::deps
