// Format renders the tool's message formats. Placeholders:
//   %s  text as it stands (an error's text, an integer in decimal, true/false)
//   %d  an integer in decimal
//   %t  true or false
//   %v  a value in its default form (same as %s)
//   %q  the text in double quotes, with quotes, backslashes, control characters
//       and invalid UTF-8 escaped
//   %w  the wrapped error's text (Errorf keeps the error as the cause)
//   %%  a percent sign
// A placeholder without an argument renders as "%!v(MISSING)"; arguments left
// over are ignored.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class Error;

class FormatArg {
 public:
  enum class Kind { kNone, kText, kSigned, kUnsigned, kBool, kError };

  FormatArg() = default;
  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const char* s) : kind_(Kind::kText), text_(s) {}
  FormatArg(bool b) : kind_(Kind::kBool), bool_(b) {}
  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::kSigned), signed_(v) {}
  template <std::unsigned_integral T>
  FormatArg(T v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(const Error& e) : kind_(Kind::kError), error_(&e) {}

  Kind kind() const { return kind_; }
  const Error* error() const { return kind_ == Kind::kError ? error_ : nullptr; }
  // The value in its default form.
  std::string Plain() const;

 private:
  Kind kind_ = Kind::kNone;
  std::string_view text_;
  bool bool_ = false;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  const Error* error_ = nullptr;
};

// Renders `format` with `count` arguments. When `wrapped` is not null it
// receives the argument used by the first "%w" (or null).
std::string FormatList(std::string_view format, const FormatArg* args, std::size_t count,
                       const FormatArg** wrapped = nullptr);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return FormatList(format, list, sizeof...(Args));
}

// The text in double quotes, escaped as %q does.
std::string Quote(std::string_view text);

}  // namespace common
