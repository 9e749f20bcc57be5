/*
 * Tests the lookup's error first, then compares the name case-sensitively.
 */
#include "cmd/launch_check.h"

namespace cmd {

bool StartedByShell(const common::Result<std::string>& parent) {
  return !parent.err && parent.value == "explorer.exe";
}

}  // namespace cmd
