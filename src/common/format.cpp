/*
 * Renders message formats in a single left-to-right scan. FormatList copies plain characters and
 * turns the argument of a verb into text through FormatArg::Plain, with Quote on top for %q. One
 * index hands the arguments out in order. The error behind a %w goes back as a pointer into the
 * argument array, so the caller must use it while that array lives.
 */
#include "common/format.h"

#include <cstdio>

#include "common/error.h"
#include "common/utf8.h"

namespace common {

std::string FormatArg::Plain() const {
  switch (kind_) {
    case Kind::kText:
      return std::string(text_);
    case Kind::kSigned:
      return std::to_string(signed_);
    case Kind::kUnsigned:
      return std::to_string(unsigned_);
    case Kind::kBool:
      return bool_ ? "true" : "false";
    case Kind::kError:
      // An Error that holds no error prints as "<nil>", not as an empty text.
      return *error_ ? error_->Text() : "<nil>";
    case Kind::kNone:
      break;
  }
  return "%!v(MISSING)";
}

namespace {

// Characters that a quoted text shows as escapes although they are valid:
// controls, separators other than the ASCII space, and invisible format marks.
bool IsPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0xA0) || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  if ((r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF) return false;
  return true;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  // The longest result, "\U" with eight digits, is 10 characters and fits with its terminator.
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const DecodedRune d = DecodeRune(text);
    // The size tells a byte that is not valid UTF-8 from a real U+FFFD, which takes three bytes
    // and is kept as it stands. A stray byte 0xFF becomes \xff.
    if (d.rune == kRuneError && d.size == 1) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    } else if (d.rune == '"' || d.rune == '\\') {
      out += '\\';
      out += static_cast<char>(d.rune);
    } else if (IsPrintable(d.rune)) {
      out.append(text.substr(0, d.size));
    } else {
      switch (d.rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (d.rune < 0x20 || d.rune == 0x7F) {
            AppendHex(out, "\\x", d.rune, 2);
          } else if (d.rune < 0x10000) {
            AppendHex(out, "\\u", d.rune, 4);
          } else {
            AppendHex(out, "\\U", d.rune, 8);
          }
      }
    }
    text.remove_prefix(d.size);
  }
  out += '"';
  return out;
}

std::string FormatList(std::string_view format, const FormatArg* args, std::size_t count,
                       const FormatArg** wrapped) {
  if (wrapped != nullptr) *wrapped = nullptr;
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A "%" at the very end has no verb after it and is copied.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Tested before the verb is looked at: "%d" with no argument left gives "%!d(MISSING)".
    if (next >= count) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    switch (verb) {
      case 'q':
        out += Quote(arg.Plain());
        break;
      case 'w':
        // The first %w given an Error wins; later ones only print their text.
        if (wrapped != nullptr && *wrapped == nullptr && arg.kind() == FormatArg::Kind::kError) {
          *wrapped = &arg;
        }
        out += arg.Plain();
        break;
      case 's':
      case 'd':
      case 't':
      case 'v':
        out += arg.Plain();
        break;
      default:
        out += '%';
        out += verb;
        // With the one argument 5, "%x %d" gives "%x 5".
        --next;  // an unknown verb consumes nothing
        break;
    }
  }
  return out;
}

}  // namespace common
