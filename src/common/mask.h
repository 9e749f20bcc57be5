// Keeping a secret out of what the tool shows and stores: the Redis password
// a configurator or npm may print is replaced before the text reaches the
// log, the validation view, a notification or a bug report.
//
// Pure functions: safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace common {

inline constexpr std::string_view kMaskedSecret = "********";

// `text` with every occurrence of `secret` replaced by kMaskedSecret, left to
// right without overlaps; `text` as it is when `secret` is empty.
std::string MaskSecret(std::string_view text, std::string_view secret);

}  // namespace common
