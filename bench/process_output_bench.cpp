// What a child that prints without end costs the tool: this program runs
// itself as the child, which writes MIB mebibytes to standard output, through
// the process runner, and reports the time, the bytes kept and its own peak
// resident memory (VmHWM) before and after. The yardstick is a bare
// posix_spawn + read of the same child that throws the bytes away.
//   kv_bench_process_output [MIB]     MIB defaults to 1024
//   kv_bench_process_output write MIB (the child)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's peak resident memory in MiB, from /proc/self/status.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  }
  return -1;
}

int Write(long mebibytes) {
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = static_cast<char>(i % 64 == 63 ? '\n' : 'a' + i % 26);
  }
  for (long m = 0; m < mebibytes; ++m) {
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t n = write(1, chunk.data() + done, chunk.size() - done);
      if (n <= 0) return 1;
      done += static_cast<std::size_t>(n);
    }
  }
  return 0;
}

double BareRead(const std::string& self, const std::string& mebibytes) {
  const Clock::time_point start = Clock::now();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("write"),
                  const_cast<char*>(mebibytes.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  static char buf[65536];
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "write") return Write(std::atol(argv[2]));
  const std::string mebibytes = argc > 1 ? argv[1] : "1024";
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = '\0';

  const double before = PeakMiB();
  std::printf("child's output: %s MiB; peak resident memory before the runs: %.1f MiB\n",
              mebibytes.c_str(), before);
  // The last two mask a password as a pass does: one whose first byte the
  // output never holds, and one whose first byte comes every 26 bytes.
  struct Run {
    const char* name;
    bool separate;
    const char* secret;
  };
  for (const Run& r : {Run{"run:", false, ""}, Run{"run, standard output apart:", true, ""},
                       Run{"run, masking \"Hunter2!\":", false, "Hunter2!"},
                       Run{"run, masking \"p\\ss\":", false, "p\\ss"}}) {
    platform::ProcessSpec spec;
    spec.program = self;
    spec.args = {"write", mebibytes};
    spec.separateStderr = r.separate;
    spec.maskSecret = r.secret;
    const Clock::time_point start = Clock::now();
    const platform::ProcessOutcome got = platform::ProcessRunner::Default().Run(spec);
    const double took = Seconds(Clock::now() - start);
    if (got.err) {
      std::fprintf(stderr, "run failed: %s\n", got.err.Text().c_str());
      return 1;
    }
    std::printf("%-28s %.2f s (%.0f MiB/s), %.1f MiB kept%s, peak resident memory %.1f MiB\n",
                r.name, took, std::atof(mebibytes.c_str()) / took,
                static_cast<double>(got.output.size()) / (1 << 20), got.stdoutOnly ? " twice" : "",
                PeakMiB());
  }
  const double bare = BareRead(self, mebibytes);
  std::printf("%-28s %.2f s (%.0f MiB/s)\n", "bare spawn and read:", bare,
              std::atof(mebibytes.c_str()) / bare);
  return 0;
}
