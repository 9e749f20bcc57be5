// The process runner keeps its children under control, on both backends: it
// stops reading once the child has exited even when a background helper holds
// the output open, ends the whole tree on request or at a deadline, keeps a
// bounded part of a long output with a secret masked before the bounds cut,
// and gives standard output alone when asked.
// Real children (tests/fixtures/child.cpp, tests/windows/child.cpp) start real
// grandchildren that report their ids through pid files.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/mask.h"
#include "platform/process.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using platform::ProcessControl;
using platform::ProcessOutcome;
using platform::ProcessRunner;
using platform::ProcessSpec;

const std::string kChild = KV_TEST_CHILD;

// Long enough for a loaded 2-core machine (or Wine) to start a few processes;
// far below the 60 s the children here sleep when nothing ends them.
constexpr auto kPatience = 20s;

// What a child process leaves behind (a pid file, a process gone) can only
// be looked at.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
  return testutil::PollUntil(condition, limit);
}

std::optional<long> ReadPid(const std::string& file) {
  const std::optional<std::string> text = testutil::ReadFile(file);
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  return std::strtol(text->c_str(), nullptr, 10);
}

// True once the process has ended (a zombie waiting for its reaper counts).
bool Gone(long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  const std::optional<std::string> stat =
      testutil::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::size_t paren = stat->rfind(')');
  return paren == std::string::npos || paren + 2 >= stat->size() || (*stat)[paren + 2] == 'Z' ||
         (*stat)[paren + 2] == 'X';
#endif
}

void KillPid(long pid) {
#ifdef _WIN32
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 9);
    CloseHandle(h);
  }
#else
  kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// Kills, when the scope ends, the processes that wrote these pid files and
// still run, so a failed test leaves no sleeper behind. With `waitForFiles`
// (writers sure to write, which may still be starting) a file that has not
// shown yet is waited for.
class Reaper {
 public:
  Reaper(std::vector<std::string> pidFiles, bool waitForFiles)
      : pidFiles_(std::move(pidFiles)), waitForFiles_(waitForFiles) {}
  ~Reaper() { KillAll(waitForFiles_); }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  void KillAll(bool waitForFiles) {
    for (const std::string& f : pidFiles_) {
      std::optional<long> pid = ReadPid(f);
      if (!pid && waitForFiles) WaitFor([&] { return (pid = ReadPid(f)).has_value(); });
      if (pid && !Gone(*pid)) KillPid(*pid);
    }
  }

 private:
  std::vector<std::string> pidFiles_;
  bool waitForFiles_;
};

// Runs `spec` on a thread of its own. When Run has not returned within `limit`
// the test fails saying so, `reaper` kills what the run waits for, and nothing
// is returned once the run has ended.
std::optional<ProcessOutcome> RunWithin(const ProcessSpec& spec, Reaper& reaper,
                                        std::chrono::milliseconds limit = kPatience) {
  auto run = std::async(std::launch::async, [spec] { return ProcessRunner::Default().Run(spec); });
  if (run.wait_for(limit) == std::future_status::ready) return run.get();
  ADD_FAILURE() << "Run has not returned within " << limit.count() << " ms";
  reaper.KillAll(true);
  run.wait();
  return std::nullopt;
}

ProcessSpec Child(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = kChild;
  spec.args = std::move(args);
  return spec;
}

