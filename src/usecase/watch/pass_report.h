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
};

class PassListener {
 public:
  virtual ~PassListener() = default;
  // A pass begins (just before its "sync-start-sync").
  virtual void PassStarted(const PassStart& start) = 0;
  // What a running pass printed: the rewritten complete lines since the last
  // call and its incomplete last line (usecase/sync/live_output.h).
  virtual void PassOutput(std::uint64_t id, std::string_view done, std::string_view partial) = 0;
  // Once per started pass: it ended (just before its record), or its run was
  // stopped while it ran (then at the stop).
  virtual void PassEnded(const PassEnd& end) = 0;
  // The current run's pause: on or off, and the changes it holds back. `seq`
  // grows with every call; a call older than one already seen is stale.
  virtual void PauseChanged(std::uint64_t seq, bool paused, std::int64_t pending) = 0;
};

}  // namespace usecase::watch
