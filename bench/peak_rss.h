// The process's own peak resident memory, for the benchmarks of the whole
// tool: what a parent's rusage reads at the end would include the children
// (the probe's node and npm, the configurator).
#pragma once

#include <cstdio>

namespace bench {

// VmHWM in KiB; -1 where /proc does not say.
inline long long PeakRssKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace bench
