// Error is the value every fallible operation returns beside its result.
//
// A default-constructed Error means "no error"; any other Error has a text and
// an optional cause. Errors made with Errorf keep the error given for "%w" as
// their cause, so callers can test with Is whether a particular error value sits
// anywhere in the chain. Errors are immutable and cheap to copy; copies compare
// equal and are safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/format.h"

namespace common {

class Error {
 public:
  Error() = default;

  // A new error with this text and no cause. Every call makes a distinct error,
  // even for equal texts.
  static Error New(std::string text);
  static Error Wrap(std::string text, const Error& cause);

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }

  // The error's text; empty for "no error".
  const std::string& Text() const;
  // The wrapped error, or no error.
  Error Cause() const;
  // True when this error or any error in its cause chain is `target` itself
  // (the same value, not merely an equal text). No error is never matched.
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

// An error whose text is Format(format, args...) and whose cause is the error
// given for the first "%w" placeholder (if any).
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  const FormatArg* wrapped = nullptr;
  std::string text = FormatList(format, list, sizeof...(Args), &wrapped);
  if (wrapped != nullptr && wrapped->error() != nullptr && *wrapped->error()) {
    return Error::Wrap(std::move(text), *wrapped->error());
  }
  return Error::New(std::move(text));
}

}  // namespace common
