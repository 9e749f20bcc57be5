// What every process runner promises (process.h), run against the system's
// own: fork and exec on POSIX, CreateProcessW on Windows (cross-built and run
// under Wine). The child is the portable test child, so each case is the same
// on both; what only one system has is tested beside its runner
// (process_test.cpp, tests/windows/process_win_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <climits>
#include <cstdlib>
#endif

#include "platform/process.h"
#include "scoped_env.h"
#include "test_util.h"

namespace {

using platform::ProcessOutcome;
using platform::ProcessRunner;
using platform::ProcessSpec;
using testutil::ScopedEnv;

const std::string kChild = KV_TEST_CHILD;

#ifdef _WIN32
constexpr char kExe[] = ".exe";
constexpr char kPathListSeparator = ';';
constexpr char kSearchPathName[] = "%PATH%";
// Every child and every MiB through a pipe cost many times more under Wine.
constexpr int kBulkMiB = 8;
constexpr int kQuickThreads = 4, kQuickRuns = 6;
constexpr std::chrono::seconds kStuck{240};
#else
constexpr char kExe[] = "";
constexpr char kPathListSeparator = ':';
constexpr char kSearchPathName[] = "$PATH";
// Far more than a pipe holds, within what the runner keeps of an output.
constexpr int kBulkMiB = 12;
constexpr int kQuickThreads = 4, kQuickRuns = 20;
constexpr std::chrono::seconds kStuck{90};
#endif

ProcessOutcome Start(const std::string& program, std::vector<std::string> args,
                     std::string workDir = "") {
  ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.workDir = std::move(workDir);
  return ProcessRunner::Default().Run(spec);
}

ProcessOutcome RunChild(std::vector<std::string> args) { return Start(kChild, std::move(args)); }

// `err` is `prefix` followed by the system's reason. The POSIX runner gives
// the C library's words, `posixReason`; Windows words its reasons its own way
// (and Wine its own), so there the reason only has to be there.
void ExpectSystemError(const std::string& err, const std::string& prefix,
                       const std::string& posixReason) {
#ifdef _WIN32
  (void)posixReason;
  EXPECT_TRUE(err.starts_with(prefix) && err.size() > prefix.size()) << err;
#else
  EXPECT_EQ(err, prefix + posixReason);
#endif
}

// The working directory as the child reports it.
std::string AsReported(const std::string& dir) {
#ifdef _WIN32
  return dir;
#else
  char buf[PATH_MAX];
  return realpath(dir.c_str(), buf) != nullptr ? buf : dir;
#endif
}

std::string NotFound(const std::string& program) {
  return "exec: \"" + program + "\": executable file not found in " + kSearchPathName;
}

TEST(ProcessContract, KeepsTheOrderOfOutputAndErrorLines) {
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

TEST(ProcessContract, ReportsExitStatusAndKeepsOutputBeforeIt) {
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
    EXPECT_EQ(static_cast<bool>(got.err), !c.wantErr.empty()) << c.code;
    EXPECT_EQ(got.exitCode, c.wantCode) << c.code;
    EXPECT_EQ(got.output, "before\nwarned\n") << c.code;
  }
}

TEST(ProcessContract, PassesArgumentsWithoutAShell) {
  // Each means something to a shell or to a command line's quoting rules.
  const std::vector<std::string> tricky = {
      "two words",         "\"quoted\"", "'single'",   "back\\slash", "trailing\\",
      "space and trail\\", "\\\\\"x",    "$HOME",      "*",           "",
      "Кириллица",         "a;b|c&&d",   "`id`",       "%PATH%",      "tab\there",
      "new\nline",         "-",          "--flag=x y", "^caret"};
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  const ProcessOutcome got = RunChild(args);
  EXPECT_FALSE(got.err) << got.err.Text();
  // The child sees the name it was started by.
  std::string want = "[" + kChild + "]\n[args]\n";
  for (const std::string& a : tricky) want += "[" + a + "]\n";
  EXPECT_EQ(got.output, want);
}

TEST(ProcessContract, ReadsOutputLargerThanAPipeHolds) {
  const std::size_t size = std::size_t{kBulkMiB} << 20;
  const ProcessOutcome got =
      RunChild({"out", "head", "bulk", std::to_string(kBulkMiB), "err", "tail"});
  EXPECT_FALSE(got.err) << got.err.Text();
  const std::string head = "head\n", tail = "tail\n";
  ASSERT_EQ(got.output.size(), head.size() + size + tail.size());
  EXPECT_EQ(got.output.substr(0, head.size()), head);
  EXPECT_EQ(got.output.substr(head.size() + size), tail);
  std::size_t firstBad = size;
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(got.output[head.size() + i]) != i % 251) {
      firstBad = i;
      break;
    }
  }
  EXPECT_EQ(firstBad, size) << "the bulk output differs first at offset " << firstBad;
}

