// The polling watcher's costs.
//   kv_bench_watch cycle TREE all|visible [CYCLES]   the time of a poll
//       cycle in which nothing changed (median), against `find TREE -printf
//       ...` on the same tree, and the baseline's memory per entry beyond the
//       names; over all entries (what find lists) or with hidden ones skipped
//       (as the tool watches)
//   kv_bench_watch watch TREE INTERVAL_MS [full]   watches TREE as the tool
//       does (with the system's change notifications as hints, or listing
//       everything every cycle with "full") and prints "ready" once polling;
//       runs until killed
//   kv_bench_watch busy TREE SECONDS   watches TREE as the tool does, with
//       hints, while a thread rewrites one file of it without pause: the CPU
//       of the poll loop and of the reader over SECONDS, and the cycles and
//       the change notifications' waits and reads per cycle
//   kv_bench_watch sample SECONDS READY_TIMEOUT -- COMMAND...   runs COMMAND,
//       waits for its "ready" line, then prints the CPU it uses over SECONDS
//       (from /proc) and its peak resident memory
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fswatch/snapshot.h"
#include "fswatch/watcher.h"
#include "platform/env.h"
#include "platform/paths.h"

// Measures the polling watcher in three ways. The cycle mode works inside this process: it weighs
// the watcher's baseline on the heap, then times rescans of an unchanged tree in turns with a bare
// directory walk and an external find. The watch mode only hosts a running watcher and announces
// itself on standard output. The sample mode starts another command, such as this program in watch
// mode, waits for that announcement and reads the command's CPU and memory use from /proc.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count averages the two middle values: 1, 2, 3, 10 gives 2.5. An empty vector has no
  // middle, so callers add at least one value.
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Census {
  std::size_t entries = 0;
  std::size_t nameBytes = 0;
};

// What the watcher lists below `root`, counted independently of it.
Census Count(const std::string& root, bool skipHidden) {
  namespace fs = std::filesystem;
  // The root itself is not counted, as the iterator starts with its children.
  Census c;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (skipHidden && name[0] == '.') {
      // Without this the iterator would descend into the hidden directory and count its plainly
      // named children. A symlink needs no such call because the iterator does not follow it.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    ++c.entries;
    c.nameBytes += name.size();
  }
  return c;
}

std::size_t HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  // Large blocks are mapped outside the arenas and appear only in hblkhd, so both figures are
  // needed.
  return mi.uordblks + mi.hblkhd;
}

// Wall and CPU (user + system) milliseconds of one run.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double CpuMillis(const rusage& r) {
  // Seconds and microseconds are both brought to milliseconds: 1 s and 500000 us make 1500.
  return (static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3);
}

double ThreadCpuMillis() {
  rusage r{};
  // Counts the calling thread alone, so work done on other threads does not enter the figure.
  getrusage(RUSAGE_THREAD, &r);
  return CpuMillis(r);
}

Timing RunFind(const std::string& tree) {
  std::vector<std::string> args = {"find", tree, "-printf", "%p %s %T@ %m\n"};
  std::vector<char*> argv;
  // The pointers refer into args, which must stay alive and unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const Clock::time_point start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("find");
    std::exit(1);
  }
  int status;
  rusage usage{};
  // wait4 returns the usage of this one child, where RUSAGE_CHILDREN would add up all the finds
  // run so far.
  wait4(pid, &status, 0, &usage);
  const double wall = Millis(Clock::now() - start);
  posix_spawn_file_actions_destroy(&actions);
  return {wall, CpuMillis(usage)};
}

template <typename F>
Timing Time(F&& f) {
  const double cpu = ThreadCpuMillis();
  const Clock::time_point start = Clock::now();
  f();
  // Braced values are evaluated left to right, so the wall clock stops before the second CPU query
  // and leaves its cost out.
  return {Millis(Clock::now() - start), ThreadCpuMillis() - cpu};
}

struct Medians {
  std::vector<double> wall, cpu;
  void Add(const Timing& t) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  // The two medians are taken separately and may come from different runs.
  Timing Get() const { return {Median(wall), Median(cpu)}; }
};

// Opens, reads and queries every directory and entry as a cycle does, and
// keeps nothing.
struct BareSink final : platform::EntrySink {
  bool skipHidden = false;
  std::vector<std::string> dirs;
  void Add(std::string_view name, const platform::EntryStatus& s) override {
    // The name is copied because a view does not own its characters, and the walk uses it after
    // the listing is done.
    if (s.kind == platform::EntryKind::kDir && !(skipHidden && s.hidden)) dirs.emplace_back(name);
  }
};

void BareWalkDir(platform::Directory& dir, std::string& path, bool skipHidden) {
  platform::Env& lister = platform::Env::Default();
  BareSink sink;
  sink.skipHidden = skipHidden;
  lister.ReadDirectory(dir, path, sink);
  for (const std::string& name : sink.dirs) {
    const std::size_t mark = path.size();
    path += '/';
    path += name;
    platform::OpenResult sub = lister.OpenDirectory(&dir, name, path);
    if (sub.dir) BareWalkDir(*sub.dir, path, skipHidden);
    path.resize(mark);
  }
}

