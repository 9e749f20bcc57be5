// Start-up benchmark: runs kv-workspace (its benchmark copy, which reports
// when its main window is shown) and a bare Qt window in turns, and compares
// the time from process start to the window shown, without the time spent in
// the start-up probe's child processes, and the peak resident memory.
//   kv_bench_startup TOOL BARE [RUNS]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Sample {
  double totalMs = 0;     // process start to window shown
  double childrenMs = 0;  // of which in child processes
  int children = 0;
  double peakRssMiB = 0;
};

// One run of `exe`; exits the benchmark when the program does not report
// within a minute.
Sample RunOnce(const char* exe) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char* argv[] = {const_cast<char*>(exe), nullptr};
  pid_t pid = 0;
  const std::int64_t start = NowNs();
  if (posix_spawn(&pid, exe, &actions, nullptr, argv, environ) != 0) {
    std::perror(exe);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);

  std::string out;
  char buf[512];
  pollfd pfd{fds[0], POLLIN, 0};
  const std::int64_t deadline = start + 60'000'000'000LL;
  while (out.find('\n') == std::string::npos) {
    const int left = static_cast<int>((deadline - NowNs()) / 1'000'000);
    if (left <= 0 || poll(&pfd, 1, left) <= 0) break;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  long long shown = 0;
  long long childNs = 0;
  int children = 0;
  long long hwmKiB = 0;
  const bool ok = std::sscanf(out.c_str(), "shown %lld children %lld %d hwm %lld", &shown,
                              &childNs, &children, &hwmKiB) == 4;
  if (!ok) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ok) {
    std::fprintf(stderr, "%s did not show its window (output: %s)\n", exe, out.c_str());
    std::exit(1);
  }
  Sample s;
  s.totalMs = static_cast<double>(shown - start) / 1e6;
  s.childrenMs = static_cast<double>(childNs) / 1e6;
  s.children = children;
  s.peakRssMiB = static_cast<double>(hwmKiB) / 1024.0;
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TOOL BARE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 20;
  // Warm the caches (libraries, fonts, npm) once each.
  RunOnce(argv[1]);
  RunOnce(argv[2]);
  std::vector<double> toolOwn, toolTotal, toolChildren, toolRss, bareTotal, bareRss;
  int children = 0;
  for (int i = 0; i < runs; ++i) {
    // In turns, so that a change in the machine's load touches both.
    const Sample bare = RunOnce(argv[2]);
    const Sample tool = RunOnce(argv[1]);
    bareTotal.push_back(bare.totalMs);
    bareRss.push_back(bare.peakRssMiB);
    toolTotal.push_back(tool.totalMs);
    toolChildren.push_back(tool.childrenMs);
    toolOwn.push_back(tool.totalMs - tool.childrenMs);
    toolRss.push_back(tool.peakRssMiB);
    children = tool.children;
  }
  const double own = Median(toolOwn);
  const double bare = Median(bareTotal);
  const double rss = Median(toolRss);
  const double bareRssM = Median(bareRss);
  std::printf("runs: %d each, medians\n", runs);
  std::printf("bare Qt window: shown after %.1f ms, peak RSS %.1f MiB\n", bare, bareRssM);
  std::printf("kv-workspace: shown after %.1f ms, of which %.1f ms in %d probe child processes\n",
              Median(toolTotal), Median(toolChildren), children);
  std::printf("kv-workspace without the probe's children: %.1f ms (%.2f x the bare window)\n",
              own, own / bare);
  std::printf("kv-workspace peak RSS: %.1f MiB (%.2f x the bare window)\n", rss, rss / bareRssM);
  return 0;
}
