// Sets (or removes) an environment variable of this process for one scope,
// through the system's own calls so the child processes started meanwhile
// inherit it. On Windows names ignore letter case, so the old value is found
// under any spelling.
#pragma once

#include <optional>
#include <string>

namespace testutil {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testutil