void BareWalk(const std::string& tree, bool skipHidden) {
  platform::Env& lister = platform::Env::Default();
  lister.Stat(tree);
  platform::OpenResult root = lister.OpenDirectory(nullptr, tree, tree);
  std::string path = tree;
  if (root.dir) BareWalkDir(*root.dir, path, skipHidden);
}

int Cycle(const std::string& tree, bool skipHidden, int cycles) {
  // The baseline's memory first, while the heap holds no freed chunks that
  // mallinfo2 would count as in use.
  fswatch::Watcher watcher(platform::Env::Default());
  watcher.IgnoreHiddenFiles(skipHidden);
  const std::size_t before = HeapInUse();
  if (common::Error err = watcher.AddRecursive(tree)) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  const std::size_t baseline = HeapInUse() - before;
  const Census census = Count(tree, skipHidden);

  fswatch::Snapshot snapshot(platform::Env::Default());
  if (common::Error err = snapshot.Add(tree, skipHidden, nullptr)) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  const std::atomic<bool> stop{false};
  auto cycle = [&] {
    const fswatch::Changes changes = snapshot.Rescan(skipHidden, stop);
    if (!changes.events.empty() || !changes.errors.empty()) {
      std::fprintf(stderr, "the tree changed during the benchmark\n");
      std::exit(1);
    }
  };

  // Warm the caches, then take the figures in turns, so that a busy moment
  // of the machine weighs on all three alike.
  for (int i = 0; i < 2; ++i) {
    RunFind(tree);
    cycle();
    BareWalk(tree, skipHidden);
  }
  Medians cycleTimes, walks, finds;
  const int rounds = 5;
  const int perRound = std::max(1, cycles / rounds);
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < perRound; ++i) cycleTimes.Add(Time(cycle));
    walks.Add(Time([&] { BareWalk(tree, skipHidden); }));
    finds.Add(RunFind(tree));
  }
  const Timing c = cycleTimes.Get(), w = walks.Get(), f = finds.Get();

  std::printf("%s, %s: %zu entries\n", tree.c_str(), skipHidden ? "hidden skipped" : "all entries",
              census.entries);
  std::printf("  no-change cycle (median of %d): %.2f ms, CPU %.2f ms\n", rounds * perRound, c.wall,
              c.cpu);
  std::printf("  find -printf '%%p %%s %%T@ %%m\\n' (median of %d): %.2f ms, CPU %.2f ms\n", rounds,
              f.wall, f.cpu);
  std::printf("  cycle / find: %.2f x (wall), %.2f x (CPU)\n", c.wall / f.wall, c.cpu / f.cpu);
  std::printf("  the listing's system calls alone, no comparison: %.2f ms, CPU %.2f ms\n", w.wall,
              w.cpu);
  std::printf(
      "  baseline %zu bytes, names %zu bytes: %.1f bytes per entry beyond its name\n", baseline,
      census.nameBytes,
      static_cast<double>(baseline - census.nameBytes) / static_cast<double>(census.entries));
  return 0;
}

int Watch(const std::string& tree, int intervalMs, bool full) {
  fswatch::Watcher watcher(platform::Env::Default());
  watcher.IgnoreHiddenFiles(true);
  watcher.UseChangeHints(!full);
  watcher.SetMaxEvents(1);
  if (common::Error err = watcher.AddRecursive(tree)) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  std::thread reader([&] {
    while (watcher.Next().kind != fswatch::Watcher::Delivery::Kind::kClosed) {
    }
  });
  std::printf("ready\n");
  std::fflush(stdout);
  common::Error err = watcher.Start(std::chrono::milliseconds(intervalMs));
  reader.join();
  return err ? 1 : 0;
}

// The system's change notifications, counted.
class CountedHints final : public platform::ChangeHintsWrapper {
 public:
  using ChangeHintsWrapper::ChangeHintsWrapper;
  Batch Take() override {
    ++takes;
    return ChangeHintsWrapper::Take();
  }
  bool Wait(std::chrono::milliseconds timeout) override {
    ++waits;
    return ChangeHintsWrapper::Wait(timeout);
  }
  std::atomic<long long> takes{0}, waits{0};
};

class CountingEnv final : public platform::EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(platform::Env::Default()) {}
  std::unique_ptr<platform::ChangeHints> OpenChangeHints() override {
    std::unique_ptr<platform::ChangeHints> system = EnvWrapper::OpenChangeHints();
    if (!system) return nullptr;
    auto counted = std::make_unique<CountedHints>(std::move(system));
    hints = counted.get();
    return counted;
  }
  CountedHints* hints = nullptr;
};

// The first regular file below `tree` that the tool watches (not hidden).
std::string SomeFile(const std::string& tree) {
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename().string()[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) return it->path().string();
  }
  return {};
}