// The arguments that make the child start a grandchild running `actions`.
std::vector<std::string> Spawn(std::vector<std::string> actions) {
  std::vector<std::string> args = {"spawn", std::to_string(actions.size())};
  args.insert(args.end(), actions.begin(), actions.end());
  return args;
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The bytes of the child's "bulk MB" action.
std::string Bulk(std::size_t megabytes) {
  std::string bytes(megabytes << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// What the runner keeps of `whole`: all of it, or its head, the line saying
// how much was left out and its tail.
std::string Kept(const std::string& whole, std::size_t head = platform::kOutputHeadBytes,
                 std::size_t tail = platform::kOutputTailBytes) {
  if (whole.size() <= head + tail) return whole;
  const std::size_t left = whole.size() - head - tail;
  return whole.substr(0, head) + "\n[... " + std::to_string(left) +
         (left == 1 ? " byte" : " bytes") + " left out ...]\n" + whole.substr(whole.size() - tail);
}

// Nothing when the texts (long ones) are the same, else where they first
// differ and the bytes there.
std::string Difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  const std::size_t at =
      std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin())
          .first -
      got.begin();
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at) + ": got " +
         testing::PrintToString(got.substr(at, 24)) + ", want " +
         testing::PrintToString(want.substr(at, 24));
}

// What a run ended on request or at a deadline reports as its child's end.
#ifdef _WIN32
const std::string kKilledText = "exit status 1";
#else
const std::string kKilledText = "signal: killed";
#endif

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ProcessDrain, EndsWhenTheChildHasExitedThoughAGrandchildHoldsTheOutput) {
  // The grandchild keeps the child's output open for a minute; what the
  // child left in the pipe when it exited is read all the same.
  for (const bool separate : {false, true}) {
    testutil::TempDir dir;
    const std::string pidFile = dir / "grandchild.pid";
    Reaper reaper({pidFile}, true);
    ProcessSpec spec = Child(Concat({{"out", "before"},
                                     Spawn({"pidfile", pidFile, "sleep", "60000"}),
                                     {"bulk", "1", "err", "after", "exit", "3"}}));
    spec.separateStderr = separate;
    const std::optional<ProcessOutcome> got = RunWithin(spec, reaper);
    if (!got) continue;
    EXPECT_EQ(got->err.Text(), "exit status 3") << separate;
    EXPECT_EQ(got->exitCode, 3) << separate;
    const std::string want = "before\n" + Bulk(1) + "after\n";
    EXPECT_EQ(got->output.size(), want.size()) << separate;
    EXPECT_TRUE(got->output == want) << "the output differs; separate " << separate;
    if (separate) {
      EXPECT_TRUE(got->stdoutOnly == "before\n" + Bulk(1)) << "standard output alone differs";
    }
  }
}

TEST(ProcessDrain, StopsReadingAHelperThatNeverFallsSilent) {
  testutil::TempDir dir;
  const std::string pidFile = dir / "chatter.pid";
  Reaper reaper({pidFile}, true);
  const ProcessSpec spec = Child(
      Concat({Spawn({"pidfile", pidFile, "repeat", "20", "chatter"}), {"out", "child done"}}));
  const std::optional<ProcessOutcome> got = RunWithin(spec, reaper);
  if (!got) return;
  EXPECT_FALSE(got->err) << got->err.Text();
  EXPECT_NE(got->output.find("child done\n"), std::string::npos) << got->output;
}

TEST(ProcessKill, EndsTheWholeTreeFromAnotherThread) {
  testutil::TempDir dir;
  const std::string childPid = dir / "child.pid", grandchildPid = dir / "grandchild.pid";
  ProcessSpec spec = Child(Concat({{"pidfile", childPid, "out", "started"},
                                   Spawn({"pidfile", grandchildPid, "sleep", "60000"}),
                                   {"sleep", "60000"}}));
  spec.control = std::make_shared<ProcessControl>();
  auto run = std::async(std::launch::async, [spec] { return ProcessRunner::Default().Run(spec); });
  // Ends the sleepers before the run is waited for, whatever fails.
  Reaper reaper({grandchildPid, childPid}, false);
  ASSERT_TRUE(WaitFor([&] { return ReadPid(childPid) && ReadPid(grandchildPid); }))
      << "the child did not start its grandchild";
  spec.control->Kill();
  if (run.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "Run has not returned within " << kPatience.count() << " s of Kill";
    return;
  }
  const ProcessOutcome got = run.get();
  EXPECT_EQ(got.err.Text(), kKilledText);
  EXPECT_EQ(got.output, "started\n");
  const long grandchild = *ReadPid(grandchildPid);
  EXPECT_TRUE(WaitFor([&] { return Gone(grandchild); })) << "the grandchild still runs";
  // A kill after the run is over reaches nothing.
  spec.control->Kill();
  EXPECT_TRUE(spec.control->Killed());
}

