// Finding where a value lies in a JSON text: the line and column of the value
// a JSON path names, for opening a file in an editor at a finding's place.
//
// The text is read by ParseJsonSax (json_sax.h) with the leniency of the
// tool's other readers, so what counts as JSON, how keys decode and which of
// two duplicate keys counts (the last, as the settings reader decides) are the
// same everywhere; a small scanner of the original bytes then gives the
// position, which nlohmann/json's events do not carry.
//
// Paths: an optional "$" (the whole text), then steps in any combination:
// ".name" (any characters but ".", "[" and "]"), ['name'] and ["name"]
// (the escapes \\ \' \" \/ \b \f \n \r \t and \uXXXX), [N] (decimal, no sign,
// no leading zero). A path without "$" may open with a bare name ("a.b[0]").
// Names are compared byte for byte with the decoded keys; a name step never
// matches an array element, nor an index step an object member.
//
// Positions: lines count from 1; "\n", "\r\n" and a lone "\r" each end one,
// as editors count them. Columns count from 1 in UTF-16 code units, the unit
// of Visual Studio Code's columns (its "--goto FILE:LINE:COLUMN" included):
// one per character of the Basic Multilingual Plane, two per character beyond
// it, one per byte that is no valid UTF-8. A UTF-8 byte order mark at the start
// is not counted. A tab is one column.
//
// Pure functions of their input: safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// One step of a JSON path: an object's member by name, or an array's element
// by index.
struct JsonPathStep {
  bool isIndex = false;
  std::string name;       // when !isIndex: the member's name, UTF-8
  std::size_t index = 0;  // when isIndex

  friend bool operator==(const JsonPathStep&, const JsonPathStep&) = default;
};

// The steps of `path`, none for "$"; nothing when it is empty or not a path
// of the form above (a wildcard, a filter, a slice, a space inside brackets,
// an unknown escape, an empty name, an index beyond the counter's range).
std::optional<std::vector<JsonPathStep>> ParseJsonPath(std::string_view path);

struct JsonPosition {
  int line = 0;    // 1-based
  int column = 0;  // 1-based, UTF-16 code units
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

// Where the value `path` names begins in `text` (its first character: the
// quote of a string, the bracket of an object or array, the first character
// of a number or literal). Nothing when `text` is not one JSON value, `path`
// does not parse, or the text holds no value there.
std::optional<JsonPosition> LocateJsonValue(std::string_view text, std::string_view path);

// LocateJsonValue for every one of `paths` (in their order, equal paths
// included) from one reading of `text`: the cost of one parse however many
// paths there are, where calling LocateJsonValue for each would parse the
// text again every time.
std::vector<std::optional<JsonPosition>> LocateJsonValues(std::string_view text,
                                                          std::span<const std::string_view> paths);

}  // namespace common
