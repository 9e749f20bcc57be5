// Latency from a file change to the start of the pass's configurator, through
// the whole watch loop (500 ms polling) on a package whose src holds a
// generated tree.
//   kv_bench_latency PACKAGE_DIR STAMP_PROGRAM [CHANGES]
// PACKAGE_DIR must hold src/ (the tree), package.json and meta.json; the
// launcher is installed as node_modules/.bin/kv-configurator, a copy of
// STAMP_PROGRAM, which writes the time it started to .stamp.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "usecase/watch/watch_usecase.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PACKAGE_DIR STAMP_PROGRAM [CHANGES]\n", argv[0]);
    return 2;
  }
  const fs::path pkg = fs::absolute(argv[1]);
  const int changes = argc > 3 ? std::atoi(argv[3]) : 200;
  fs::create_directories(pkg / "node_modules/.bin");
  fs::copy_file(argv[2], pkg / "node_modules/.bin/kv-configurator",
                fs::copy_options::overwrite_existing);
  const fs::path changed = pkg / "src/bench-changed.json";
  std::ofstream(changed) << "0";

  platform::Env& env = platform::Env::Default();
  usecase::sync::SyncUseCase sync(env);
  usecase::deps::DepsUseCase deps(env);
  watch::WatchUseCase watcher(sync, deps, env);
  auto queue = watcher.Start({pkg.string(), "bench", "h:26379", "m", ""});

  // The consumer counts finished passes.
  std::mutex cmu;
  std::condition_variable cv;
  int passes = 0;
  bool watching = false;
  std::thread consumer([&] {
    while (auto r = queue->Receive()) {
      std::lock_guard lock(cmu);
      if (r->Event == watch::kSyncEndSync || r->Event == watch::kSyncError) ++passes;
      if (r->Event == watch::kSyncStartWatch) watching = true;
      if (r->Event == watch::kSyncStartWatchError) {
        std::fprintf(stderr, "start failed: %s\n", r->Error.Text().c_str());
        std::exit(1);
      }
      cv.notify_all();
    }
  });
  {
    std::unique_lock lock(cmu);
    cv.wait(lock, [&] { return watching; });
  }

  std::mt19937 rng(7);
  std::vector<double> ms;
  for (int i = 0; i < changes; ++i) {
    // Changes land at random points of the poll cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
    int before;
    {
      std::lock_guard lock(cmu);
      before = passes;
    }
    const long long t0 = NowNs();
    std::ofstream(changed, std::ios::trunc) << i;
    std::unique_lock lock(cmu);
    cv.wait(lock, [&] { return passes > before; });
    lock.unlock();
    ms.push_back(static_cast<double>(ReadStamp(pkg / ".stamp") - t0) / 1e6);
  }
  watcher.Stop({});
  consumer.join();

  std::sort(ms.begin(), ms.end());
  const auto pct = [&](double p) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
  };
  std::printf(
      "changes: %d\nlatency median: %.1f ms\nlatency p99: %.1f ms\nmin %.1f ms, max %.1f ms\n",
      changes, pct(0.5), pct(0.99), ms.front(), ms.back());
  return 0;
}
