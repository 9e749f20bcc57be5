// Matching JSON object keys to the fields a reader knows: a key names the
// field whose name it equals byte for byte, else the first field whose name it
// equals under Unicode simple case folding ("REDISDSN" and "redisDsn" alike).
#pragma once

#include <initializer_list>
#include <string_view>

namespace common {

// The index of the field `key` names among `names` (ASCII names), or -1.
int MatchJsonKey(std::string_view key, std::initializer_list<std::string_view> names);

}  // namespace common