TEST(ProcessContract, HandsOutputToTheObserverAsItIsRead) {
  // The child holds its second line back until the first has been seen, so
  // the observer must hear of it while the child runs, not at its end.
  testutil::TempDir dir;
  const std::string seen = dir / "seen";
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"out", "first", "waitfor", seen, "err", "second", "bulk", "1"};
  std::string observed;
  bool firstWhileRunning = false;
  const std::thread::id caller = std::this_thread::get_id();
  bool sameThread = true;
  spec.onOutput = [&](std::string_view piece) {
    sameThread = sameThread && std::this_thread::get_id() == caller;
    observed.append(piece);
    if (!firstWhileRunning && observed.find("first\n") != std::string::npos) {
      firstWhileRunning = true;
      testutil::WriteFile(seen, "");
    }
  };
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_TRUE(firstWhileRunning);
  EXPECT_TRUE(sameThread);
  // Both streams, in the order read, and all of it: the capture is the same.
  EXPECT_EQ(observed.size(), got.output.size());
  EXPECT_TRUE(observed == got.output) << "the observer saw other bytes than the capture";
  EXPECT_TRUE(got.output.starts_with("first\nsecond\n"));
}

TEST(ProcessContract, WaitsForAChildThatClosedItsOutput) {
  const ProcessOutcome got = RunChild({"out", "before", "closeout", "sleep", "300", "exit", "4"});
  EXPECT_EQ(got.err.Text(), "exit status 4");
  EXPECT_EQ(got.exitCode, 4);
  EXPECT_EQ(got.output, "before\n");
}

TEST(ProcessContract, DiscardsOutputWhenNotCaptured) {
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

TEST(ProcessContract, RunsInTheGivenWorkingDirectory) {
  testutil::TempDir dir;
  const ProcessOutcome got = Start(kChild, {"cwd"}, dir.path());
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, AsReported(dir.path()) + "\n");
}

