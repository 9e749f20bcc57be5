// The package's settings directory (".kv-workspace"), where the settings copy
// and the bug reports live. It sits inside the package's repository, so the
// tool marks a directory it creates as one that git leaves alone.
#pragma once

#include <string>

#include "common/error.h"
#include "platform/env.h"

namespace config {

inline constexpr const char kSettingsDirName[] = ".kv-workspace";
inline constexpr const char kGitIgnoreName[] = ".gitignore";
// Everything in the directory, the .gitignore itself included.
inline constexpr const char kGitIgnoreText[] = "*\n";

// Makes `dir` and its missing parents. When `dir` itself is new, a .gitignore
// holding kGitIgnoreText is written into it, so neither the settings nor bug
// reports are committed by accident; an existing directory is left as it is.
// The error is the directory's; a .gitignore that cannot be written is no
// reason to fail.
common::Error MakeSettingsDir(platform::Env& env, const std::string& dir);

}  // namespace config
