// The version rule for Node.js: an optional "v", a major number, optionally a
// minor and a patch number, an optional pre-release and optional build
// metadata ("20", "v21.1.0", "20.0.0-rc.1+build.5"). Numbers fit 64 bits and a
// numeric pre-release identifier has no leading zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace usecase::deps {

// The major number of `text` (trimmed of white space first), or nothing when
// it does not follow the rule.
std::optional<std::uint64_t> SemverMajor(std::string_view text);

// Node.js versions from this major number on are supported.
inline constexpr std::uint64_t kMinNodeMajor = 20;

}  // namespace usecase::deps