TEST(ProcessContract, NamesAWorkingDirectoryItCannotEnter) {
  testutil::TempDir dir;
  const std::string file = dir / "file";
  testutil::WriteFile(file, "x");
  const std::string missing = dir / "missing";
  const std::string noProgram = dir / "no-program";
  struct Case {
    const char* name;
    std::string program;
    std::string workDir;
    std::string wantPrefix;   // then the system's reason
    std::string posixReason;  // empty: the whole text is wantPrefix
  };
  const Case cases[] = {
      {"missing directory", kChild, missing, "chdir " + missing + ": ",
       "no such file or directory"},
      {"a file", kChild, file, "chdir " + file + ": not a directory", ""},
      // The directory is entered first, so its problem is the one named.
      {"missing directory and program", noProgram, missing, "chdir " + missing + ": ",
       "no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessOutcome got = Start(c.program, {"out", "ran"}, c.workDir);
    if (c.posixReason.empty()) {
      EXPECT_EQ(got.err.Text(), c.wantPrefix);
    } else {
      ExpectSystemError(got.err.Text(), c.wantPrefix, c.posixReason);
    }
    EXPECT_EQ(got.exitCode, -1);
    EXPECT_EQ(got.output, "");
  }
  // A usable directory is not blamed for a program that cannot start.
  const ProcessOutcome got = Start(noProgram, {"out", "ran"}, dir.path());
#ifdef _WIN32
  EXPECT_TRUE(got.err);
  EXPECT_FALSE(got.err.Text().starts_with("chdir ")) << got.err.Text();
#else
  EXPECT_EQ(got.err.Text(), "fork/exec " + noProgram + ": no such file or directory");
#endif
  EXPECT_EQ(got.exitCode, -1);
  EXPECT_EQ(got.output, "");
}

TEST(ProcessContract, RefusesWhatCannotStart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string program;
    std::string wantPrefix;
    std::string posixReason;  // empty: the whole text is wantPrefix
  };
  const Case cases[] = {
      {"a name found nowhere on the search path",
       {},
       "kv-no-such-program-0f3a",
       NotFound("kv-no-such-program-0f3a"),
       ""},
      {"no name", {}, "", NotFound(""), ""},
      // A NUL byte would cut the text short at the system boundary.
      {"a NUL byte in an argument",
       {"out", std::string("cut\0short", 9)},
       kChild,
       "fork/exec " + kChild + ": ",
       "invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessOutcome got = Start(c.program, c.args);
    if (c.posixReason.empty()) {
      EXPECT_EQ(got.err.Text(), c.wantPrefix);
    } else {
      ExpectSystemError(got.err.Text(), c.wantPrefix, c.posixReason);
    }
    EXPECT_EQ(got.exitCode, -1);
    EXPECT_EQ(got.output, "");
  }
}

TEST(ProcessContract, ReplacesInheritedEnvironmentEntries) {
  ScopedEnv replaced("KV_PROC_A", "old");
  ScopedEnv longer("KV_PROC_A_LONGER", "keep-longer");
  ScopedEnv other("KV_PROC_KEEP", "kept");
  ScopedEnv absent("KV_PROC_EMPTY", std::nullopt);

  ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"envcount", "KV_PROC_A",    "env",      "KV_PROC_A",     "env", "KV_PROC_A_LONGER",
               "env",      "KV_PROC_KEEP", "envcount", "KV_PROC_EMPTY", "env", "KV_PROC_EMPTY",
               "envorder", "KV_PROC_"};
  spec.env = {{"KV_PROC_A", "new"}, {"KV_PROC_EMPTY", ""}, {"KV_PROC_LAST", "z=1"}};
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  // Each given entry exactly once, an empty value set rather than removed,
  // and the given entries after the inherited ones, in their order.
  EXPECT_EQ(got.output,
            "1\n"
            "KV_PROC_A=new\n"
            "KV_PROC_A_LONGER=keep-longer\n"
            "KV_PROC_KEEP=kept\n"
            "1\n"
            "KV_PROC_EMPTY=\n"
            "KV_PROC_A_LONGER=keep-longer\n"
            "KV_PROC_KEEP=kept\n"
            "KV_PROC_A=new\n"
            "KV_PROC_EMPTY=\n"
            "KV_PROC_LAST=z=1\n");
}

// A copy of the test child at `base` (with the system's extension for
// programs), and a file there that only looks like a program.
void InstallChild(const std::string& base) { testutil::CopyRegularFile(kChild, base + kExe); }
void InstallNonProgram(const std::string& base) {
  testutil::WriteFile(base + kExe, "not a program\n");
  testutil::SetMode(base + kExe, 0755);
}

