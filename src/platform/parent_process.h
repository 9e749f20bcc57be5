// The executable file name of the process that started this one.
#pragma once

#include <string>

#include "common/result.h"

namespace platform {

// The parent's executable file name without its directory (for example
// "explorer.exe" or "bash"). An error when the parent cannot be examined.
common::Result<std::string> ParentExecutableName();

}  // namespace platform
