// The POSIX runner's own matters: signals, core dumps, descriptors, file
// modes and links, the letter case of environment names. What every runner
// promises is in process_contract_test.cpp.
#ifndef _WIN32
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.h"
#include "test_util.h"

namespace {

using platform::ProcessOutcome;
using platform::ProcessRunner;
using platform::ProcessSpec;

// The path comes from the build as a macro and has to be absolute: tests make symlinks to it from
// temporary directories, where a relative target would be resolved against the link's own
// directory.
const std::string kChild = KV_TEST_CHILD;

// Runs the child with every other field of the spec at its default. Tests that need a working
// directory, environment entries or uncaptured output build their own ProcessSpec instead.
ProcessOutcome RunChild(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = std::move(args);
  return ProcessRunner::Default().Run(spec);
}

using EnvGuard = testutil::ScopedEnv;

// Makes `dir` this process's working directory for one scope.
class CwdGuard {
 public:
  // If getcwd fails, old_ stays empty and the destructor's chdir("") fails in turn, so the test
  // reports it. EXPECT is used because a fatal gtest assertion cannot return from a constructor or
  // destructor.
  explicit CwdGuard(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) != nullptr) old_ = buf;
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  // Declare the guard after the TempDir it enters: locals are destroyed in reverse order, so the
  // process leaves the directory before the TempDir goes.
  ~CwdGuard() { EXPECT_EQ(chdir(old_.c_str()), 0) << old_; }

 private:
  std::string old_;
};

// The explicit chmod sets the exact mode, whatever the umask gave the new file. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void WriteFileMode(const std::string& path, const std::string& bytes, mode_t mode) {
  testutil::WriteFile(path, bytes);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::vector<int> OpenFds() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  // The listing includes the descriptor that opendir itself holds, so it is left out of the
  // result.
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    // Skips "." and "..", which atoi would turn into 0 and so count as standard input.
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The "fds" line a child should print: its standard streams only. Nothing
// else this process holds open reaches it, close-on-exec or not (a
// descriptor a library or the test runner opened without it, or a pipe of
// another run).
std::string ExpectedChildFds() { return "fds 0 1 2"; }

// Splits at newlines without an empty last element for a final newline: for "a\nb\n" start goes 0,
// 2, 4 and stops at the size, giving "a" and "b". Empty lines in the middle are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then becomes size + 1,
    // which also ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(ProcessRun, ReportsDeathBySignal) {
  struct Case {
    std::string signal;
    std::string wantErr;
  };
  const Case cases[] = {
      {"KILL", "signal: killed"},
      {"TERM", "signal: terminated"},
      {"SEGV", "signal: segmentation fault"},
      {"HUP", "signal: hangup"},
      {"ABRT", "signal: aborted"},
      {"PIPE", "signal: broken pipe"},
      {"RTMIN+1", "signal: real-time signal 1"},
  };
  for (const Case& c : cases) {
    // The child works through its arguments as a sequence of commands, so it prints a line first
    // and then dies. This shows that output written before the signal is kept.
    const ProcessOutcome got = RunChild({"out", "last words", "kill", c.signal});
    EXPECT_EQ(got.err.Text(), c.wantErr) << c.signal;
    EXPECT_EQ(got.exitCode, -1) << c.signal;
    EXPECT_EQ(got.output, "last words\n") << c.signal;
  }
}