int Busy(const std::string& tree, double seconds) {
  CountingEnv env;
  fswatch::Watcher watcher(env);
  watcher.IgnoreHiddenFiles(true);
  watcher.SetMaxEvents(1);
  if (common::Error err = watcher.AddRecursive(tree)) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  if (env.hints == nullptr || !env.DeliversChangeHints(tree)) {
    std::fprintf(stderr, "no change notifications for %s\n", tree.c_str());
    return 1;
  }
  const std::string file = SomeFile(tree);
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(file.c_str());
    return 1;
  }
  std::atomic<long long> events{0};
  double readerCpu = 0, pollCpu = 0;
  std::thread reader([&] {
    while (watcher.Next().kind != fswatch::Watcher::Delivery::Kind::kClosed) ++events;
    readerCpu = ThreadCpuMillis();
  });
  std::thread poller([&] {
    const double before = ThreadCpuMillis();
    if (common::Error err = watcher.Start(std::chrono::milliseconds(500))) {
      std::fprintf(stderr, "%s\n", err.Text().c_str());
    }
    pollCpu = ThreadCpuMillis() - before;
  });
  // Rewrites the file's first bytes as fast as the system takes them: every
  // write is a notification.
  std::atomic<bool> stop{false};
  long long writes = 0;
  std::thread writer([&] {
    const char block[512] = {};
    while (!stop.load()) {
      if (pwrite(fd, block, sizeof block, 0) < 0) break;
      ++writes;
    }
  });
  const long long takes0 = env.hints->takes.load(), waits0 = env.hints->waits.load();
  const long long events0 = events.load();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long long takes = env.hints->takes.load() - takes0;
  const long long waits = env.hints->waits.load() - waits0;
  const long long cycles = events.load() - events0;
  stop = true;
  writer.join();
  watcher.Close();
  poller.join();
  reader.join();
  close(fd);
  std::printf("%s: one file rewritten without pause (%lld writes) for %.0f s\n", tree.c_str(),
              writes, seconds);
  std::printf("  poll loop CPU %.2f s = %.2f %% of one core; reader %.2f s\n", pollCpu / 1e3,
              pollCpu / 10 / seconds, readerCpu / 1e3);
  std::printf(
      "  %lld cycles that saw the change; per cycle %.1f waits and %.1f reads of the "
      "notifications\n",
      cycles, static_cast<double>(waits) / std::max(1LL, cycles),
      static_cast<double>(takes) / std::max(1LL, cycles));
  return 0;
}

// User and system time of `pid` in clock ticks.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself hold spaces or parentheses, so the last ')' is the fixed point:
  // "42 (a) b) S 1" leaves "S 1".
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the command name start at 3 (state); utime is 14, stime 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

long PeakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The label is 6 characters long; stol skips the blanks after it and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int Sample(double seconds, double readyTimeout, char** command) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid;
  if (posix_spawnp(&pid, command[0], &actions, nullptr, command, environ) != 0) {
    std::perror(command[0]);
    return 1;
  }
  // With the parent's write end closed, read returns 0 if the command exits early, and the wait
  // ends instead of running to the timeout.
  close(out[1]);
  const Clock::time_point start = Clock::now();
  std::string seen;
  bool ready = false;
  while (!ready) {
    const double left = readyTimeout - Millis(Clock::now() - start) / 1000;
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // The added millisecond keeps a remainder such as 0.0004 s from becoming a zero timeout that
    // spins. A timeout or an interrupted poll goes back to the check of the time left.
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    // The word can arrive split, as "rea" and then "dy\n", so the search covers all that was read.
    seen.append(buf, static_cast<std::size_t>(n));
    ready = seen.find("ready\n") != std::string::npos;
  }
  const double startup = Millis(Clock::now() - start) / 1000;
  const long long ticks0 = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long long ticks1 = CpuTicks(pid);
  // Read before the kill, since a process that has exited no longer lists VmHWM.
  const long peak = PeakRssKb(pid);
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  close(out[0]);
  // 150 ticks at 100 per second are 1.5 s; over a 10 s sample that prints as 15 %.
  const double cpu =
      static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf(
      "  %s after %.1f s; then over %.0f s: CPU %.2f s = %.2f %% of one core; peak RSS %.1f MiB\n",
      ready ? "ready" : "NOT READY (sampled anyway)", startup, seconds, cpu, 100 * cpu / seconds,
      static_cast<double>(peak) / 1024);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kv_bench_watch cycle TREE all|visible [CYCLES]\n"
               "       kv_bench_watch watch TREE INTERVAL_MS [full]\n"
               "       kv_bench_watch busy TREE SECONDS\n"
               "       kv_bench_watch sample SECONDS READY_TIMEOUT -- COMMAND...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode == "cycle" && argc >= 4) {
    const std::string which = argv[3];
    if (which != "all" && which != "visible") return Usage();
    return Cycle(argv[2], which == "visible", argc > 4 ? std::atoi(argv[4]) : 20);
  }
  if (mode == "watch" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "full") == 0))) {
    return Watch(argv[2], std::atoi(argv[3]), argc == 5);
  }
  if (mode == "busy" && argc == 4) return Busy(argv[2], std::atof(argv[3]));
  if (mode == "sample" && argc > 5 && std::strcmp(argv[4], "--") == 0) {
    return Sample(std::atof(argv[2]), std::atof(argv[3]), argv + 5);
  }
  return Usage();
}
