// Reading a JSON object of text fields: the shape of the settings file and of
// a package.json as the tool reads them. Keys match as MatchJsonKey says,
// unknown keys (whatever their values) are skipped and a later duplicate wins.
//
// DecodeJsonFields keeps no state of its own: it may run on any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace common {

enum class JsonFieldTypes {
  // A field whose value is not a string is an error; null leaves it as it is.
  kStrict,
  // A field whose value is not a string (null included) is emptied; a top
  // level that is not an object gives empty fields, without an error.
  kLenient,
};

// Decodes `text` into `values` (one per name, in the order of `names`; they
// start out empty). Invalid UTF-8 and lone surrogate escapes in strings read
// as U+FFFD, and a number beyond a double's range is a number like any other
// (see ParseJsonSax). On an error the values are empty. A top-level null gives
// empty values and no error.
Error DecodeJsonFields(std::string_view text, std::initializer_list<std::string_view> names,
                       std::vector<std::string>& values, JsonFieldTypes types);

}  // namespace common
