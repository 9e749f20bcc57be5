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

// Whether `code`, from a call on `path` (UTF-8, absolute), says that it or a
// directory on the way is missing, rather than that the system refused the
// path: too long for the call (ERROR_FILENAME_EXCED_RANGE), or "path not
// found" while the directory `path` lies in stands, which only a refusal
// gives. A refused path must never read as one that does not exist, or what
// lies there would silently go unseen.
bool IsMissing(std::uint32_t code, std::string_view path);

// The error of a call on `path` that failed with `code`: "<op> <path>:
// <reason>", with ErrNotExist in its chain when IsMissing holds. A refusal's
// text says the path was refused and how long it is.
common::Error PathError(std::string_view op, std::string_view path, std::uint32_t code);

}  // namespace platform::win32
