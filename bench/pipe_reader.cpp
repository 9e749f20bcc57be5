// The live-output benchmark's yardstick: a process that only starts a
// program with its standard output on a pipe and drains that pipe as the
// tool's runner does (poll, then read 64 KiB at a time), throws the bytes
// away, reaps the program and prints the seconds from the start to the
// reaping. What any pipe reader pays for the same output; the tool's pass
// is compared with it.
//   kv_bench_pipe_reader [--pipe-size BYTES] PROGRAM [ARG...]
// --pipe-size: the pipe's capacity (Linux), to see what a larger one gains.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  int first = 1;
  long pipeSize = 0;
  if (argc > 2 && std::strcmp(argv[1], "--pipe-size") == 0) {
    pipeSize = std::strtol(argv[2], nullptr, 10);
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: kv_bench_pipe_reader [--pipe-size BYTES] PROGRAM [ARG...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return 1;
  }
#ifdef F_SETPIPE_SZ
  if (pipeSize > 0 && fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(pipeSize)) < 0) {
    std::perror("F_SETPIPE_SZ");
    return 1;
  }
#endif
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[first], &actions, nullptr, argv + first, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[first], std::strerror(rc));
    return 1;
  }
  static char buf[65536];
  unsigned long long total = 0;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      return 1;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      total += static_cast<unsigned long long>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      std::perror("read");
      return 1;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("waitpid");
      return 1;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not exit 0\n", argv[first]);
    return 1;
  }
  std::printf("%.3f %llu\n", took.count(), total);
  return 0;
}
