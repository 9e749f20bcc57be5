#include "platform/process.h"

#include <cstdio>

namespace platform {

std::string ExitStatusText(unsigned long long code) {
  char buf[48];
  if (code < 65536) {
    std::snprintf(buf, sizeof buf, "exit status %llu", code);
  } else {
    std::snprintf(buf, sizeof buf, "exit status 0x%llx", code);
  }
  return buf;
}

}  // namespace platform
