/*
 * Checks a process spec for embedded NUL bytes and words exit codes, without any system calls.
 */
#include "platform/process.h"

#include <cstdio>
#include <string_view>

namespace platform {

namespace {
bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
}  // namespace

bool HasNulByte(const ProcessSpec& spec) {
  if (HasNul(spec.program) || HasNul(spec.workDir)) return true;
  for (const std::string& a : spec.args) {
    if (HasNul(a)) return true;
  }
  for (const auto& [name, value] : spec.env) {
    if (HasNul(name) || HasNul(value)) return true;
  }
  return false;
}

std::string ExitStatusText(unsigned long long code) {
  // The longest text, "exit status 0x" with 16 hex digits and the final NUL, takes 31 bytes.
  char buf[48];
  if (code < 65536) {
    std::snprintf(buf, sizeof buf, "exit status %llu", code);
  } else {
    std::snprintf(buf, sizeof buf, "exit status 0x%llx", code);
  }
  return buf;
}

}  // namespace platform
