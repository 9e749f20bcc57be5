// The package panel's refresh: DepsUseCase::Stat on an installed package
// against the tests' local registry, timed against its slowest child process
// (its children, the probe's three and npm's outdated report, run side by
// side).
//   kv_bench_stat PACKAGE REGISTRY_URL [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"
#include "spawn_timing.h"
#include "usecase/deps/deps_usecase.h"

namespace {

// Sorts its own copy, so the caller's samples keep their order. An even count averages the middle
// two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PACKAGE REGISTRY_URL [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string pkg = argv[1];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 20;
  const usecase::deps::DepsUseCase deps(platform::Env::Default(), argv[2]);

  std::vector<double> total, slowest, added;
  std::map<std::string, std::vector<double>> each;
  for (int i = -1; i < runs; ++i) {  // run -1 warms npm's cache
    // Cleared before the clock starts, so the child times read after Stat belong to this run
    // alone.
    bench::ResetChildProcessTime();
    const auto start = std::chrono::steady_clock::now();
    const usecase::deps::DepsUseCase::Info info = deps.Stat(pkg);
    const auto end = std::chrono::steady_clock::now();
    // An empty factory version counts as a failure even without an error, in the warm-up run too.
    if (info.err || info.info.FactoryAvailableVersion.empty()) {
      std::fprintf(stderr, "Stat failed: %s (wanted factory: \"%s\")\n", info.err.Text().c_str(),
                   info.info.FactoryAvailableVersion.c_str());
      return 1;
    }
    // The warm-up is checked for failure but leaves no sample: 20 runs mean 21 Stat calls.
    if (i < 0) continue;
    const bench::ChildTime children = bench::ChildProcessTime();
    double slow = 0;
    for (const bench::Child& c : children.children) {
      const double ms = Ms(c.end - c.start);
      // Grouped by name, so a name that occurs twice in one run adds two samples to its median.
      each[c.name].push_back(ms);
      slow = std::max(slow, ms);
    }
    total.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    slowest.push_back(slow);
    added.push_back(Ms(children.ns));
  }
  std::printf("package panel refresh (Stat), %d runs, medians\n", runs);
  std::printf("Stat: %.1f ms\n", Median(total));
  for (const auto& [name, times] : each) {
    std::printf("  child %s: %.1f ms\n", name.c_str(), Median(times));
  }
  std::printf("  slowest child: %.1f ms; the children's times added up: %.1f ms\n", Median(slowest),
              Median(added));
  // Divides one median by the other rather than taking the median of each run's ratio: 220 ms over
  // 200 ms prints 1.10.
  std::printf("Stat / slowest child: %.2f (goal <= 1.10)\n", Median(total) / Median(slowest));
  return 0;
}
