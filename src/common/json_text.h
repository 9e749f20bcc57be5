// Preparing JSON text for the decoder. nlohmann/json rejects strings holding
// invalid UTF-8 and "\u" escapes of lone surrogates, which the tool's readers
// accept and decode as U+FFFD. CleanJsonText makes a copy the decoder accepts
// and that decodes to exactly that. It also rejects numbers beyond a double's
// range, which are well-formed JSON; ReplaceHugeNumbers makes a copy where they
// are ordinary numbers.
//
// Pure functions of their input: safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` with every invalid UTF-8 byte replaced by U+FFFD and every "\u"
// escape of an unpaired surrogate inside a string replaced by "\ufffd".
// Outside strings U+FFFD is as invalid as the byte it replaces, so text that
// was not well-formed JSON stays so.
std::string CleanJsonText(std::string_view text);

// `text` with every number outside strings whose value a double cannot hold
// (1e999, -1e400, a 400-digit integer) replaced by "0" and spaces up to the
// number's length, so positions in later error messages stay true. No reader
// looks at a number's value, only at its being a number, so the copy decodes
// as the text would if the parser took such numbers. Strings, and anything the
// parser would not read as one number, stay as they are.
std::string ReplaceHugeNumbers(std::string_view text);

// nlohmann/json takes a NUL byte for the end of its input and ignores what
// follows, so "{}\0junk" would read as "{}". A JSON text never holds a NUL
// byte, not even inside a string: the readers refuse such text before parsing,
// with this error text.
inline constexpr char kJsonNulByteError[] = "syntax error: a NUL byte in the JSON text";

}  // namespace common