TEST(ProcessKill, BeforeTheRunStartsTheChildNeverRuns) {
  testutil::TempDir dir;
  const std::string pidFile = dir / "child.pid";
  ProcessSpec spec = Child({"pidfile", pidFile, "out", "ran", "sleep", "60000"});
  spec.control = std::make_shared<ProcessControl>();
  spec.control->Kill();
  Reaper reaper({pidFile}, false);
  const std::optional<ProcessOutcome> got = RunWithin(spec, reaper);
  if (!got) return;
  EXPECT_EQ(got->err.Text(), kKilledText);
  EXPECT_EQ(got->output, "");
  EXPECT_FALSE(testutil::Exists(pidFile));
}

TEST(ProcessTimeout, EndsTheTreeAtTheDeadline) {
  struct Case {
    const char* name;
    bool capture;
    bool separate;
  };
  const Case cases[] = {
      {"output captured", true, false},
      {"standard output apart", true, true},
      {"output discarded", false, false},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    const std::string childPid = dir / "child.pid", grandchildPid = dir / "grandchild.pid";
    Reaper reaper({grandchildPid, childPid}, false);
    ProcessSpec spec = Child(Concat({{"pidfile", childPid, "out", "started"},
                                     Spawn({"pidfile", grandchildPid, "sleep", "60000"}),
                                     {"sleep", "60000"}}));
    spec.captureOutput = c.capture;
    spec.separateStderr = c.separate;
    spec.timeout = 300ms;
    const std::optional<ProcessOutcome> got = RunWithin(spec, reaper);
    if (!got) continue;
    EXPECT_EQ(got->err.Text(), "timed out after 0.3 s") << c.name;
    EXPECT_TRUE(got->err.Is(platform::ErrTimedOut())) << c.name;
    EXPECT_EQ(got->exitCode, -1) << c.name;
    // The child may be ended before it got to say anything.
    EXPECT_TRUE(got->output == "" || (c.capture && got->output == "started\n")) << got->output;
    // Both got as far as writing their ids unless the deadline came first.
    for (const std::string& f : {childPid, grandchildPid}) {
      if (const std::optional<long> pid = ReadPid(f)) {
        EXPECT_TRUE(WaitFor([&] { return Gone(*pid); })) << c.name << ": " << f << " still runs";
      }
    }
  }
}

TEST(ProcessTimeout, ChildThatFinishesInTimeIsUnaffected) {
  ProcessSpec spec = Child({"out", "quick", "err", "fine", "exit", "2"});
  spec.timeout = 60s;
  const ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_EQ(got.err.Text(), "exit status 2");
  EXPECT_FALSE(got.err.Is(platform::ErrTimedOut()));
  EXPECT_EQ(got.exitCode, 2);
  EXPECT_EQ(got.output, "quick\nfine\n");
}

TEST(ProcessTimeout, SaysHowLongInSeconds) {
  const std::pair<std::chrono::milliseconds, std::string> cases[] = {
      {300ms, "timed out after 0.3 s"},  {20s, "timed out after 20 s"},
      {1500ms, "timed out after 1.5 s"}, {1001ms, "timed out after 1.001 s"},
      {10min, "timed out after 600 s"},
  };
  for (const auto& [timeout, text] : cases) {
    const common::Error err = platform::TimedOut(timeout);
    EXPECT_EQ(err.Text(), text);
    EXPECT_TRUE(err.Is(platform::ErrTimedOut())) << text;
  }
}

