// Error values for failed Win32 calls: "<op> <path>: <reason>", the reason
// being the system's English message with a lower-case first letter and no
// final full stop, like the POSIX backend's texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace platform::win32 {

// The reason alone, for example "the system cannot find the file specified".
std::string SystemMessage(std::uint32_t code);

common::Error SystemError(std::string_view op, std::string_view path, std::uint32_t code);

// True for the codes that mean the entry, or a directory on the way to it,
// does not exist.
bool IsNotFound(std::uint32_t code);

}  // namespace platform::win32
