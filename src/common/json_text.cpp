#include "common/json_text.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "common/utf8.h"

namespace common {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at the start of `s`, or -1.
long EscapeUnit(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  long v = 0;
  for (int i = 2; i < 6; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number is looked at only as a whole word of these characters: in
// well-formed JSON no letter, digit, sign or point touches a number, so a word
// that is not exactly one number is no number the parser would read.
bool IsWordChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
         c == '.';
}

// Skips the digits at `i`; false when there are none.
bool SkipDigits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i > start;
}

// Whether `s` is one number in the JSON grammar.
bool IsJsonNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (i >= s.size() || s[i] < '1' || s[i] > '9' || !SkipDigits(s, i)) {
    return false;
  }
  if (i < s.size() && s[i] == '.' && !SkipDigits(s, ++i)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!SkipDigits(s, i)) return false;
  }
  return i == s.size();
}

// Whether the JSON number `s` is beyond a double's range. Decided as the
// parser decides it, by strtod on the text with the locale's decimal point:
// Qt sets the user's locale, whose point may be a comma.
bool IsHugeNumber(std::string_view s) {
  std::string c(s);
  const std::lconv* locale = std::localeconv();
  const char point =
      locale != nullptr && locale->decimal_point != nullptr ? *locale->decimal_point : '.';
  for (char& ch : c) {
    if (ch == '.') ch = point;
  }
  return std::isinf(std::strtod(c.c_str(), nullptr));
}

}  // namespace

std::string ReplaceHugeNumbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (inString) {
      // An escape is copied whole, so an escaped quote never ends the string.
      const std::size_t n = c == '\\' && i + 1 < text.size() ? 2 : 1;
      if (c == '"') inString = false;
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    if (c == '"') inString = true;
    if (!IsWordChar(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsWordChar(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (IsJsonNumber(word) && IsHugeNumber(word)) {
      out += '0';
      out.append(word.size() - 1, ' ');
    } else {
      out.append(word);
    }
    i = end;
  }
  return out;
}

std::string CleanJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const DecodedRune d = DecodeRune(text.substr(i));
      if (d.rune == kRuneError && d.size == 1) {
        AppendRune(out, kRuneError);
      } else {
        out.append(text.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    const long unit = EscapeUnit(text.substr(i));
    if (unit < 0) {
      // Any other escape is copied whole, so an escaped quote or backslash
      // never ends the string early. A backslash before a non-ASCII byte goes
      // alone: that byte is checked as UTF-8 like any other.
      const bool asciiNext = i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80;
      out.append(text.substr(i, asciiNext ? 2 : 1));
      i += asciiNext ? 2 : 1;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = EscapeUnit(text.substr(i + 6));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

}  // namespace common