TEST(ProcessOutputBound, KeepsTheHeadAndTheTailOfALongOutput) {
  constexpr std::size_t kHead = platform::kOutputHeadBytes, kTail = platform::kOutputTailBytes;
  static_assert(kHead == std::size_t{16} << 20 && kTail == std::size_t{1} << 20);
  const std::string bulk40 = Bulk(40);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string whole;  // everything the child writes
    bool separate;
  };
  const Case cases[] = {
      {"40 MiB",
       {"out", "first", "bulk", "40", "out", "last"},
       "first\n" + bulk40 + "last\n",
       false},
      {"40 MiB, standard output apart",
       {"out", "first", "bulk", "40", "err", "last"},
       "first\n" + bulk40 + "last\n",
       true},
      {"exactly what is kept", {"bulk", "17"}, Bulk(17), false},
      {"two bytes more", {"out", "x", "bulk", "17"}, "x\n" + Bulk(17), false},
  };
  for (const Case& c : cases) {
    ProcessSpec spec = Child(c.args);
    spec.separateStderr = c.separate;
    const ProcessOutcome got = ProcessRunner::Default().Run(spec);
    ASSERT_FALSE(got.err) << c.name << ": " << got.err.Text();
    const std::string want = Kept(c.whole);
    ASSERT_EQ(got.output.size(), want.size()) << c.name;
    EXPECT_TRUE(got.output.compare(0, kHead, want, 0, kHead) == 0) << c.name << ": the head";
    EXPECT_EQ(got.output.substr(std::min(kHead, got.output.size()), 40),
              want.substr(std::min(kHead, want.size()), 40))
        << c.name << ": the marker";
    if (c.separate) {
      // The two pipes are read side by side, so the error stream's last line
      // may come before the end of standard output still in its pipe; either
      // way it is in the tail, and the rest of the tail is what was written.
      std::string tail = got.output.substr(got.output.size() - kTail);
      const std::size_t at = tail.rfind("last\n");
      ASSERT_NE(at, std::string::npos) << c.name << ": the error stream's line is not in the tail";
      tail.erase(at, 5);
      EXPECT_TRUE(tail == want.substr(want.size() - kTail, kTail - 5)) << c.name << ": the tail";
    } else {
      EXPECT_TRUE(got.output == want) << c.name << ": the tail";
    }
    if (c.separate) {
      // Standard output alone is "first\n" and the 40 MiB.
      EXPECT_TRUE(got.stdoutOnly == Kept("first\n" + bulk40))
          << c.name << ": standard output alone";
    }
  }
}

TEST(ProcessOutputBound, CaptureKeepsHeadAndTailWhateverTheChunks) {
  // Small limits, so every way of wrapping the ring is met.
  constexpr std::size_t kHead = 5, kTail = 4;
  std::string text;
  for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + i % 26);
  for (std::size_t length = 0; length <= text.size(); ++length) {
    const std::string whole = text.substr(0, length);
    const std::string want = Kept(whole, kHead, kTail);
    for (std::size_t chunk = 1; chunk <= 11; ++chunk) {
      platform::CapturedOutput capture(kHead, kTail);
      for (std::size_t at = 0; at < length; at += chunk) {
        capture.Append(std::string_view(whole).substr(at, chunk));
      }
      EXPECT_EQ(capture.Take(), want) << "length " << length << ", chunks of " << chunk;
      EXPECT_EQ(capture.Take(), "") << "taken twice";
    }
  }
}

