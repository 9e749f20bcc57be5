// The rewriting of the configurator's output: its JSON lines become their
// message and validation findings, while every other line passes through
// unchanged.
//
// Pure functions of their input: safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
//
// The rewrite is bounded: the findings' blocks of the whole output take at
// most kRewriteGrowth times the output's size plus kRewriteSlack bytes (a line
// of countless empty findings, "{}" each, would otherwise grow 24-fold); the
// findings past that are replaced by one line, kFindingsLeftOut with their
// number.
std::string parseCommandOutput(std::string_view output);

// The same decoding, with the findings it wrote as blocks kept as records, in
// output order (a null entry as five empty fields), and the number of those
// the bound left out (each such line's marker counts them). The text is
// parseCommandOutput's, byte for byte: the table and the text never
// disagree.
struct ParsedOutput {
  std::string text;
  std::vector<ValidationError> findings;
  std::size_t findingsLeftOut = 0;
  // A decoded line carried a "validationErrors" list, if only an empty one:
  // the configurator said what it found. Without one (a run that failed
  // before it validated, say) the output tells nothing of the findings.
  bool reported = false;
};
ParsedOutput parseCommandOutputWithFindings(std::string_view output);

inline constexpr std::size_t kRewriteGrowth = 2;
inline constexpr std::size_t kRewriteSlack = 1024 * 1024;
inline constexpr const char kFindingsLeftOut[] = "[ещё %d находок валидации не показано]";

}  // namespace usecase::sync
