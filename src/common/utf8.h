// UTF-8 helpers shared by the settings codec, the output parser and the
// message formats. Decoding is strict: overlong forms, surrogates, code points
// above U+10FFFF and cut sequences are invalid, and each invalid byte counts as
// one U+FFFD on its own.
#pragma once

#include <string>
#include <string_view>

namespace common {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid byte
  int size;       // bytes taken: 1 for an invalid byte, 0 for empty input
};

// Decodes the first character of `s`.
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 form of `r` (U+FFFD for surrogates and out-of-range values).
void AppendRune(std::string& out, char32_t r);

// True when `s` is entirely valid UTF-8.
bool IsValidUtf8(std::string_view s);

// `s` with every invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

// True for the characters with the Unicode White_Space property.
bool IsWhiteSpace(char32_t r);

// `s` without White_Space characters at either end; invalid bytes are kept.
std::string TrimSpace(std::string_view s);

}  // namespace common
