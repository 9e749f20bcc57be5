// Child processes, run one way everywhere: no shell, standard input empty,
// standard output and standard error on one pipe so their order is kept (or
// each on a pipe of its own when the caller wants standard output alone as
// well), an optional working directory, entries added to the inherited
// environment, and an optional time limit. Each child starts in a process
// group (POSIX) or Job object (Windows) of its own, so the whole tree it
// starts can be ended at the deadline or on request from another thread.
//
// Run blocks its caller until the child has exited and its output has drained:
// a helper the child leaves running in the background may hold the output
// open for ever, so reading stops once nothing more has come for
// kOutputDrainGrace after the child's exit (kOutputDrainLimit at most).
// What a child writes is kept up to kOutputHeadBytes from the start and
// kOutputTailBytes from the end, with a line between them saying how much was
// left out, so a child that prints without end costs bounded memory; a secret
// to mask is masked before that, so the bounds count the masked bytes.
//
// Safe to call from many threads at once: every pipe is created close-on-exec
// and a child starts with nothing open beyond its three standard streams, so
// it never inherits another child's pipe and never holds back the end of its
// output.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/mask.h"
#include "common/result.h"

namespace platform {

// What is kept of one stream a child writes: its first and its last bytes.
inline constexpr std::size_t kOutputHeadBytes = std::size_t{16} << 20;
inline constexpr std::size_t kOutputTailBytes = std::size_t{1} << 20;

// After the child has exited, its output is read until nothing has come for
// the grace period, and for no longer than the limit in all: whatever the
// child left in the pipe is read, a background helper's later chatter is not
// waited for.
inline constexpr std::chrono::milliseconds kOutputDrainGrace{200};
inline constexpr std::chrono::milliseconds kOutputDrainLimit{2000};

// Ends a run's whole process tree on request from any thread. The caller makes
// one, hands it to Run in ProcessSpec::control and keeps a copy to call Kill
// on; one control serves one run.
class ProcessControl {
 public:
  // Ends the tree of the run (POSIX: SIGKILL to the child's process group;
  // Windows: the Job object terminated with exit code 1). Run then returns as
  // for a child killed that way. Before the run has started, Run starts
  // nothing and returns the same outcome; during its start, the child is
  // ended at once (on Windows before it has run at all); after the run has
  // returned, nothing happens. Never fails; a tree member that left the
  // group or job is out of reach.
  void Kill();
  // True once Kill has been called.
  bool Killed() const;

  // For the runners: `end` ends the running tree. Called with `end` right
  // away (and false returned) when Kill came first, else on Kill until Detach.
  // `end` runs under the control's lock, so Detach waits for one in progress.
  bool Attach(std::function<void()> end);
  // For the runners: the tree is no longer to be ended (its leader is about
  // to be reaped, after which its id may name another process).
  void Detach();

