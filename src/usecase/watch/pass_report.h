// What the watch loop tells about each pass besides its records: why it ran,
// when it began, its output while it runs, how long it took and how it ended,
// and the pause with the changes it holds back. The records and their order
// are the same with a listener and without.
//
// Threads: a listener is called from the run's threads (a pass's own, the
// event reader, the caller of ApplyNow, SetPaused and Stop), never with the
// use case's lock held, so two calls may overtake each other: every call
// carries what its receiver needs to put it in order (a pass's id, with the
// pass's whole start in its end; a sequence number on the pause). A listener
// returns soon and never calls back into the use case.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "usecase/sync/parse_output.h"

namespace usecase::watch {

enum class PassCause {
  kFirst,       // the first pass of a run
  kChange,      // a change of the watched files
  kManual,      // "apply now"
  kAfterPause,  // the end of a pause that held changes back
};

struct PassReason {
  PassCause cause = PassCause::kFirst;
  // kChange and kAfterPause: the first change's entry, relative to the
  // package directory, with forward slashes; and how many more changes came
  // with it.
  std::string firstPath;
  std::int64_t further = 0;

  friend bool operator==(const PassReason&, const PassReason&) = default;
};

struct PassStart {
  std::uint64_t id = 0;  // grows with every pass of the use case, across runs
  PassReason reason;
  std::chrono::system_clock::time_point startedAt;  // the Env's wall clock
  std::chrono::steady_clock::time_point startedSteady;
  // The run's package directory, absolute: what the pass's findings name
  // their files relative to, whatever the settings say later.
  std::string packageRoot{};
};

enum class PassOutcome {
  kDone,       // the configurator exited 0
  kFailed,     // it failed (output and error set)
  kAbandoned,  // its run was stopped before it ended; what it gives is dropped
};

struct PassEnd {
  PassStart start;
  PassOutcome outcome = PassOutcome::kDone;
  std::chrono::steady_clock::duration duration{};  // until the end, or the stop
  std::string output;                              // the rewritten output (kDone, kFailed)
  common::Error err;                               // the run error (kFailed)
  // The output's findings, from the decoding that wrote it (kDone, kFailed;
  // null otherwise), and how many of them its bound left out.
  std::shared_ptr<const std::vector<sync::ValidationError>> findings;
  std::size_t findingsLeftOut = 0;
  // The output held a validation report (sync::ParsedOutput::reported): a
  // failed pass without one says nothing of the package's findings.
  bool reported = false;
};

class PassListener {
 public:
  virtual ~PassListener() = default;
  // A pass begins (just before its "sync-start-sync").
  virtual void PassStarted(const PassStart& start) = 0;
  // What a running pass printed: the complete lines since the last call, as
  // printed (masked, not rewritten: a view rewrites only what it shows, with
  // usecase/sync/live_output.h), and its incomplete last line.
  virtual void PassOutput(std::uint64_t id, std::string_view lines, std::string_view partial) = 0;
  // Once per started pass: it ended (just after its record joined the run's
  // queue, so whatever shows the end finds the record in the log too), or its
  // run was stopped while it ran (then at the stop, outcome kAbandoned).
  virtual void PassEnded(const PassEnd& end) = 0;
  // Once per abandoned pass, after its PassEnded: its configurator has really
  // ended (or never started), so nothing of it applies any more. Until then
  // a stopped run's configurator may still be applying.
  virtual void AbandonedPassExited(std::uint64_t id) { (void)id; }
  // The current run's pause: on or off, and the changed entries it holds
  // back (every entry the watcher's cycles saw change, not the cycles). `seq`
  // grows with every call; a call older than one already seen is stale.
  virtual void PauseChanged(std::uint64_t seq, bool paused, std::int64_t pending) = 0;
};

}  // namespace usecase::watch
