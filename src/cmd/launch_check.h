// The tool refuses to run when it was started by double-clicking it in the
// Windows shell: the console window would close before anyone could read it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace cmd {

inline constexpr std::string_view kStartedByShellMessage =
    "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";

// True when `parent` (the parent process's executable name, as
// platform::ParentExecutableName reports it) is exactly "explorer.exe". A
// parent that could not be examined is never refused.
bool StartedByShell(const common::Result<std::string>& parent);

}  // namespace cmd
