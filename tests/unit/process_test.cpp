/*
 * Runs a helper program through ProcessRunner and checks the output, exit code and error text that
 * come back. The helper takes its arguments as a small script, such as "out X err Y exit 3", so a
 * test can state what the child does in one line. Two scope guards change the environment or
 * working directory of the test process and put them back. Other helpers list open descriptors to
 * catch leaks in either direction. These tests are for POSIX systems; the text form of exit
 * statuses is checked on Windows too.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
// The runner's POSIX tests: descriptors, signals, modes and shell scripts.
// The Windows runner has its own in tests/windows/.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

#ifndef _WIN32
using platform::ProcessOutcome;
using platform::ProcessRunner;
using platform::ProcessSpec;

// The path comes from the build as a macro. It contains a slash, so the runner starts it directly
// without a search through PATH.
const std::string kChild = KV_TEST_CHILD;

// Uses the defaults for the rest: output captured, environment and working directory inherited.
// Tests that need anything else fill in their own ProcessSpec.
ProcessOutcome RunChild(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = std::move(args);
  return ProcessRunner::Default().Run(spec);
}

// Sets (or unsets) an environment variable of this process for one scope.
class EnvGuard {
 public:
  EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // The value is copied, because the pointer from getenv may become invalid once setenv or
    // unsetenv runs.
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~EnvGuard() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable did not exist, so that the destructor removes it again and does not
  // leave it behind with an empty value.
  std::optional<std::string> old_;
};

// Makes `dir` this process's working directory for one scope.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) != nullptr) old_ = buf;
    // EXPECT and not ASSERT: fatal assertions return from the function, which Google Test does not
    // support in constructors and destructors.
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~CwdGuard() { EXPECT_EQ(chdir(old_.c_str()), 0) << old_; }

 private:
  std::string old_;
};

// The mode is set with chmod after writing, so the umask has no say in it. A failing ASSERT here
// ends this helper but not the test that called it.
void WriteFileMode(const std::string& path, const std::string& bytes, mode_t mode) {
  testutil::WriteFile(path, bytes);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The temporary directory may be reached through a symbolic link, while a process asking for its
// working directory gets the resolved name. Falls back to the path as given if it cannot be
// resolved.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? buf : path;
}

// Returns the descriptor numbers in rising order, or an empty list if /proc cannot be read.
std::vector<int> OpenFds() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  // Listing the directory opens a descriptor that appears in the listing itself; it is closed on
  // return and must not be counted.
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  // The directory may be read in any order, and ExpectedChildFds builds a line that is compared as
  // text.
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The "fds" line a child should print: its standard streams and whatever this
// process holds open without close-on-exec (descriptors the test runner may
// have handed down), never a pipe of another run.
std::string ExpectedChildFds() {
  std::string line = "fds 0 1 2";
  for (int fd : OpenFds()) {
    // With 3 marked close-on-exec and 5 not, the line is "fds 0 1 2 5". If the descriptor is gone
    // by now, fcntl returns -1, which has the flag's bit set, so it is skipped too.
    if (fd > 2 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) line += " " + std::to_string(fd);
  }
  return line;
}

// A final line feed ends the last line and does not start an empty one: "a\nb\n" gives "a" and
// "b". Empty lines in between are kept, and a last line without a line feed still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Both streams must arrive in the order they were written. With a separate pipe for each stream
// the runner could not tell which line came first; forty alternating lines make a mix-up likely to
// show.
TEST(ProcessRun, KeepsTheOrderOfOutputAndErrorLines) {
  std::vector<std::string> args;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    const std::string line = (i % 2 == 0 ? "out-" : "err-") + std::to_string(i);
    args.insert(args.end(), {i % 2 == 0 ? "out" : "err", line});
    want += line + "\n";
  }
  const ProcessOutcome got = RunChild(args);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, want);
  EXPECT_EQ(got.exitCode, 0);
}

// A status other than zero is reported as an error, but the code and the output collected before
// the exit must still be there.
TEST(ProcessRun, ReportsExitStatusAndKeepsOutputBeforeIt) {
  struct Case {
    std::string code;
    std::string wantErr;  // empty: no error
    long long wantCode;
  };
  const Case cases[] = {
      {"0", "", 0},
      {"1", "exit status 1", 1},
      {"3", "exit status 3", 3},
      {"255", "exit status 255", 255},
  };
  for (const Case& c : cases) {
    const ProcessOutcome got = RunChild({"out", "before", "err", "warned", "exit", c.code});
    EXPECT_EQ(got.err.Text(), c.wantErr) << c.code;
    // Checked apart from the text, since an error could be set and yet have an empty text, or the
    // other way round.
    EXPECT_EQ(static_cast<bool>(got.err), !c.wantErr.empty()) << c.code;
    EXPECT_EQ(got.exitCode, c.wantCode) << c.code;
    EXPECT_EQ(got.output, "before\nwarned\n") << c.code;
  }
}

TEST(ProcessRun, ReportsDeathBySignal) {
  struct Case {
    std::string signal;
    std::string wantErr;
  };
  // The texts are fixed words and not the names of the signals. Real-time signals have no word and
  // are numbered from SIGRTMIN, so RTMIN+1 reads "real-time signal 1".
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
    const ProcessOutcome got = RunChild({"out", "last words", "kill", c.signal});
    EXPECT_EQ(got.err.Text(), c.wantErr) << c.signal;
    // A child killed by a signal has no exit code, and -1 cannot be mistaken for one, as codes run
    // from 0 to 255.
    EXPECT_EQ(got.exitCode, -1) << c.signal;
    EXPECT_EQ(got.output, "last words\n") << c.signal;
  }
}

TEST(ProcessRun, SaysWhenTheChildDumpedCore) {
  // Only a plain file name as the core pattern puts the core where this test
  // can see whether one was written.
  const std::string pattern =
      testutil::ReadFile("/proc/sys/kernel/core_pattern").value_or("|unreadable");
  // A leading "|" hands the core to a program and a slash puts it in another directory. The
  // fallback for an unreadable setting starts with "|" so that it ends up here as well.
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) {
    GTEST_SKIP() << "cores are not written to the working directory here: " << pattern;
  }
  testutil::TempDir dir;
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"dumpcore"};
  // A core with a plain file name lands in the working directory of the dying process, so the
  // child gets an empty one of its own.
  spec.workDir = dir.path();
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  if (got.output == "nocore\n") GTEST_SKIP() << "core dumps are forbidden here";
  bool coreWritten = false;
  for (const std::string& f : testutil::ListFiles(dir.path())) {
    coreWritten = coreWritten || f.substr(f.rfind('/') + 1).starts_with("core");
  }
  // Whether a core appears depends on the system, so the expected text follows from what was found
  // on disk. The message must agree with the files in both cases.
  EXPECT_EQ(got.err.Text(), coreWritten ? "signal: aborted (core dumped)" : "signal: aborted");
  EXPECT_EQ(got.exitCode, -1);
}

TEST(ProcessRun, ReportsProgramsThatCannotStart) {
  testutil::TempDir dir;
  const std::string plain = dir / "plain.txt";
  // Lacks the execute bit, so starting it must be denied.
  WriteFileMode(plain, "just text\n", 0644);
  const std::string garbage = dir / "garbage";
  // May be executed but has neither a "#!" line nor a known binary format. A shell would run such
  // a file as a script; the runner must report the format error.
  WriteFileMode(garbage, "not a program\n", 0755);
  const std::string missing = dir / "missing";

  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string wantErr;
  };
  // A bare name fails in the PATH search and is quoted with escapes in the message; a path with a
  // slash fails when it is started and is named as it stands. The last row passes nine bytes with
  // a NUL in the middle. Program arguments end at the first NUL, so the child would receive just
  // "cut"; the run is refused instead.
  const Case cases[] = {
      {"kv-no-such-program-0f3a",
       {},
       "exec: \"kv-no-such-program-0f3a\": executable file not found in $PATH"},
      {"no\"such\\one", {}, "exec: \"no\\\"such\\\\one\": executable file not found in $PATH"},
      {"", {}, "exec: \"\": executable file not found in $PATH"},
      {missing, {}, "fork/exec " + missing + ": no such file or directory"},
      {plain, {}, "fork/exec " + plain + ": permission denied"},
      {dir.path(), {}, "fork/exec " + dir.path() + ": permission denied"},
      {garbage, {}, "fork/exec " + garbage + ": exec format error"},
      {kChild, {"out", std::string("cut\0short", 9)}, "fork/exec " + kChild + ": invalid argument"},
  };
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    spec.args = c.args;
    const ProcessOutcome got = ProcessRunner::Default().Run(spec);
    EXPECT_EQ(got.err.Text(), c.wantErr) << c.program;
    // The same -1 as for death by signal, so a caller has to look at the error to tell the two
    // apart.
    EXPECT_EQ(got.exitCode, -1) << c.program;
    EXPECT_EQ(got.output, "") << c.program;
  }
}

TEST(ProcessRun, RunsInTheGivenWorkingDirectory) {
  testutil::TempDir dir;
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"cwd"};
  spec.workDir = dir.path();
  ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, RealPath(dir.path()) + "\n");

  // A relative program path is taken from the working directory the child
  // gets, not from this process's.
  ASSERT_EQ(symlink(kChild.c_str(), (dir / "tool").c_str()), 0);
  spec.program = "./tool";
  spec.args = {"args"};
  got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  // The child's own name is the program as the spec gives it, neither resolved through the link
  // nor made absolute.
  EXPECT_EQ(got.output, "[./tool]\n[args]\n");
}

TEST(ProcessRun, NamesAWorkingDirectoryItCannotEnter) {
  testutil::TempDir dir;
  const std::string file = dir / "file";
  testutil::WriteFile(file, "x");
  struct Case {
    std::string program;
    std::string workDir;
    std::string wantErr;
  };
  const Case cases[] = {
      {kChild, dir / "missing", "chdir " + (dir / "missing") + ": no such file or directory"},
      {kChild, file, "chdir " + file + ": not a directory"},
      // The directory is entered first, so its problem is the one named.
      {dir / "no-program", dir / "missing",
       "chdir " + (dir / "missing") + ": no such file or directory"},
      // A usable directory is not blamed for a program that cannot start.
      {dir / "no-program", dir.path(),
       "fork/exec " + (dir / "no-program") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    // If the child started after all, "ran" would show up in the output.
    spec.args = {"out", "ran"};
    spec.workDir = c.workDir;
    const ProcessOutcome got = ProcessRunner::Default().Run(spec);
    EXPECT_EQ(got.err.Text(), c.wantErr) << c.workDir;
    EXPECT_EQ(got.exitCode, -1) << c.workDir;
    EXPECT_EQ(got.output, "") << c.workDir;
  }
}

TEST(ProcessRun, ReplacesInheritedEnvironmentEntries) {
  // The neighbours differ by a longer name and by letter case, so replacing by prefix or without
  // regard to case would destroy them.
  EnvGuard replaced("KV_PROC_A", "old");
  EnvGuard longer("KV_PROC_A_LONGER", "keep-longer");
  EnvGuard lower("kv_proc_a", "keep-lower");
  EnvGuard other("KV_PROC_KEEP", "kept");
  EnvGuard absent("KV_PROC_EMPTY", std::nullopt);

  ProcessSpec spec;
  spec.program = kChild;
  // The count shows that the old entry was replaced and not joined by a second one, which looking
  // up the value alone could miss. "envlast 3" shows the last three entries.
  spec.args = {"envcount", "KV_PROC_A",        "env",      "KV_PROC_A",
               "env",      "KV_PROC_A_LONGER", "env",      "kv_proc_a",
               "env",      "KV_PROC_KEEP",     "envcount", "KV_PROC_EMPTY",
               "env",      "KV_PROC_EMPTY",    "envlast",  "3"};
  // Covers an entry that is replaced, one that is added with an empty value, and one whose value
  // contains "=". Only the first "=" separates name and value, so the last is printed as
  // "KV_PROC_LAST=z=1".
  spec.env = {{"KV_PROC_A", "new"}, {"KV_PROC_EMPTY", ""}, {"KV_PROC_LAST", "z=1"}};
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  // The final three lines also fix the order: the given entries come at the end of the
  // environment, in the order of the spec.
  EXPECT_EQ(got.output,
            "1\n"
            "KV_PROC_A=new\n"
            "KV_PROC_A_LONGER=keep-longer\n"
            "kv_proc_a=keep-lower\n"
            "KV_PROC_KEEP=kept\n"
            "1\n"
            "KV_PROC_EMPTY=\n"
            "KV_PROC_A=new\n"
            "KV_PROC_EMPTY=\n"
            "KV_PROC_LAST=z=1\n");
}

TEST(ProcessRun, PassesArgumentsWithoutAShell) {
  // Each of these would be split, expanded, dropped or run if a shell saw it. The empty string
  // matters too: it must arrive as an argument of its own.
  const std::vector<std::string> tricky = {
      "two words", "\"quoted\"", "'single'", "back\\slash", "$HOME",     "*", "",
      "Кириллица", "a;b|c&&d",   "`id`",     "tab\there",   "new\nline", "-", "--flag=x y"};
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  const ProcessOutcome got = RunChild(args);
  EXPECT_FALSE(got.err) << got.err.Text();
  // The child prints its full argument list, so its own name and the word "args" come before the
  // tricky ones.
  std::string want = "[" + kChild + "]\n[args]\n";
  for (const std::string& a : tricky) want += "[" + a + "]\n";
  EXPECT_EQ(got.output, want);
}

// A pipe holds far less than this, so the child blocks until someone reads. A runner that waited
// for the exit before reading would hang here.
TEST(ProcessRun, ReadsOutputLargerThanAPipeHolds) {
  // 50 shifted by 20 bits is 52,428,800 bytes, the 50 MiB that "bulk 50" is expected to write.
  constexpr std::size_t kSize = std::size_t{50} << 20;
  const ProcessOutcome got = RunChild({"out", "head", "bulk", "50", "err", "tail"});
  EXPECT_FALSE(got.err) << got.err.Text();
  const std::string head = "head\n", tail = "tail\n";
  // Fatal on purpose: the offsets used below are valid only if the size is exact.
  ASSERT_EQ(got.output.size(), head.size() + kSize + tail.size());
  EXPECT_EQ(got.output.substr(0, head.size()), head);
  EXPECT_EQ(got.output.substr(head.size() + kSize), tail);
  std::size_t firstBad = kSize;
  for (std::size_t i = 0; i < kSize; ++i) {
    // Byte i of the bulk is i modulo 251, which does not line up with blocks of a power of two.
    // Losing 4096 bytes, for example, shifts the pattern by 80 and shows at once. Without the
    // cast, values above 127 would compare as negative where char is signed.
    if (static_cast<unsigned char>(got.output[head.size() + i]) != i % 251) {
      firstBad = i;
      break;
    }
  }
  // The start value kSize means that no difference was found. One check after the loop gives one
  // failure and not millions.
  EXPECT_EQ(firstBad, kSize) << "the bulk output differs first at offset " << firstBad;
}

// The end of the output is not the end of the child. A runner that took the closed pipe for an
// exit would miss the status 4, which comes later.
TEST(ProcessRun, WaitsForAChildThatClosedItsOutput) {
  const ProcessOutcome got = RunChild({"out", "before", "closeout", "sleep", "300", "exit", "4"});
  EXPECT_EQ(got.err.Text(), "exit status 4");
  EXPECT_EQ(got.exitCode, 4);
  EXPECT_EQ(got.output, "before\n");
}

TEST(ProcessRun, DiscardsOutputWhenNotCaptured) {
  ProcessSpec spec;
  spec.program = kChild;
  // The child ends with 101 should a write fail, so 5 shows that its output
  // went somewhere that takes it.
  spec.args = {"out", "hidden", "err", "hidden", "bulk", "1", "exit", "5"};
  spec.captureOutput = false;
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_EQ(got.err.Text(), "exit status 5");
  EXPECT_EQ(got.exitCode, 5);
  EXPECT_EQ(got.output, "");
}

TEST(ProcessRun, ChildGetsEmptyInputAndOnePipeForItsOutput) {
  // This process's own input may well be /dev/null already; make it a pipe
  // for the run so an inherited input shows.
  int input[2];
  // Close-on-exec keeps the test's own pipe ends out of the child's descriptor list.
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  // The saved copy gets a number of 3 or more, clear of the standard streams, and is close-on-exec
  // for the same reason.
  const int savedInput = fcntl(0, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(input[0], 0), 0);
  close(input[0]);
  const ProcessOutcome got = RunChild({"stdio", "fds"});
  // The real input is put back before the first assertion on the result, so a failure cannot leave
  // the test process with the pipe as its input.
  dup2(savedInput, 0);
  close(savedInput);
  close(input[1]);
  ASSERT_FALSE(got.err) << got.err.Text();
  const std::vector<std::string> lines = Lines(got.output);
  ASSERT_EQ(lines.size(), 4u) << got.output;
  EXPECT_EQ(lines[0], "0 /dev/null");
  EXPECT_TRUE(lines[1].starts_with("1 pipe:")) << lines[1];
  // The text after the digit identifies the pipe. If it is equal for 1 and 2, both streams share
  // one pipe, which is what keeps their lines in order.
  EXPECT_EQ(lines[2], "2" + lines[1].substr(1));
  EXPECT_EQ(lines[3], ExpectedChildFds());
}

TEST(ProcessRun, ChildStartsWithDefaultSignals) {
  // What a library or the calling thread set up for itself must not reach the
  // child: an ignored SIGPIPE would stop it from ending at a closed pipe.
  struct sigaction ignore {
  }, oldPipe{};
  // An ignored signal stays ignored across exec, whereas a handler is reset to the default.
  // Ignoring is therefore the case the runner has to undo itself.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  // The mask of blocked signals is passed on through fork and exec too. With SIGTERM blocked, the
  // child could not be ended by it.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

  const ProcessOutcome got = RunChild({"signals"});

  // Restored before the checks, so the rest of the test program runs with its former signal
  // settings whatever the outcome.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, "SIGPIPE default\nblocked:\n");
}

TEST(ProcessRun, ConcurrentRunsKeepTheirOwnOutput) {
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 20;
  // Taken before any thread starts. Later the list could include descriptors that belong to runs
  // in progress.
  const std::string fds = ExpectedChildFds();
  // One list for each thread, created in full beforehand, so the threads never touch the same
  // element and need no lock.
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The two
    // references stay valid, as the threads are joined before the function returns.
    threads.emplace_back([t, &fds, &failures] {
      for (int r = 0; r < kRunsPerThread; ++r) {
        const std::string marker = "marker-" + std::to_string(t) + "-" + std::to_string(r);
        // The descriptor list shows a pipe of a neighbouring run inherited by
        // mistake; the sleep keeps runs overlapping.
        const ProcessOutcome got =
            RunChild({"out", marker, "fds", "sleep", "2", "err", marker, "exit", "7"});
        const std::string want = marker + "\n" + fds + "\n" + marker + "\n";
        // The marker is different for each of the 160 runs, so output that strays into a
        // neighbour's result is caught.
        if (got.output != want || got.err.Text() != "exit status 7" || got.exitCode != 7) {
          failures[t].push_back(marker + ": got [" + got.output + "] " + got.err.Text());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Failures are reported after the join, from the main thread, with the marker naming the thread
  // and the run.
  for (const auto& list : failures) {
    for (const std::string& f : list) ADD_FAILURE() << f;
  }
}

// Goes through success, failing exit, signal, bad directory, bad program and discarded output,
// since each may leave the runner by a different path. 200 rounds give each of the six at least 33
// turns, so even one descriptor lost in one of them adds up.
TEST(ProcessRun, LeavesNoDescriptorsOpen) {
  testutil::TempDir dir;
  const std::size_t before = OpenFds().size();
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
    // The result is ignored; here it matters just what the run leaves behind in this process.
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

TEST(ProcessLookPath, SearchesOnlyAbsolutePathEntriesInOrder) {
  testutil::TempDir root;
  // Planted in what relative and empty entries would name.
  testutil::MakeDirs(root / "pkg/bin");
  // The planted scripts print a different word from the real ones, so the output tells which file
  // was run.
  WriteFileMode(root / "pkg/tool", "#!/bin/sh\necho planted\n", 0755);
  WriteFileMode(root / "pkg/bin/tool", "#!/bin/sh\necho planted\n", 0755);
  // Not a program: a plain file and a directory of the same name.
  testutil::MakeDirs(root / "plain");
  WriteFileMode(root / "plain/tool", "#!/bin/sh\necho plain\n", 0644);
  testutil::MakeDirs(root / "dir/tool");
  testutil::MakeDirs(root / "first");
  WriteFileMode(root / "first/tool", "#!/bin/sh\necho first\n", 0755);
  ASSERT_EQ(symlink(kChild.c_str(), (root / "first/kvchild").c_str()), 0);
  testutil::MakeDirs(root / "second");
  WriteFileMode(root / "second/tool", "#!/bin/sh\necho second\n", 0755);

  // Makes "pkg" the current directory, so that ".", "bin" and empty PATH entries would lead to the
  // planted tools.
  CwdGuard cwd(root / "pkg");
  // Splits into an empty entry, ".", "bin", another empty entry and "./bin". By custom an empty
  // entry means the current directory; this search must pass over it.
  const std::string relative = ":.:bin::./bin";
  {
    // The search has to pass a missing directory, a file without the execute bit and a directory
    // called "tool" before it reaches "first". "second" holds a usable tool as well, so finding
    // "first" proves the order. The trailing slash after "first" must not be doubled in the
    // result.
    EnvGuard path("PATH", relative + ":" + (root / "missing") + ":" + (root / "plain") + ":" +
                              (root / "dir") + ":" + (root / "first") + "/:" + (root / "second"));
    auto found = ProcessRunner::Default().LookPath("tool");
    ASSERT_FALSE(found.err) << found.err.Text();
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
  const std::string notFound = "exec: \"tool\": executable file not found in $PATH";
  // A PATH with no absolute entry, an empty one and none at all must end alike, with no fallback
  // to the current directory or to a built-in list.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(relative), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    EnvGuard path("PATH", value);
    const std::string shown = value ? "[" + *value + "]" : "unset";
    EXPECT_EQ(ProcessRunner::Default().LookPath("tool").err.Text(), notFound) << shown;
    ProcessSpec spec;
    spec.program = "tool";
    // Run must use the same search as LookPath; otherwise the planted script could be started
    // although the lookup refuses it.
    const ProcessOutcome got = ProcessRunner::Default().Run(spec);
    EXPECT_EQ(got.err.Text(), notFound) << shown;
    EXPECT_EQ(got.output, "") << shown;
  }
}

TEST(ProcessLookPath, UsesAPathWithDirectoriesAsItStands) {
  testutil::TempDir dir;
  WriteFileMode(dir / "plain", "text\n", 0644);
  ASSERT_EQ(symlink(kChild.c_str(), (dir / "tool").c_str()), 0);
  // Needed for "./tool" and "./plain", which are relative to the current directory.
  CwdGuard cwd(dir.path());
  struct Case {
    std::string program;
    std::string want;     // when found
    std::string wantErr;  // otherwise
  };
  // A name with a slash is checked but not searched for, and comes back as given: "./tool" is not
  // made absolute. On failure the path is empty and the error says why, with a text for a
  // directory that differs from the one Run gives for it.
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

#endif  // _WIN32

// Values below 65536 are printed in decimal, larger ones in lower-case hexadecimal with "0x". The
// two middle rows sit on either side of that limit.
TEST(ProcessExitStatusText, DecimalThenHex) {
  EXPECT_EQ(platform::ExitStatusText(0), "exit status 0");
  EXPECT_EQ(platform::ExitStatusText(65535), "exit status 65535");
  EXPECT_EQ(platform::ExitStatusText(65536), "exit status 0x10000");
  EXPECT_EQ(platform::ExitStatusText(0xC0000005), "exit status 0xc0000005");
}

}  // namespace
