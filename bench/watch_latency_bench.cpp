// Latency from a file change to the start of the pass's configurator, through
// the whole watch loop, on a package whose src holds a generated tree; side by
// side in one run: the tool taking the system's change notifications as hints,
// the tool listing everything every 500 ms cycle (hints off), and entr, given
// the list of the tree's files, running the same stamp program. Then how many
// passes bursts of changes start: an editor's save (a temporary file renamed
// over the file, then the directory touched) and a generator writing 20 files
// within 100 ms.
//   kv_bench_latency PACKAGE_DIR STAMP_PROGRAM [CHANGES [BURSTS]]
// PACKAGE_DIR must hold src/ (the tree), package.json and meta.json; the
// launcher is installed as node_modules/.bin/kv-configurator, a copy of
// STAMP_PROGRAM, which writes the time it started to .stamp. entr is left
// out when it is not on PATH.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "usecase/watch/watch_usecase.h"

extern char** environ;

namespace {

using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;
namespace watch = usecase::watch;

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

long long ReadStamp(const fs::path& file) {
  std::ifstream in(file);
  long long v = 0;
  in >> v;
  return v;
}

void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
}

// The tool's watch loop with notifications taken as hints, as the tool runs.
// Off: no file system is said to deliver them, so every cycle lists all.
class HintsOff : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  bool DeliversChangeHints(const std::string&) override { return false; }
};

struct Figures {
  std::vector<double> ms;  // sorted
  double Pct(double p) const {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
  }
};

// Counts the passes of one run of the watch loop.
class Tool {
 public:
  Tool(const fs::path& pkg, platform::Env& env)
      : sync_(env), deps_(env), watcher_(sync_, deps_, env) {
    queue_ = watcher_.Start({pkg.string(), "bench", "h:26379", "m", ""});
    consumer_ = std::thread([this] {
      while (auto r = queue_->Receive()) {
        std::lock_guard lock(mu_);
        if (r->Event == watch::kSyncEndSync || r->Event == watch::kSyncError) ++passes_;
        if (r->Event == watch::kSyncStartWatch) watching_ = true;
        if (r->Event == watch::kSyncStartWatchError) {
          std::fprintf(stderr, "start failed: %s\n", r->Error.Text().c_str());
          std::exit(1);
        }
        cv_.notify_all();
      }
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return watching_; });
  }
  ~Tool() {
    watcher_.Stop({});
    consumer_.join();
  }
  int passes() {
    std::lock_guard lock(mu_);
    return passes_;
  }
  void WaitPasses(int more_than) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return passes_ > more_than; });
  }
  // Waits until no pass has ended for `quiet`; the passes so far.
  int Settle(std::chrono::milliseconds quiet) {
    std::unique_lock lock(mu_);
    for (;;) {
      const int before = passes_;
      if (!cv_.wait_for(lock, quiet, [&] { return passes_ != before; })) return passes_;
    }
  }

 private:
  usecase::sync::SyncUseCase sync_;
  usecase::deps::DepsUseCase deps_;
  watch::WatchUseCase watcher_;
  std::shared_ptr<watch::ResultQueue> queue_;
  std::thread consumer_;
  std::mutex mu_;
  std::condition_variable cv_;
  int passes_ = 0;
  bool watching_ = false;
};

// Changes `changed` `changes` times at random points of a 500 ms cycle and
// gives the times from the write to the stamp's; `started` waits for the
// stamp of a change made at `before`.
template <typename Started>
Figures Measure(const fs::path& pkg, const fs::path& changed, int changes, Started started) {
  std::mt19937 rng(7);
  Figures f;
  for (int i = 0; i < changes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
    const long long t0 = NowNs();
    started(t0, [&] { Write(changed, std::to_string(i)); });
    f.ms.push_back(static_cast<double>(ReadStamp(pkg / ".stamp") - t0) / 1e6);
  }
  std::sort(f.ms.begin(), f.ms.end());
  return f;
}

Figures MeasureTool(const fs::path& pkg, const fs::path& changed, int changes, platform::Env& env) {
  Tool tool(pkg, env);
  tool.Settle(std::chrono::milliseconds(1500));
  return Measure(pkg, changed, changes, [&](long long, const auto& change) {
    const int before = tool.passes();
    change();
    tool.WaitPasses(before);
  });
}

