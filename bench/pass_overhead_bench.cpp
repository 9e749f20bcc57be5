// What one pass costs on top of running the configurator itself: a pass
// (SyncUseCase::Exec on a package whose launcher prints one JSON line) against
// a bare posix_spawn + read + wait of the same launcher.
//   kv_bench_pass [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "usecase/sync/sync_usecase.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Direct(const std::string& program) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("apply-lowcode"), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buf[4096];
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::filesystem::path pkg = std::filesystem::temp_directory_path() / "kv-bench-pass";
  std::filesystem::create_directories(pkg / "node_modules/.bin");
  const std::string launcher = (pkg / "node_modules/.bin/kv-configurator").string();
  {
    std::ofstream out(launcher);
    out << "#!/bin/sh\necho '{\"message\":\"Готово\"}'\n";
  }
  chmod(launcher.c_str(), 0755);

  usecase::sync::SyncUseCase sync(platform::Env::Default());
  const event::SyncEventParams params{pkg.string(), "dev", "h:26379", "m", "pw"};
  std::vector<double> pass, direct;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    Direct(launcher);
    direct.push_back(Millis(Clock::now() - start));
    start = Clock::now();
    const auto r = sync.Exec(params);
    pass.push_back(Millis(Clock::now() - start));
    if (r.err || r.output != "Готово\n") {
      std::fprintf(stderr, "unexpected pass result: %s\n", r.err.Text().c_str());
      return 1;
    }
  }
  std::filesystem::remove_all(pkg);
  const double p = Median(pass), d = Median(direct);
  std::printf("runs: %d\nmedian pass: %.3f ms\nmedian direct spawn: %.3f ms\noverhead: %.3f ms\n",
              runs, p, d, p - d);
  return 0;
}
