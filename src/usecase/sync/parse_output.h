// The rewriting of the configurator's output: its JSON lines become their
// message and validation findings, while every other line passes through
// unchanged.
//
// Pure functions of their input: safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace usecase::sync {

// One validation finding of the configurator.
struct ValidationError {
  std::string ResourceType;
  std::string ResourcePath;
  std::string Path;
  std::string Message;
  std::string Level;

  // The finding as a block: "{", then one tab-and-space indented
  // "name: value" line per field, then "}" with no line feed after it.
  std::string Error() const;

  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// The configurator output with every decodable JSON line replaced by its
// message, followed by ":\n " and the findings' blocks (joined by line feeds)
// when it has any. Lines that are not such JSON, or hold a value of the wrong
// type anywhere, stay as they are, carriage returns included. A number beyond
// a double's range is a number like any other: fine under a key that is not
// read.
std::string parseCommandOutput(std::string_view output);

}  // namespace usecase::sync