TEST(ProcessContract, SearchesOnlyAbsolutePathEntriesInOrder) {
  testutil::TempDir root;
  // What relative and empty entries would name, seen from the current
  // directory: nothing there may run.
  testutil::MakeDirs(root / "pkg/bin");
  InstallNonProgram(root / "pkg/tool");
  InstallNonProgram(root / "pkg/bin/tool");
  testutil::MakeDirs(root / "first");
  InstallChild(root / "first/tool");
  // Later on the path: a search out of order would take it.
  testutil::MakeDirs(root / "second");
  InstallNonProgram(root / "second/tool");

  const std::string cwd = testutil::CurrentDir();
  testutil::ChangeDir(root / "pkg");
  const auto list = [](const std::vector<std::string>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += kPathListSeparator;
      out += entries[i];
    }
    return out;
  };
  const std::vector<std::string> relative = {".", "bin", "", "./bin"};
  {
    std::vector<std::string> entries = relative;
    entries.insert(entries.end(), {root / "missing", root / "first", root / "second"});
    ScopedEnv path("PATH", list(entries));
    auto found = ProcessRunner::Default().LookPath("tool");
    EXPECT_FALSE(found.err) << found.err.Text();
    EXPECT_EQ(found.value, root / ("first/tool" + std::string(kExe)));
    // Only the copy in first/ is a program that can print this.
    const ProcessOutcome got = Start("tool", {"out", "ran"});
    EXPECT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(got.output, "ran\n");
  }
  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"relative entries only", list(relative)},
      {"empty", std::string()},
      {"unset", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(ProcessRunner::Default().LookPath("tool").err.Text(), NotFound("tool"));
    const ProcessOutcome got = Start("tool", {"out", "ran"});
    EXPECT_EQ(got.err.Text(), NotFound("tool"));
    EXPECT_EQ(got.output, "");
  }
  testutil::ChangeDir(cwd);
}

// A child started for one run must not inherit the pipe of a run on another
// thread: that run would then wait for the wrong child to end. Children that
// live until the test releases them are started among quick runs, and no
// quick run may end only once they are released.
TEST(ProcessContract, ConcurrentRunsNeverWaitForAnotherRunsChild) {
  constexpr int kHolders = 3;
  constexpr int kTotal = kQuickThreads * kQuickRuns;
  testutil::TempDir dir;
  const std::string release = dir / "release";
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  bool released = false;
  std::vector<std::string> failures;

  std::vector<std::thread> holders;
  for (int h = 0; h < kHolders; ++h) {
    holders.emplace_back([&, h] {
      {
        // Spread over the quick runs.
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released || done >= h * kTotal / kHolders; });
        if (released) return;
      }
      const ProcessOutcome got = RunChild({"waitfor", release, "out", "held"});
      std::lock_guard lock(mu);
      if (got.output != "held\n" || got.err) {
        failures.push_back("holder: got [" + got.output + "] " + got.err.Text());
      }
    });
  }
  std::vector<std::thread> quick;
  for (int t = 0; t < kQuickThreads; ++t) {
    quick.emplace_back([&, t] {
      for (int r = 0; r < kQuickRuns; ++r) {
        const std::string marker = "m-" + std::to_string(t) + "-" + std::to_string(r);
        const ProcessOutcome got =
            RunChild({"out", marker, "sleep", "2", "err", marker, "exit", "7"});
        std::lock_guard lock(mu);
        if (released) failures.push_back(marker + ": ended only once the holders were released");
        if (got.output != marker + "\n" + marker + "\n" || got.err.Text() != "exit status 7") {
          failures.push_back(marker + ": got [" + got.output + "] " + got.err.Text());
        }
        ++done;
        cv.notify_all();
      }
    });
  }
  {
    std::unique_lock lock(mu);
    // Only a run that waits for a holder takes this long.
    if (!cv.wait_for(lock, kStuck, [&] { return done == kTotal; })) {
      failures.push_back("the quick runs did not end while the holders lived");
    }
    released = true;
    cv.notify_all();
  }
  testutil::WriteFile(release, "");
  for (std::thread& th : quick) th.join();
  for (std::thread& th : holders) th.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

TEST(ProcessExitStatusText, DecimalThenHex) {
  EXPECT_EQ(platform::ExitStatusText(0), "exit status 0");
  EXPECT_EQ(platform::ExitStatusText(65535), "exit status 65535");
  EXPECT_EQ(platform::ExitStatusText(65536), "exit status 0x10000");
  EXPECT_EQ(platform::ExitStatusText(0xC0000005), "exit status 0xc0000005");
}

}  // namespace