// A secret is masked as the bytes come, before the bounds leave any out: no
// half of it stays at the head's end or the tail's start, however the reads
// cut it, in the output of both streams, in standard output's own, and in
// what onOutput is handed.
TEST(ProcessMask, MasksTheSecretBeforeTheBoundsCut) {
  constexpr std::size_t kHead = 6, kTail = 6;
  struct Case {
    const char* name;
    std::string secret;
    std::string whole;  // what the child writes
    std::string want;   // what is kept of it
  };
  const Case cases[] = {
      {"across the head's end", "Hunter2!", "aaaaHunter2!bbbbbbbbbbcccccc",
       "aaaa**\n[... 16 bytes left out ...]\ncccccc"},
      {"across the tail's start", "Hunter2!", "aaaaaabbbbbbbbbbccHunter2!cc",
       "aaaaaa\n[... 16 bytes left out ...]\n****cc"},
      {"in what is left out", "Hunter2!", "aaaaaabHunter2!bcccccc",
       "aaaaaa\n[... 10 bytes left out ...]\ncccccc"},
      {"kept whole", "Hunter2!", "xHunter2!y", "x********y"},
      {"after a false start", "Hunter2!", "HunHunter2!", "Hun********"},
      // Held back until the output ends, then given out as it is.
      {"its start ends the output", "Hunter2!", "aaHunHunte", "aaHunHunte"},
      {"no secret", "", "aaaaHunter2!bbbbbbbbbbcccccc",
       "aaaaHu\n[... 16 bytes left out ...]\ncccccc"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk = 1; chunk <= c.whole.size(); ++chunk) {
      ProcessSpec spec;
      spec.separateStderr = true;
      spec.maskSecret = c.secret;
      std::string handed;
      spec.onOutput = [&handed](std::string_view piece) { handed.append(piece); };
      platform::RunOutput output(spec, kHead, kTail);
      for (std::size_t at = 0; at < c.whole.size(); at += chunk) {
        output.Add(std::string_view(c.whole).substr(at, chunk), true);
      }
      ProcessOutcome got;
      output.Finish(got);
      EXPECT_EQ(got.output, c.want) << c.name << ", reads of " << chunk;
      EXPECT_EQ(got.stdoutOnly, c.want) << c.name << ", reads of " << chunk;
      EXPECT_EQ(handed, common::MaskSecret(c.whole, c.secret)) << c.name << ", reads of " << chunk;
    }
  }
}

TEST(ProcessMask, StandardOutputApartIsMaskedAsItsOwnText) {
  // The password is cut across two reads of standard output with a read of
  // standard error between them.
  ProcessSpec spec;
  spec.separateStderr = true;
  spec.maskSecret = "Hunter2!";
  platform::RunOutput output(spec);
  output.Add("aHunt", true);
  output.Add("Hunter2! on stderr\n", false);
  output.Add("er2!b\n", true);
  ProcessOutcome got;
  output.Finish(got);
  EXPECT_EQ(got.stdoutOnly, "a********b\n");
  // Both streams in the order read, masked as one text.
  EXPECT_EQ(got.output, "aHunt******** on stderr\ner2!b\n");
}

TEST(ProcessMask, MasksTheSecretWhereTheRealBoundsCut) {
  // The child's bulk bytes repeat every 251 bytes, so a secret taken from
  // them at a cut is met there and every 251 bytes besides, many of those
  // across two reads.
  constexpr std::size_t kHead = platform::kOutputHeadBytes, kTail = platform::kOutputTailBytes;
  const std::string whole = Bulk(18);
  struct Case {
    const char* name;
    std::size_t at;  // where the secret is taken from
  };
  const Case cases[] = {
      {"across the head's end", kHead - 3},
      {"across the tail's start", whole.size() - kTail - 5},
  };
  for (const Case& c : cases) {
    ProcessSpec spec = Child({"bulk", "18"});
    spec.separateStderr = true;
    spec.maskSecret = whole.substr(c.at, 8);
    std::string handed;
    spec.onOutput = [&handed](std::string_view piece) { handed.append(piece); };
    const ProcessOutcome got = ProcessRunner::Default().Run(spec);
    ASSERT_FALSE(got.err) << c.name << ": " << got.err.Text();
    const std::string masked = common::MaskSecret(whole, spec.maskSecret);
    ASSERT_EQ(masked.substr(c.at, 8), "********") << c.name;
    EXPECT_EQ(Difference(got.output, Kept(masked)), "") << c.name;
    EXPECT_EQ(Difference(got.stdoutOnly.value_or(""), Kept(masked)), "") << c.name;
    EXPECT_EQ(Difference(handed, masked), "") << c.name << ": what onOutput was handed";
  }
}

