// Error values for failed system calls: "<op> <path>: <reason>", the reason in
// lower case as the tool's technical texts are.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace platform::posix {

common::Error SystemError(std::string_view op, std::string_view path, int errnum);

}  // namespace platform::posix
