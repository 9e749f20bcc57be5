// Wraps posix_spawn and waitpid of the statically linked core to time the
// child processes it runs (the start-up probe's npm and node).
#include "spawn_timing.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <ctime>
#include <map>
#include <mutex>

// Stands between the program and the real posix_spawn and waitpid to add up the lifetimes of child
// processes. A successful spawn files its start time under the pid, the wait that returns that pid
// moves the span into the total, and ChildProcessTime returns a copy. One mutex guards both the
// map and the total.
extern "C" int __real_posix_spawn(pid_t* pid, const char* path,
                                  const posix_spawn_file_actions_t* actions,
                                  const posix_spawnattr_t* attr, char* const argv[],
                                  char* const envp[]);
extern "C" pid_t __real_waitpid(pid_t pid, int* status, int options);

namespace {

std::mutex mu;
std::map<pid_t, std::int64_t> started;
bench::ChildTime total;

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

extern "C" int __wrap_posix_spawn(pid_t* pid, const char* path,
                                  const posix_spawn_file_actions_t* actions,
                                  const posix_spawnattr_t* attr, char* const argv[],
                                  char* const envp[]) {
  const std::int64_t start = NowNs();
  const int rc = __real_posix_spawn(pid, path, actions, attr, argv, envp);
  std::lock_guard lock(mu);
  if (total.firstStart == 0) total.firstStart = start;
  if (rc == 0) {
    started[*pid] = start;
  } else {
    // No child exists to be waited for, so the failed attempt's time is added here and count stays
    // unchanged.
    total.ns += NowNs() - start;
  }
  return rc;
}

extern "C" pid_t __wrap_waitpid(pid_t pid, int* status, int options) {
  const pid_t reaped = __real_waitpid(pid, status, options);
  if (reaped > 0) {
    const std::int64_t end = NowNs();
    std::lock_guard lock(mu);
    if (auto it = started.find(reaped); it != started.end()) {
      // Spans are summed even when they overlap: two children running side by side for 100 ms add
      // 200 ms.
      total.ns += end - it->second;
      total.lastEnd = end;
      ++total.count;
      // The system may reuse the pid for a later child.
      started.erase(it);
    }
  }
  return reaped;
}

namespace bench {

ChildTime ChildProcessTime() {
  std::lock_guard lock(mu);
  return total;
}

}  // namespace bench
