/*
 * Answers program lookups and process runs from tables held in memory, under one mutex, so that
 * nothing is started; Run flattens a spec into one line, records it and looks for a matching
 * prefix.
 */
#include "scripted_runner.h"

#include <utility>

namespace testutil {

common::Result<std::string> ScriptedRunner::LookPath(const std::string& program) {
  std::lock_guard lock(mu);
  if (missing.count(program)) {
    return {{}, common::Error::New("exec: \"" + program + "\": not found")};
  }
  return {"/usr/bin/" + program, {}};
}

platform::ProcessOutcome ScriptedRunner::Run(const platform::ProcessSpec& spec) {
  std::string key = spec.program;
  for (const auto& a : spec.args) key += " " + a;
  std::lock_guard lock(mu);
  calls.push_back(key);
  // The map is sorted, so a short prefix comes before a longer one that extends it: "npm" would
  // answer ahead of "npm ping".
  for (const auto& [prefix, outcome] : answers) {
    if (key.rfind(prefix, 0) == 0) return outcome;
  }
  return {"", common::Error::New("exit status 1"), 1};
}

void ScriptedRunner::Answer(const std::string& prefix, std::string output, const char* err) {
  std::lock_guard lock(mu);
  answers[prefix] = {std::move(output), err ? common::Error::New(err) : common::Error(),
                     err ? 1 : 0};
}

void ScriptedRunner::Healthy() {
  Answer("node --version", "v20.11.1\n");
  Answer("npm --version", "10.2.4\n");
  Answer("npm ping", "");
  Answer("npm outdated", "{}");
  Answer("npm update", "");
}

}  // namespace testutil