// The passes each burst starts, as counts of bursts by passes.
std::map<int, int> Bursts(const fs::path& pkg, platform::Env& env, int bursts, bool editor) {
  Tool tool(pkg, env);
  const fs::path gen = pkg / "src/gen";
  fs::create_directories(gen);
  int before = tool.Settle(std::chrono::milliseconds(1500));
  std::map<int, int> counts;
  std::mt19937 rng(11);
  for (int b = 0; b < bursts; ++b) {
    // At a random point of the 500 ms cycle, as the changes above.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
    if (editor) {
      // As editors save: the new text beside the file, renamed over it,
      // then the directory's time set.
      char text[32];
      std::snprintf(text, sizeof text, "{\"save\":%d}", b);
      Write(pkg / "src/.saved.tmp", text);
      fs::rename(pkg / "src/.saved.tmp", pkg / "src/saved.json");
      utimensat(AT_FDCWD, (pkg / "src").c_str(), nullptr, 0);
    } else {
      for (int i = 0; i < 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%d.json", i);
        Write(gen / name, std::to_string(b));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    const int after = tool.Settle(std::chrono::milliseconds(1500));
    ++counts[after - before];
    before = after;
  }
  return counts;
}

// entr running the stamp program whenever a file of the list changes.
std::optional<Figures> MeasureEntr(const fs::path& pkg, const fs::path& stamp,
                                   const fs::path& changed, int changes) {
  int in[2];
  if (pipe(in) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("RESOURCES_PATH=" + pkg.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string entr = "entr", n = "-n", p = "-p", prog = stamp.string();
  char* argv[] = {entr.data(), n.data(), p.data(), prog.data(), nullptr};
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, "entr", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (err != 0) {
    close(in[1]);
    return std::nullopt;
  }
  std::string list;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(pkg / "src")) {
    if (e.is_regular_file()) list += e.path().string() + "\n";
  }
  for (std::size_t off = 0; off < list.size();) {
    const ssize_t w = write(in[1], list.data() + off, list.size() - off);
    if (w <= 0) break;
    off += static_cast<std::size_t>(w);
  }
  close(in[1]);
  // entr has set its watches once a change makes it run: one to find out.
  long long last = ReadStamp(pkg / ".stamp");
  for (int i = 0;; ++i) {
    Write(changed, "warm-up " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (ReadStamp(pkg / ".stamp") != last) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // entr misses a change made while the program it ran has not ended yet,
  // so each change waits for that; one it missed all the same is made again
  // (and counted) after 2 s.
  int missed = 0;
  Figures f = Measure(pkg, changed, changes, [&](long long t0, const auto& change) {
    change();
    for (auto again = Clock::now() + std::chrono::seconds(2); ReadStamp(pkg / ".stamp") < t0;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (Clock::now() > again) {
        ++missed;
        change();
        again = Clock::now() + std::chrono::seconds(2);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  if (missed > 0) std::printf("entr missed %d changes, made again after 2 s\n", missed);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PACKAGE_DIR STAMP_PROGRAM [CHANGES [BURSTS]]\n", argv[0]);
    return 2;
  }
  const fs::path pkg = fs::absolute(argv[1]);
  const fs::path stamp = fs::absolute(argv[2]);
  const int changes = argc > 3 ? std::atoi(argv[3]) : 200;
  const int bursts = argc > 4 ? std::atoi(argv[4]) : 20;
  fs::create_directories(pkg / "node_modules/.bin");
  fs::copy_file(stamp, pkg / "node_modules/.bin/kv-configurator",
                fs::copy_options::overwrite_existing);
  const fs::path changed = pkg / "src/bench-changed.json";
  Write(changed, "0");

  platform::Env& env = platform::Env::Default();
  HintsOff hintsOff(env);
  std::printf("changes: %d at random points of the 500 ms cycle\n", changes);
  const Figures hints = MeasureTool(pkg, changed, changes, env);
  const Figures full = MeasureTool(pkg, changed, changes, hintsOff);
  const std::optional<Figures> entr = MeasureEntr(pkg, stamp, changed, changes);

  std::printf("\n| what | tool, hints | tool, hints off | entr |\n|---|---|---|---|\n");
  auto row = [&](const char* what, double (*get)(const Figures&)) {
    std::printf("| %s | %.1f ms | %.1f ms | ", what, get(hints), get(full));
    if (entr) {
      std::printf("%.1f ms |\n", get(*entr));
    } else {
      std::printf("(entr not found) |\n");
    }
  };
  row("median", [](const Figures& f) { return f.Pct(0.5); });
  row("99th percentile", [](const Figures& f) { return f.Pct(0.99); });
  row("min", [](const Figures& f) { return f.ms.front(); });
  row("max", [](const Figures& f) { return f.ms.back(); });

  std::printf("\npasses per burst (%d bursts each; passes: bursts)\n", bursts);
  for (const bool editor : {true, false}) {
    for (const bool withHints : {true, false}) {
      const std::map<int, int> counts =
          Bursts(pkg, withHints ? env : static_cast<platform::Env&>(hintsOff), bursts, editor);
      std::printf("%s, %s:", editor ? "editor's save" : "generator, 20 files in 100 ms",
                  withHints ? "hints" : "hints off");
      for (const auto& [passes, n] : counts)
        std::printf(" %d pass%s: %d", passes, passes == 1 ? "" : "es", n);
      std::printf("\n");
    }
  }
  return 0;
}