TEST(ProcessStdout, KeepsStandardOutputApartForDecoding) {
  const std::vector<std::string> args = {"err", "npm warn Unknown project config \"foo\".",
                                         "out", "{\"a\":1}",
                                         "err", "npm warn again",
                                         "out", "tail"};
  ProcessSpec spec = Child(args);
  spec.separateStderr = true;
  ProcessOutcome got = ProcessRunner::Default().Run(spec);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.stdoutOnly, "{\"a\":1}\ntail\n");
  // Both streams stay in the output for error texts; lines written close
  // together on two pipes may be read in either order.
  const std::string both =
      "npm warn Unknown project config \"foo\".\n{\"a\":1}\nnpm warn again\ntail\n";
  EXPECT_EQ(SortedLines(got.output), SortedLines(both)) << got.output;

  // Without the choice, one pipe keeps the order and nothing is apart.
  spec.separateStderr = false;
  got = ProcessRunner::Default().Run(spec);
  EXPECT_EQ(got.output, both);
  EXPECT_FALSE(got.stdoutOnly.has_value());
}

TEST(ProcessStdout, ReadsBothStreamsWithoutBlockingOnEither) {
  // Each stream alone fills its pipe many times over while the other waits.
  testutil::TempDir dir;
  const std::string pidFile = dir / "child.pid";
  Reaper reaper({pidFile}, false);
  ProcessSpec spec =
      Child({"pidfile", pidFile, "errbulk", "3", "bulk", "3", "errbulk", "3", "out", "end"});
  spec.separateStderr = true;
  const std::optional<ProcessOutcome> got = RunWithin(spec, reaper);
  if (!got) return;
  EXPECT_FALSE(got->err) << got->err.Text();
  EXPECT_TRUE(got->stdoutOnly == Bulk(3) + "end\n") << "standard output alone differs";
  EXPECT_EQ(got->output.size(), 3 * Bulk(3).size() + 4);
}

#ifndef _WIN32
TEST(ProcessRun, ChildInheritsNothingBeyondItsStandardStreams) {
  // Descriptors another part of the process (a library, a sanitizer's
  // runtime) opened without close-on-exec.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const ProcessOutcome got = ProcessRunner::Default().Run(Child({"fds"}));
  close(leaked);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.output, "fds 0 1 2\n");
}
#endif

TEST(ProcessRun, ConcurrentRunsWithDeadlinesKeepTheirOwnStreams) {
  constexpr int kThreads = 6;
  constexpr int kRunsPerThread = 10;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRunsPerThread; ++r) {
        const std::string marker = "marker-" + std::to_string(t) + "-" + std::to_string(r);
        ProcessSpec spec = Child({"out", marker, "sleep", "2", "err", marker, "exit", "7"});
        spec.separateStderr = (t + r) % 2 == 0;
        spec.timeout = 10min;
        spec.control = std::make_shared<ProcessControl>();
        const ProcessOutcome got = ProcessRunner::Default().Run(spec);
        const std::string want = marker + "\n" + marker + "\n";
        const std::optional<std::string> wantOut =
            spec.separateStderr ? std::optional<std::string>(marker + "\n") : std::nullopt;
        if (got.output != want || got.stdoutOnly != wantOut || got.err.Text() != "exit status 7") {
          failures[t].push_back(marker + ": got [" + got.output + "] [" +
                                got.stdoutOnly.value_or("(none)") + "] " + got.err.Text());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const auto& list : failures) {
    for (const std::string& f : list) ADD_FAILURE() << f;
  }
}

}  // namespace
