// One synchronisation pass: a run of the package's own configurator with the
// run's settings in its environment, and the rewriting of its output, where
// the configurator's JSON lines become their message and validation findings
// while every other line passes through unchanged.
//
// SyncUseCase holds no state; Exec may run on several threads at once and
// occupies its caller for the whole configurator run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "event/event.h"
#include "platform/env.h"
#include "usecase/sync/live_output.h"
#include "usecase/sync/parse_output.h"

namespace usecase::sync {

// The argument and environment entries handed to the configurator.
inline constexpr const char kApplyCommand[] = "apply-lowcode";

class SyncUseCase {
 public:
  explicit SyncUseCase(platform::Env& env) : env_(env) {}

  // Runs `<Path>/node_modules/.bin/kv-configurator apply-lowcode` in the
  // process's working directory and gives its rewritten output (also after a
  // failure) and the run's error: none for exit code 0.
  struct Result {
    std::string output;
    common::Error err;
    // The findings of the same decoding (parse_output.h), masked as the
    // text is; never null once Exec has returned.
    std::shared_ptr<const std::vector<ValidationError>> findings;
    std::size_t findingsLeftOut = 0;
    bool reported = false;  // ParsedOutput::reported
  };
  Result Exec(const event::SyncEventParams& params) const;
  // The same; `control` lets another thread end the configurator's whole
  // process tree, and the run then fails as for a killed child.
  Result Exec(const event::SyncEventParams& params,
              std::shared_ptr<platform::ProcessControl> control) const;
  // The same; `live`, when set, is shown the output while the configurator
  // runs (live_output.h: masked, cut into lines, not rewritten), on this
  // thread.
  Result Exec(const event::SyncEventParams& params,
              std::shared_ptr<platform::ProcessControl> control, LiveOutput::Sink live) const;

  // The seven entries the configurator gets on top of the inherited
  // environment, in order.
  static std::vector<std::pair<std::string, std::string>> Environment(
      const event::SyncEventParams& params);

 private:
  platform::Env& env_;
};

}  // namespace usecase::sync