 private:
  mutable std::mutex mu_;
  bool killed_ = false;
  std::function<void()> end_;
};

struct ProcessSpec {
  // A bare name is looked up in the directories of the search path, absolute
  // ones only, so nothing in the current directory runs by accident; a name
  // with directories is used as it stands, a relative one from workDir when
  // that is set (on Windows both are completed with the PATHEXT extensions, in
  // order). On Windows an npm .cmd shim starts the node it names directly
  // (npm_shim.h); any other .cmd or .bat runs through cmd.exe, and a run whose
  // batch file path or argument holds & ^ ( ) ! % " or a line break is refused.
  std::string program;
  std::vector<std::string> args;  // the arguments after the program name
  // Added to the inherited environment; an inherited entry with the same name
  // (regardless of letter case on Windows) is left out, so the child sees each
  // of these exactly once, in this order, after the inherited ones. On Windows
  // NoDefaultCurrentDirectoryInExePath=1 comes last whatever is given or
  // inherited: cmd.exe, and any program that heeds it, then never starts a
  // program from the current directory by its bare name.
  std::vector<std::pair<std::string, std::string>> env;
  std::string workDir;        // empty: the process's own working directory
  bool captureOutput = true;  // false: the child's output is discarded
  // True: standard error gets a pipe of its own, so that standard output
  // alone lands in ProcessOutcome::stdoutOnly (for output that is decoded).
  // ProcessOutcome::output still holds both, in the order they were read:
  // writes to the two streams close together in time may then swap places.
  bool separateStderr = false;
  // Zero: no time limit. Else the whole tree is ended when the child has not
  // exited this long after its start, and Run fails with TimedOut's error.
  std::chrono::milliseconds timeout{0};
  // Optional: lets another thread end the tree (ProcessControl::Kill).
  std::shared_ptr<ProcessControl> control;
  // True: the child is bound to die with this process, however this one ends
  // (SIGKILL, a crash), so nothing it runs outlives a holder of the package's
  // lock. Linux: the child gets SIGKILL when the thread that called Run ends,
  // which Run outlasts, since it reads on that thread until the child exits;
  // a child whose parent is already gone when it starts ends at once. Its
  // tree below it is not bound. Ignored elsewhere: on Windows the child's Job
  // object has no kill-on-close, so there the child outlives a killed parent.
  bool dieWithParent = false;
  // Optional: a secret the child may print (the password it is handed).
  // Every occurrence of it in what the child writes is replaced by
  // common::kMaskedSecret as the bytes are read, before onOutput sees them
  // and before any are kept or left out, so no part of it reaches
  // ProcessOutcome::output or stdoutOnly wherever their bounds cut. Bytes
  // that could begin it wait for the next read (or the end of the output).
  std::string maskSecret;
  // Optional: handed every piece of output as it is read (both streams, in
  // the order read; with captureOutput only), masked with maskSecret, on the
  // thread that called Run, before the piece is captured. The capture is the
  // same with or without it. It must return soon: the child's pipe fills
  // while it runs.
  std::function<void(std::string_view)> onOutput;
};

struct ProcessOutcome {
  // Standard output and standard error together, in the order written; what
  // was captured before a failure stays here. Bounded as the header says.
  std::string output;
  // No error when the program started and exited with code 0. Otherwise
  // "exit status N" (N in decimal below 65536, "0x..." in lower-case hex from
  // there), "signal: <name>" for a child killed by a signal, TimedOut's error
  // when the deadline ended it, or a text saying that the program was not
  // found or could not be started.
  common::Error err;
  // The exit code when the child exited, else -1 (a timed-out run included).
  long long exitCode = -1;
  // With ProcessSpec::separateStderr, what the child wrote to standard output
  // alone (bounded the same way); else nothing, and a reader of standard
  // output falls back to `output`.
  std::optional<std::string> stdoutOnly{};
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // The full path of `program` as Run would start it, or an error saying it
  // was not found.
  virtual common::Result<std::string> LookPath(const std::string& program) = 0;

  // Starts the child and waits for it to exit and its output to drain.
  virtual ProcessOutcome Run(const ProcessSpec& spec) = 0;

  // The operating system's runner; lives for the whole process.
  static ProcessRunner& Default();
};

// The cause every timed-out run's error carries, tested with
// `err.Is(platform::ErrTimedOut())`.
const common::Error& ErrTimedOut();

// "timed out after N s" (N in seconds, with up to three decimals), with
// ErrTimedOut as its cause.
common::Error TimedOut(std::chrono::milliseconds timeout);

// One stream of a child's output as it is kept: the first `headBytes` bytes,
// the last `tailBytes` in a ring, and the count of those in between, which
// are dropped as they come. Not thread-safe: one reader fills it.
class CapturedOutput {
 public:
  explicit CapturedOutput(std::size_t headBytes = kOutputHeadBytes,
                          std::size_t tailBytes = kOutputTailBytes);

  void Append(std::string_view bytes);
  // The bytes kept, as one text: all of them when nothing was dropped, else
  // the head, "\n[... N bytes left out ...]\n" and the tail. Leaves the
  // capture empty.
  std::string Take();

 private:
  std::size_t headBytes_;
  std::size_t tailBytes_;
  std::string head_;
  std::string ring_;        // the tail once the head is full; sized on first use
  std::size_t ringAt_ = 0;  // where the oldest byte of a full ring is
  std::size_t ringUsed_ = 0;
  unsigned long long dropped_ = 0;
};

// A run's output as the runner reads it, the same on every backend: each
// piece masked with ProcessSpec::maskSecret, handed to ProcessSpec::onOutput
// and captured, in the output of both streams and, with separateStderr, in
// standard output's own. Refers to `spec`, which outlives it. Not
// thread-safe: one reader feeds it.
class RunOutput {
 public:
  explicit RunOutput(const ProcessSpec& spec, std::size_t headBytes = kOutputHeadBytes,
                     std::size_t tailBytes = kOutputTailBytes);

