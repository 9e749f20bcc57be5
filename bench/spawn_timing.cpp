// Wraps posix_spawn and waitpid of the statically linked core to time the
// child processes it runs (the start-up probe's npm and node).
#include "spawn_timing.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

// With --wrap the linker binds this name to the genuine posix_spawn; calling posix_spawn by its
// plain name here would lead back into the wrapper.
extern "C" int __real_posix_spawn(pid_t* pid, const char* path,
                                  const posix_spawn_file_actions_t* actions,
                                  const posix_spawnattr_t* attr, char* const argv[],
                                  char* const envp[]);
extern "C" pid_t __real_waitpid(pid_t pid, int* status, int options);

namespace {

// Guards started and total. The wrappers take it only for bookkeeping, so a blocking wait in one
// thread doesn't hold up another.
std::mutex mu;
// Children not yet reaped, by pid. An entry goes when its child is reaped, since the system may
// then reuse the pid.
std::map<pid_t, bench::Child> started;
bench::ChildTime total;

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// "/usr/bin/npm" with arguments {"npm", "ping"} gives "npm ping". argv[0] is tested first because
// a null there ends the array.
std::string Name(const char* path, char* const argv[]) {
  std::string name = path;
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (argv[0] != nullptr && argv[1] != nullptr) name += std::string(" ") + argv[1];
  return name;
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
    started[*pid] = {Name(path, argv), start, 0};
  } else {
    // A failed start adds the time of the call but no child, so count stays as it was.
    total.ns += NowNs() - start;
  }
  return rc;
}

extern "C" pid_t __wrap_waitpid(pid_t pid, int* status, int options) {
  const pid_t reaped = __real_waitpid(pid, status, options);
  // 0 (WNOHANG, nothing to reap yet) and -1 record nothing.
  if (reaped > 0) {
    const std::int64_t end = NowNs();
    std::lock_guard lock(mu);
    if (auto it = started.find(reaped); it != started.end()) {
      it->second.end = end;
      // Overlapping children add up in full: 300 ms and 200 ms side by side give 500 ms.
      total.ns += end - it->second.start;
      total.lastEnd = end;
      ++total.count;
      total.children.push_back(it->second);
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

void ResetChildProcessTime() {
  std::lock_guard lock(mu);
  total = {};
}

std::string EachChild(const ChildTime& t) {
  std::string out;
  for (const Child& c : t.children) {
    std::string name = c.name;
    // The report's fields are separated by spaces, so a name must hold none: "npm ping" at 12.34
    // ms becomes "npm_ping=12.3".
    for (char& ch : name) {
      if (ch == ' ') ch = '_';
    }
    char ms[32];
    std::snprintf(ms, sizeof ms, "=%.1f", static_cast<double>(c.end - c.start) / 1e6);
    if (!out.empty()) out += ',';
    out += name + ms;
  }
  return out;
}

}  // namespace bench
