// Wall time spent in child processes: from the call that starts a child to
// the wait that reaps it. Programs using it link spawn_timing.cpp with
// -Wl,--wrap=posix_spawn,--wrap=waitpid, so that the calls of the statically
// linked core go through the counting wrappers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One child, reaped.
struct Child {
  std::string name;        // the program's file name and its first argument: "npm ping"
  std::int64_t start = 0;  // CLOCK_MONOTONIC
  std::int64_t end = 0;
};

struct ChildTime {
  std::int64_t ns = 0;  // the children's own times added up
  int count = 0;
  std::int64_t firstStart = 0;  // CLOCK_MONOTONIC, 0 before the first child
  std::int64_t lastEnd = 0;
  std::vector<Child> children;  // in the order they were reaped
};

ChildTime ChildProcessTime();
// Forgets every child so far.
void ResetChildProcessTime();

// "name=ms,name=ms,..." of the children, spaces in names as underscores.
std::string EachChild(const ChildTime& t);

}  // namespace bench