  // Bytes read from one stream; `fromStdout` when that is standard output
  // kept apart (separateStderr).
  void Add(std::string_view bytes, bool fromStdout);
  // The output has ended: what the masks held back is given out (to onOutput
  // as well), and what was kept goes to `outcome` (stdoutOnly with
  // captureOutput and separateStderr).
  void Finish(ProcessOutcome& outcome);

 private:
  void Give(std::string_view bytes);  // to onOutput and the output of both

  const ProcessSpec& spec_;
  // Only with a secret: without one the bytes go on as they were read.
  std::optional<common::MaskStream> maskBoth_, maskStdout_;
  CapturedOutput both_, stdout_;
};

// When a runner's reading loop acts, decided from the times it is handed (no
// clock inside). Before the child's exit the tree is ended once, at the run's
// time limit; after the exit, reading goes on until every pipe has ended,
// nothing has come for kOutputDrainGrace, or kOutputDrainLimit has passed
// since the exit. Not thread-safe: the reading thread owns it.
class WaitSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // `timeout` as in ProcessSpec (zero: no time limit), counted from `start`.
  WaitSchedule(Clock::time_point start, std::chrono::milliseconds timeout);

  // True the first time it is asked at or past the time limit while the
  // child runs: its tree is to be ended now. False ever after.
  bool TimeUp(Clock::time_point now);
  // How long the loop may wait from `now` for its pipes or the child's exit
  // before it must look again: whole milliseconds rounded up, so a wake-up
  // never comes a moment early and spins, zero once that time has passed.
  // Nothing: as long as it takes (no limit, or the tree already ended).
  std::optional<std::chrono::milliseconds> WaitFrom(Clock::time_point now) const;
  // Bytes came from a read that followed the look at the clock at `now`.
  void Data(Clock::time_point now);
  // The child's exit was seen after the look at the clock at `now`.
  void Exited(Clock::time_point now);
  // True when reading is over. `now` is the time taken before the pipes were
  // last read, so what was in them when the grace ran out is still read,
  // however late the reading thread got to run.
  bool Done(Clock::time_point now, bool pipesOpen) const;

  bool exited() const { return exited_; }
  // True once TimeUp has said so.
  bool timedOut() const { return timedOut_; }

 private:
  Clock::time_point deadline_;
  bool hasDeadline_;
  bool timedOut_ = false;
  bool exited_ = false;
  Clock::time_point exitAt_, lastData_;
};

// A started child as a runner's reading loop sees it: its output pipes, its
// exit and the end of its tree, over the backend's own calls. Used by one
// thread, the one that called Run.
class RunningChild {
 public:
  virtual ~RunningChild() = default;

  // Blocks until a pipe has bytes or has ended, the child has exited (looked
  // for only with `watchExit`), or `limit` has passed (nothing: no limit).
  // False when it was interrupted before it looked at anything, so the loop
  // takes its turn again. A wait the system refuses is weathered (a short
  // pause), not reported.
  virtual bool Await(std::optional<std::chrono::milliseconds> limit, bool watchExit) = 0;
  // Reads what the pipes hold now without blocking; true when bytes came. A
  // pipe whose writers have all gone, or whose read failed, is closed (the
  // backend keeps the first read error for the outcome).
  virtual bool ReadReady() = 0;
  // True once the child has exited; its id stays its own (not yet reaped).
  virtual bool HasExited() = 0;
  virtual bool PipesOpen() const = 0;
  // Ends the child's whole tree.
  virtual void EndTree() = 0;
};

// Reads `child` until it has exited and its output has drained, ending its
// tree at the time limit, as WaitSchedule decides; `now` is the clock.
// True when the time limit ended the tree.
bool ReadUntilDrained(
    RunningChild& child, std::chrono::milliseconds timeout,
    const std::function<WaitSchedule::Clock::time_point()>& now = WaitSchedule::Clock::now);

// True when a text of `spec` holds a NUL byte, which would cut it short at the
// system boundary; runners refuse such a spec.
bool HasNulByte(const ProcessSpec& spec);

// "exit status N" as the runner words it.
std::string ExitStatusText(unsigned long long code);

}  // namespace platform
