// The settings file's text: five JSON string values in a fixed layout, and the
// lenient reading rules that keep a hand-edited or damaged file from stopping
// the tool.
//
// Pure functions of their input: safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "config/sync_configuration.h"

namespace config {

// The file text for `conf`, byte for byte:
//   {\n "redisDsn": "...",\n ... "envName": "..."\n}
// with no line feed after the closing brace. The password is written as it
// stands; the store passes an empty one.
std::string EncodeSettingsFile(const SyncConfiguration& conf);

// `value` as a JSON string in double quotes. Besides the quote and the
// backslash, \n \r \t stay short, other controls, "<", ">", "&", U+2028 and
// U+2029 become \u00XX-style escapes in lower-case hex, and each invalid UTF-8
// byte becomes \ufffd. Everything else is copied as UTF-8.
std::string EncodeJsonString(std::string_view value);

// Reads a settings file. Keys match exactly, else regardless of letter case;
// unknown keys are skipped, whatever they hold (a number beyond a double's
// range included); a later duplicate wins; a value that is not a string (such
// a number included) empties its field only; text that is not well-formed
// JSON, or whose top level is not an object, gives five empty fields. Values
// are not trimmed. A UTF-8 byte-order mark before the text is skipped: the
// tool writes none, but a Windows editor may add one when the user edits the
// file by hand.
SyncConfiguration DecodeSettingsFile(std::string_view text);

}  // namespace config
