// A child bound to die with its parent (ProcessSpec::dieWithParent) on Linux:
// started its own way, it must keep every other rule of the runner. Each case
// runs once each way under the same conditions and must come out the same;
// what the binding itself does (a killed holder's child ends) is shown with
// real processes in package_lock_test.cpp.
#ifdef __linux__
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"
#include "scoped_env.h"
#include "test_util.h"

namespace {

using platform::ProcessOutcome;
using platform::ProcessSpec;

const std::string kChild = KV_TEST_CHILD;

// The outcome of `spec`, with the pipes' inode numbers (which differ from run
// to run) left out of the "stdio" lines.
ProcessOutcome RunAs(ProcessSpec spec, bool bound) {
  spec.dieWithParent = bound;
  ProcessOutcome got = platform::Env::Default().Run(spec);
  for (std::size_t at = 0; (at = got.output.find("pipe:[", at)) != std::string::npos;) {
    const std::size_t end = got.output.find(']', at);
    if (end == std::string::npos) break;
    got.output.erase(at + 4, end + 1 - (at + 4));
    at += 4;
  }
  return got;
}

// What a library or the calling thread holds for itself, which no child may
// get: an ignored SIGPIPE, blocked signals, an input that is no /dev/null, a
// descriptor opened without close-on-exec.
class HostileParent {
 public:
  HostileParent() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &oldPipe_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask_);
    int input[2];
    if (pipe2(input, O_CLOEXEC) == 0) {
      savedInput_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
      dup2(input[0], 0);
      close(input[0]);
      inputWrite_ = input[1];
    }
    leaky_ = dup(1);
  }
  ~HostileParent() {
    close(leaky_);
    if (savedInput_ >= 0) {
      dup2(savedInput_, 0);
      close(savedInput_);
      close(inputWrite_);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
  }
  HostileParent(const HostileParent&) = delete;
  HostileParent& operator=(const HostileParent&) = delete;

 private:
  struct sigaction oldPipe_ {};
  sigset_t oldMask_{};
  int savedInput_ = -1, inputWrite_ = -1, leaky_ = -1;
};

void WriteFileMode(const std::string& path, const std::string& bytes, mode_t mode) {
  testutil::WriteFile(path, bytes);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

TEST(ProcessBound, KeepsEveryRuleOfTheRunner) {
  testutil::TempDir dir;
  WriteFileMode(dir / "plain.txt", "just text\n", 0644);
  WriteFileMode(dir / "garbage", "not a program\n", 0755);
  ASSERT_EQ(symlink(kChild.c_str(), (dir / "tool").c_str()), 0);
  testutil::MakeDirs(dir / "work");
  testutil::ScopedEnv inherited("KV_BOUND_A", "old");

  struct Case {
    const char* name;
    ProcessSpec spec;
    // What the outcome must be; empty: whatever the unbound run gives.
    std::string wantOutput;
    std::string wantErr;
  };
  const auto child = [&](std::vector<std::string> args) {
    ProcessSpec spec;
    spec.program = kChild;
    spec.args = std::move(args);
    return spec;
  };
  std::vector<Case> cases;
  cases.push_back({"streams, descriptors and signals", child({"stdio", "fds", "signals"}), "", ""});
  {
    ProcessSpec s = child({"env", "KV_BOUND_A", "envlast", "2"});
    s.env = {{"KV_BOUND_A", "new"}, {"KV_BOUND_B", "z=1"}};
    cases.push_back({"environment", s, "KV_BOUND_A=new\nKV_BOUND_A=new\nKV_BOUND_B=z=1\n", ""});
  }
  {
    ProcessSpec s;
    s.program = "./tool";
    s.args = {"cwd"};
    s.workDir = dir / "work/..";
    cases.push_back({"relative program from the working directory", s, "", ""});
  }
  {
    ProcessSpec s = child({"cwd"});
    s.workDir = dir / "work";
    cases.push_back({"working directory", s, dir / "work\n", ""});
  }
  {
    ProcessSpec s = child({"out", "x"});
    s.workDir = dir / "missing";
    cases.push_back({"working directory missing", s, "",
                     "chdir " + dir / "missing" + ": no such file or directory"});
  }
  {
    ProcessSpec s = child({"out", "x"});
    s.workDir = dir / "plain.txt";
    cases.push_back({"working directory no directory", s, "",
                     "chdir " + dir / "plain.txt" + ": not a directory"});
  }
  for (const char* name : {"missing", "plain.txt", "garbage"}) {
    ProcessSpec s;
    s.program = dir / name;
    cases.push_back({"cannot start", s, "", ""});
  }
  {
    ProcessSpec s = child({"out", "to-out", "err", "to-err", "exit", "3"});
    s.separateStderr = true;
    cases.push_back({"standard output apart, exit status", s, "to-out\nto-err\n", "exit status 3"});
  }
  {
    ProcessSpec s = child({"stdio", "exit", "4"});
    s.captureOutput = false;
    cases.push_back({"output discarded", s, "", "exit status 4"});
  }
  cases.push_back({"killed by a signal", child({"kill", "TERM"}), "", "signal: terminated"});

  HostileParent hostile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessOutcome unbound = RunAs(c.spec, false);
    const ProcessOutcome bound = RunAs(c.spec, true);
    EXPECT_EQ(bound.output, unbound.output);
    EXPECT_EQ(bound.err.Text(), unbound.err.Text());
    EXPECT_EQ(bound.exitCode, unbound.exitCode);
    EXPECT_EQ(bound.stdoutOnly, unbound.stdoutOnly);
    if (!c.wantOutput.empty()) {
      EXPECT_EQ(bound.output, c.wantOutput);
    }
    if (!c.wantErr.empty()) {
      EXPECT_EQ(bound.err.Text(), c.wantErr);
    }
  }
  // The one case whose lines say it all: what the child was handed.
  const ProcessOutcome got = RunAs(child({"stdio", "fds", "signals"}), true);
  EXPECT_EQ(got.output, "0 /dev/null\n1 pipe\n2 pipe\nfds 0 1 2\nSIGPIPE default\nblocked:\n");
}

// The child leads a group of its own, so a Kill ends what it started too.
TEST(ProcessBound, KillEndsTheWholeTree) {
  testutil::TempDir dir;
  const std::string pidFile = dir / "grandchild.pid";
  auto control = std::make_shared<platform::ProcessControl>();
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"spawn", "4", "pidfile", pidFile, "sleep", "120000", "sleep", "120000"};
  spec.control = control;
  spec.dieWithParent = true;
  std::optional<ProcessOutcome> outcome;
  std::thread run([&] { outcome = platform::Env::Default().Run(spec); });

  std::optional<pid_t> grandchild;
  const bool started = testutil::PollUntil([&] {
    const auto text = testutil::ReadFile(pidFile);
    if (!text || text->empty() || text->back() != '\n') return false;
    grandchild = static_cast<pid_t>(std::stol(*text));
    return true;
  });
  control->Kill();
  run.join();
  ASSERT_TRUE(started) << "the grandchild never started";
  EXPECT_EQ(outcome->err.Text(), "signal: killed");
  const bool gone = testutil::PollUntil([&] {
    const auto stat = testutil::ReadFile("/proc/" + std::to_string(*grandchild) + "/stat");
    const std::size_t paren = stat ? stat->rfind(')') : std::string::npos;
    return !stat || (paren != std::string::npos && (*stat)[paren + 2] == 'Z');
  });
  if (!gone) kill(*grandchild, SIGKILL);
  EXPECT_TRUE(gone) << "the grandchild outlived the Kill";
}

}  // namespace
#endif