TEST(ProcessRun, SaysWhenTheChildDumpedCore) {
  // Only a plain file name as the core pattern puts the core where this test
  // can see whether one was written.
  const std::string pattern =
      testutil::ReadFile("/proc/sys/kernel/core_pattern").value_or("|unreadable");
  // A leading '|' hands the core to a program and a '/' places it in some other directory. The
  // fallback "|unreadable" starts with '|' on purpose, so an unreadable pattern also ends in the
  // skip.
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) {
    GTEST_SKIP() << "cores are not written to the working directory here: " << pattern;
  }
  testutil::TempDir dir;
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"dumpcore"};
  spec.workDir = dir.path();
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  if (got.output == "nocore\n") GTEST_SKIP() << "core dumps are forbidden here";
  bool coreWritten = false;
  for (const std::string& f : testutil::ListFiles(dir.path())) {
    // With no '/' in the name, rfind gives npos, and npos + 1 wraps to 0, so the whole name is
    // compared. The prefix test also accepts names with a suffix, such as "core.1234".
    coreWritten = coreWritten || f.substr(f.rfind('/') + 1).starts_with("core");
  }
  // The file on disk decides which text is expected, so the runner's report is checked against
  // what the kernel really did.
  EXPECT_EQ(got.err.Text(), coreWritten ? "signal: aborted (core dumped)" : "signal: aborted");
  EXPECT_EQ(got.exitCode, -1);
}

TEST(ProcessRun, ReportsProgramsThatCannotStart) {
  testutil::TempDir dir;
  const std::string plain = dir / "plain.txt";
  WriteFileMode(plain, "just text\n", 0644);
  const std::string garbage = dir / "garbage";
  // The execute bit lets the start get past the permission check, so the kernel refuses the
  // content instead: it is neither a known binary format nor a "#!" script.
  WriteFileMode(garbage, "not a program\n", 0755);
  const std::string missing = dir / "missing";

  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string wantErr;
  };
  // The first name has no slash and is therefore searched in PATH; its message quotes the name
  // with escapes, so no"such\one appears as no\"such\\one. The others are paths and fail at the
  // start itself, the directory with the same error as a file without the execute bit.
  const Case cases[] = {
      {"no\"such\\one", {}, "exec: \"no\\\"such\\\\one\": executable file not found in $PATH"},
      {missing, {}, "fork/exec " + missing + ": no such file or directory"},
      {plain, {}, "fork/exec " + plain + ": permission denied"},
      {dir.path(), {}, "fork/exec " + dir.path() + ": permission denied"},
      {garbage, {}, "fork/exec " + garbage + ": exec format error"},
  };
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    spec.args = c.args;
    const ProcessOutcome got = ProcessRunner::Default().Run(spec);
    EXPECT_EQ(got.err.Text(), c.wantErr) << c.program;
    EXPECT_EQ(got.exitCode, -1) << c.program;
    EXPECT_EQ(got.output, "") << c.program;
  }
}

TEST(ProcessRun, TakesARelativeProgramFromTheChildsWorkingDirectory) {
  testutil::TempDir dir;
  ASSERT_EQ(symlink(kChild.c_str(), (dir / "tool").c_str()), 0);
  ProcessSpec spec;
  spec.program = "./tool";
  spec.args = {"args"};
  // "./tool" exists only in this directory, not in the one the test runs in, so the run succeeds
  // only if the path is resolved after the change of directory.
  spec.workDir = dir.path();
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, "[./tool]\n[args]\n");
}

TEST(ProcessRun, EnvironmentNamesKeepTheirLetterCaseAndGivenEntriesComeLast) {
  EnvGuard replaced("KV_PROC_A", "old");
  EnvGuard lower("kv_proc_a", "keep-lower");

  ProcessSpec spec;
  spec.program = kChild;
  // The count of 1 shows that the given entry replaces the inherited KV_PROC_A instead of standing
  // beside it. The last three entries must be the given ones, in the order given.
  spec.args = {"envcount", "KV_PROC_A", "env", "KV_PROC_A", "env", "kv_proc_a", "envlast", "3"};
  // The empty value must arrive as "KV_PROC_EMPTY=" and not remove the name, and the '=' inside
  // "z=1" must stay part of the value.
  spec.env = {{"KV_PROC_A", "new"}, {"KV_PROC_EMPTY", ""}, {"KV_PROC_LAST", "z=1"}};
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output,
            "1\n"
            "KV_PROC_A=new\n"
            "kv_proc_a=keep-lower\n"
            "KV_PROC_A=new\n"
            "KV_PROC_EMPTY=\n"
            "KV_PROC_LAST=z=1\n");
}

