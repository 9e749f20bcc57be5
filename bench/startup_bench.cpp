// Start-up benchmark: runs kv-workspace (its benchmark copy, which reports
// when its main window is shown) and a bare Qt window in turns, and compares
// the time from process start to the window shown with the slowest of the
// start-up probe's child processes (which run side by side) plus the bare
// window's time, and the peak resident memory.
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
#include <map>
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
  double childrenMs = 0;  // the children's own times added up
  int children = 0;
  double peakRssMiB = 0;
  std::map<std::string, double> each;  // each child's own time
  double slowestMs = 0;
};

// "name=ms,name=ms" as the report gives it; "-" for none.
void ParseEach(const std::string& list, Sample& s) {
  if (list == "-") return;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(at, end - at);
    const std::size_t eq = item.rfind('=');
    if (eq != std::string::npos) {
      const double ms = std::atof(item.c_str() + eq + 1);
      std::string name = item.substr(0, eq);  // spaces came as underscores
      std::replace(name.begin(), name.end(), '_', ' ');
      s.each[name] = ms;
      s.slowestMs = std::max(s.slowestMs, ms);
    }
    at = end + 1;
  }
}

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
  char each[1024] = "";
  const bool ok = std::sscanf(out.c_str(), "shown %lld children %lld %d hwm %lld each %1023s",
                              &shown, &childNs, &children, &hwmKiB, each) == 5;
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
  ParseEach(each, s);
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
  std::vector<double> toolTotal, toolChildren, toolSlowest, toolRss, bareTotal, bareRss;
  std::map<std::string, std::vector<double>> each;
  int children = 0;
  for (int i = 0; i < runs; ++i) {
    // In turns, so that a change in the machine's load touches both.
    const Sample bare = RunOnce(argv[2]);
    const Sample tool = RunOnce(argv[1]);
    bareTotal.push_back(bare.totalMs);
    bareRss.push_back(bare.peakRssMiB);
    toolTotal.push_back(tool.totalMs);
    toolChildren.push_back(tool.childrenMs);
    toolSlowest.push_back(tool.slowestMs);
    toolRss.push_back(tool.peakRssMiB);
    for (const auto& [name, ms] : tool.each) each[name].push_back(ms);
    children = tool.children;
  }
  const double total = Median(toolTotal);
  const double slowest = Median(toolSlowest);
  const double bare = Median(bareTotal);
  const double rss = Median(toolRss);
  const double bareRssM = Median(bareRss);
  std::printf("runs: %d each, medians\n", runs);
  std::printf("bare Qt window: shown after %.1f ms, peak RSS %.1f MiB\n", bare, bareRssM);
  std::printf("kv-workspace: shown after %.1f ms\n", total);
  for (const auto& [name, times] : each) {
    std::printf("  probe child %s: %.1f ms\n", name.c_str(), Median(times));
  }
  std::printf("  slowest probe child: %.1f ms; the %d children's times added up: %.1f ms\n",
              slowest, children, Median(toolChildren));
  std::printf("shown / (slowest child + bare window): %.2f (goal <= 1.10)\n",
              total / (slowest + bare));
  std::printf("kv-workspace peak RSS: %.1f MiB (%.2f x the bare window)\n", rss, rss / bareRssM);
  return 0;
}
