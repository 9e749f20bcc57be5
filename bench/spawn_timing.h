// Wall time spent in child processes: from the call that starts a child to
// the wait that reaps it. Programs using it link spawn_timing.cpp with
// -Wl,--wrap=posix_spawn,--wrap=waitpid, so that the calls of the statically
// linked core go through the counting wrappers.
#pragma once

#include <cstdint>

namespace bench {

struct ChildTime {
  std::int64_t ns = 0;
  int count = 0;
  std::int64_t firstStart = 0;  // CLOCK_MONOTONIC, 0 before the first child
  std::int64_t lastEnd = 0;
};

ChildTime ChildProcessTime();

}  // namespace bench