TEST(ProcessRun, ChildGetsEmptyInputAndOnePipeForItsOutput) {
  // This process's own input may well be /dev/null already; make it a pipe
  // for the run so an inherited input shows.
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  // The minimum of 3 keeps the saved copy clear of the standard descriptors.
  const int savedInput = fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(savedInput, 0);
  // dup2 does not carry close-on-exec over to the new descriptor, so this pipe would reach the
  // child as its input unless the runner replaces it.
  ASSERT_EQ(dup2(input[0], 0), 0);
  close(input[0]);
  // A descriptor some library opened without close-on-exec stays here.
  const int leaky = dup(1);
  ASSERT_GE(leaky, 0);
  const ProcessOutcome got = RunChild({"stdio", "fds"});
  close(leaky);
  // Standard input is put back before the first assertion on the result, since a failing ASSERT
  // returns at once and would leave later tests with the pipe.
  dup2(savedInput, 0);
  close(savedInput);
  close(input[1]);
  ASSERT_FALSE(got.err) << got.err.Text();
  const std::vector<std::string> lines = Lines(got.output);
  ASSERT_EQ(lines.size(), 4u) << got.output;
  EXPECT_EQ(lines[0], "0 /dev/null");
  EXPECT_TRUE(lines[1].starts_with("1 pipe:")) << lines[1];
  // Both lines name the pipe by its identity, so "1 pipe:[71]" requires "2 pipe:[71]": standard
  // output and standard error share one pipe.
  EXPECT_EQ(lines[2], "2" + lines[1].substr(1));
  EXPECT_EQ(lines[3], ExpectedChildFds());
}

TEST(ProcessRun, ChildStartsWithDefaultSignals) {
  // What a library or the calling thread set up for itself must not reach the
  // child: an ignored SIGPIPE would stop it from ending at a closed pipe.
  struct sigaction ignore {
  }, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // An ignored signal stays ignored across exec, unlike one with a handler, so the runner has to
  // reset it for the child.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  // A forked child inherits the mask of the thread that started it, and exec keeps it. The empty
  // list after "blocked:" below shows that it was cleared.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

  const ProcessOutcome got = RunChild({"signals"});

  // The mask and the SIGPIPE action belong to the test process and are restored before the checks,
  // so later tests see the old state.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, "SIGPIPE default\nblocked:\n");
}

