// The tool's memory holds the Redis password: a crash must leave no core
// file behind.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/program.h"
#include "test_util.h"

namespace {

// Crashes a child in `dir` with the largest core limit allowed, after
// refusing core dumps or not; true when the system says it dumped core.
bool CrashDumpsCore(const std::string& dir, bool refuse) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(2);
    rlimit most{};
    getrlimit(RLIMIT_CORE, &most);
    most.rlim_cur = most.rlim_max;
    setrlimit(RLIMIT_CORE, &most);
    if (refuse) platform::RefuseCoreDumps();
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(CoreDumps, RefusedProcessLeavesNone) {
  testutil::TempDir control, refused;
  if (!CrashDumpsCore(control.path(), /*refuse=*/false)) {
    GTEST_SKIP() << "this system writes no core files (core limit or pattern)";
  }
  EXPECT_FALSE(CrashDumpsCore(refused.path(), /*refuse=*/true));
  EXPECT_TRUE(testutil::ListFiles(refused.path()).empty());
}

}  // namespace
#endif  // _WIN32
