/*
 * Tells whether standard output or standard error is a terminal, and reads environment variables,
 * keeping an unset one apart from an empty one.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/terminal.h"

namespace platform {

bool StreamIsTerminal(StandardStream stream) {
  return isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
