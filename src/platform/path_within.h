// Whether a path lies inside a directory, the names compared as the system
// compares them: byte for byte on POSIX; on Windows without regard to letter
// case (ordinal, as the file system itself matches names). Text alone: links
// are the caller's to resolve first (Env::RealPath) when they matter.
//
// Pure; safe on any thread.
#pragma once

#include <string_view>

namespace platform {

// True when `path` is `dir` or lies below it; both clean and absolute in the
// native form ("C:\pkg" holds "c:\PKG\a.json" on Windows, "/pkg" holds
// "/pkg/a.json" but not "/pkg2").
bool IsWithinDirectory(std::string_view path, std::string_view dir);

}  // namespace platform
