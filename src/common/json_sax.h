// One streaming read of a JSON text for the tool's readers (the settings file,
// package.json, npm's outdated report, the configurator's output lines), with
// the leniency they share: invalid UTF-8 and lone surrogate escapes in strings
// read as U+FFFD, and numbers beyond a double's range read as numbers, while a
// NUL byte anywhere makes the text malformed. A reader supplies a
// JsonSaxHandler, which sees the events and stops the read on a value it
// refuses.
//
// ParseJsonSax keeps no state of its own: it may run on any thread, each call
// with its own handler.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace common {

// What ParseJsonSax found.
struct JsonSaxResult {
  // The text is one JSON value and the handler took every event.
  bool ok = false;
  // When not ok: the first thing the parser refused in the text as given
  // (numbers beyond a double's range aside), as nlohmann/json says it without
  // its "[json.exception…]" prefix. Empty when the parser refused nothing else
  // and the handler stopped the read (the handler knows why); a handler may
  // also stop the read of a repaired copy after such a refusal.
  std::string syntaxError;
};

// The events of one read. ParseJsonSax may read a text more than once (a
// repaired copy after a failure), so a handler must forget everything on
// Reset, which comes before every read.
class JsonSaxHandler : public nlohmann::json_sax<nlohmann::json> {
 public:
  virtual void Reset() = 0;

  // Kept for ParseJsonSax: it decides what a failure means.
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& e) final;

 private:
  friend JsonSaxResult ParseJsonSax(std::string_view text, JsonSaxHandler& handler);

  bool failed_ = false;
  bool hugeNumber_ = false;  // the failure is a number beyond a double's range
  std::string error_;
};

// Reads `text` into `handler`. A text that fails only through invalid UTF-8,
// lone surrogate escapes or huge numbers is read again from a repaired copy
// (see json_text.h); when that fails too, the error is that of the text with
// its huge numbers replaced, as if the parser took them.
JsonSaxResult ParseJsonSax(std::string_view text, JsonSaxHandler& handler);

}  // namespace common