TEST(ProcessRun, ConcurrentRunsKeepTheirOwnOutput) {
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 20;
  const std::string fds = ExpectedChildFds();
  // Sized before the threads start, so each thread appends only to its own element and no lock is
  // needed.
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &fds, &failures] {
      for (int r = 0; r < kRunsPerThread; ++r) {
        const std::string marker = "marker-" + std::to_string(t) + "-" + std::to_string(r);
        // The descriptor list shows a pipe of a neighbouring run inherited by
        // mistake; the sleep keeps runs overlapping.
        const ProcessOutcome got =
            RunChild({"out", marker, "fds", "sleep", "2", "err", marker, "exit", "7"});
        // Standard error lands in the same output after standard output, so the marker comes
        // twice, for example "marker-3-5", the "fds" line, then "marker-3-5" again. Another run's
        // marker would show mixed-up pipes.
        const std::string want = marker + "\n" + fds + "\n" + marker + "\n";
        if (got.output != want || got.err.Text() != "exit status 7" || got.exitCode != 7) {
          failures[t].push_back(marker + ": got [" + got.output + "] " + got.err.Text());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const auto& list : failures) {
    for (const std::string& f : list) ADD_FAILURE() << f;
  }
}

TEST(ProcessRun, LeavesNoDescriptorsOpen) {
  testutil::TempDir dir;
  const std::size_t before = OpenFds().size();
  // The six cases take turns through success, non-zero exit, death by signal, two failed starts
  // and uncaptured output. In 200 rounds each comes up at least 33 times, so a descriptor lost on
  // one path adds up clearly.
  for (int i = 0; i < 200; ++i) {
    ProcessSpec spec;
    spec.program = kChild;
    switch (i % 6) {
      case 0:
        spec.args = {"out", "ok"};
        break;
      case 1:
        spec.args = {"exit", "3"};
        break;
      case 2:
        spec.args = {"kill", "TERM"};
        break;
      case 3:
        spec.workDir = dir / "missing";
        break;
      case 4:
        spec.program = dir / "missing";
        break;
      case 5:
        spec.args = {"out", "discarded"};
        spec.captureOutput = false;
        break;
    }
    // The outcome is of no interest here; only the descriptors left afterwards count.
    ProcessRunner::Default().Run(spec);
  }
  EXPECT_EQ(OpenFds().size(), before);
}

TEST(ProcessLookPath, FindsSystemPrograms) {
  auto [path, err] = ProcessRunner::Default().LookPath("sh");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(path.starts_with("/")) << path;
  EXPECT_TRUE(path.ends_with("/sh")) << path;
  EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
}

TEST(ProcessLookPath, SearchSkipsWhatCannotRunAndKeepsTheNameGiven) {
  testutil::TempDir root;
  // Not a program: a plain file and a directory of the same name.
  testutil::MakeDirs(root / "plain");
  WriteFileMode(root / "plain/tool", "#!/bin/sh\necho plain\n", 0644);
  // Directories normally carry execute bits too, so a search that checked only those would wrongly
  // stop at this one.
  testutil::MakeDirs(root / "dir/tool");
  testutil::MakeDirs(root / "first");
  WriteFileMode(root / "first/tool", "#!/bin/sh\necho first\n", 0755);
  ASSERT_EQ(symlink(kChild.c_str(), (root / "first/kvchild").c_str()), 0);

  // An entry with a trailing separator counts as well.
  EnvGuard path("PATH", (root / "missing") + ":" + (root / "plain") + ":" + (root / "dir") + ":" +
                            (root / "first") + "/");
  auto found = ProcessRunner::Default().LookPath("tool");
  ASSERT_FALSE(found.err) << found.err.Text();
  // The trailing separator of the PATH entry must not be doubled: "first/" and "tool" join to
  // "first/tool".
  EXPECT_EQ(found.value, root / "first/tool");

  ProcessSpec spec;
  spec.program = "tool";
  ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, "first\n");

  // The child sees the name it was started by, not the path found.
  spec.program = "kvchild";
  spec.args = {"args"};
  got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, "[kvchild]\n[args]\n");
}

TEST(ProcessLookPath, UsesAPathWithDirectoriesAsItStands) {
  testutil::TempDir dir;
  WriteFileMode(dir / "plain", "text\n", 0644);
  ASSERT_EQ(symlink(kChild.c_str(), (dir / "tool").c_str()), 0);
  CwdGuard cwd(dir.path());
  struct Case {
    std::string program;
    std::string want;     // when found
    std::string wantErr;  // otherwise
  };
  // A name with a slash comes back exactly as given, so "./tool" is not made absolute. On failure
  // the path is empty and the error quotes the name.
  const Case cases[] = {
      {kChild, kChild, ""},
      {"./tool", "./tool", ""},
      {dir / "missing", "",
       "exec: \"" + (dir / "missing") + "\": stat " + (dir / "missing") +
           ": no such file or directory"},
      {"./plain", "", "exec: \"./plain\": permission denied"},
      {dir.path(), "", "exec: \"" + dir.path() + "\": is a directory"},
  };
  for (const Case& c : cases) {
    auto [path, err] = ProcessRunner::Default().LookPath(c.program);
    EXPECT_EQ(path, c.want) << c.program;
    EXPECT_EQ(err.Text(), c.wantErr) << c.program;
  }
}

}  // namespace

#endif  // _WIN32
