// The process's own surroundings as a console program sees them: whether a
// standard stream is a terminal (for colour) and the value of an environment
// variable (for the secrets CI hands over in variables). The backends of the
// Env calls of the same meaning (env.h).
//
// Safe on any thread: nothing in the tool changes its own environment.
#pragma once

#include <optional>
#include <string>

namespace platform {

enum class StandardStream { kOutput, kError };

// True when `stream` is a terminal (POSIX: isatty) or a console (Windows:
// GetConsoleMode succeeds on its handle); false for a file, a pipe, or none.
bool StreamIsTerminal(StandardStream stream);

// The value of `name` in the process's environment, UTF-8; none when it is
// not set (an empty value is set).
std::optional<std::string> EnvironmentVariable(const std::string& name);

}  // namespace platform
