// node and npm answered from a table instead of run: "program arg1 arg2..."
// is matched against the table's prefixes, and every other service is the
// wrapped environment's.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"

namespace testutil {

class ScriptedRunner : public platform::EnvWrapper {
 public:
  explicit ScriptedRunner(platform::Env& target = platform::Env::Default()) : EnvWrapper(target) {}

  // "/usr/bin/<program>", or not found when `program` is in `missing`.
  common::Result<std::string> LookPath(const std::string& program) override;
  // The answer of the first prefix (in alphabetical order) that the command
  // line starts with; "exit status 1" when none does.
  platform::ProcessOutcome Run(const platform::ProcessSpec& spec) override;

  // The answer to command lines starting with `prefix`: `output`, and the
  // error `err` with exit code 1 when given.
  void Answer(const std::string& prefix, std::string output, const char* err = nullptr);
  // A usable node 20 and npm 10 whose registry answers, with nothing
  // outdated and an update that succeeds.
  void Healthy();

  // Guards the rest while runs go on.
  std::mutex mu;
  std::set<std::string> missing;
  std::map<std::string, platform::ProcessOutcome> answers;
  // The command lines run, in order.
  std::vector<std::string> calls;
};

}  // namespace testutil
