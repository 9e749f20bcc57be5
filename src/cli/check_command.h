// `kv-workspace check`: one configurator pass run as the window runs it, its
// findings placed in their files, a report in the chosen format and an exit
// status, for terminals and CI. The steps, each ending the check with one
// line on the error stream when it fails:
//
//   1. the settings, looked up as the window looks them up and overridden by
//      the flags for this run; nothing is written (no settings file, no
//      temporary copy, no credential). The password comes from
//      KV_REDIS_PASSWORD when that is set, else from what the credential
//      store keeps for the effective server;
//   2. the start-up probe, refused as the window's gate refuses it;
//   3. the package check, with npm install when node_modules is missing (a
//      line says so first; npm's output goes to the error stream), or a
//      refusal with --no-install;
//   4. one configurator pass;
//   5. the report: to `out`, or to --output's file (written atomically) with
//      the text summary on `out`.
//
// Exit status: kCheckClean when the pass ran and found no errors (warnings
// allowed), kCheckFindings when it found errors (or warnings with
// --warnings-as-errors), kCheckNotRun when it could not run or the
// configurator failed, kCheckInterrupted after CheckInterrupt::Trigger.
//
// RunCheck occupies its caller until the pass and its children have ended;
// only CheckInterrupt::Trigger may be called from another thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"

namespace cli {

inline constexpr int kCheckClean = 0;
inline constexpr int kCheckFindings = 1;
inline constexpr int kCheckNotRun = 2;
inline constexpr int kCheckInterrupted = 130;

// Where the password comes from in CI: a variable, never a flag, which every
// process list would show.
inline constexpr const char kPasswordVariable[] = "KV_REDIS_PASSWORD";
// Set (to anything): no colours, whatever the terminal.
inline constexpr const char kNoColorVariable[] = "NO_COLOR";
// Printed when Ctrl+C ended the check.
inline constexpr const char kInterruptedText[] = "прервано";

// What the command line asked; a setting is overridden only when given.
struct CheckOptions {
  std::optional<std::string> path;
  std::optional<std::string> env;
  std::optional<std::string> redisDsn;
  std::optional<std::string> redisMaster;
  std::string format = "text";
  std::optional<std::string> output;
  bool warningsAsErrors = false;
  bool noInstall = false;
};

// What the check runs against; tests point it at their own directories.
struct CheckContext {
  platform::Env* env = nullptr;
  std::string workDir;  // absolute: where the settings are looked up and paths start
  std::string defaultRedisDsn;
  std::string defaultRedisPassword;
  std::string registryURL;
};

// The check's context in this process: the system's Env, the captured working
// directory, the build's defaults and registry.
CheckContext ProcessCheckContext();

// Ends a check's children from another thread: the one running now, and any
// the check would start later, which then never start.
class CheckInterrupt {
 public:
  // Thread-safe; the first call counts, later ones change nothing.
  void Trigger();
  bool Triggered() const;

  // For the check: `control` is ended by Trigger, at once when that came
  // first; Release when its run has returned.
  void Hold(const std::shared_ptr<platform::ProcessControl>& control);
  void Release(const std::shared_ptr<platform::ProcessControl>& control);

 private:
  mutable std::mutex mu_;
  bool triggered_ = false;
  std::vector<std::shared_ptr<platform::ProcessControl>> running_;
};

// Runs the check; `interrupt`, when given, may end it from another thread.
// Returns the exit status.
int RunCheck(const CheckContext& context, const CheckOptions& options, std::ostream& out,
             std::ostream& err, CheckInterrupt* interrupt = nullptr);

}  // namespace cli
