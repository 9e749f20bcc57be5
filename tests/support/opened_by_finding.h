// What OpenFindingUseCase hands out, for its tests: the files given to the
// default application and the texts reported, from whichever thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "usecase/findings/open_finding_usecase.h"

namespace testutil {

class Seen {
 public:
  // Records the file; answers with `failure` when one is given.
  usecase::findings::OpenFindingUseCase::OpenDefault Default(std::string failure = "") {
    return
        [this, failure](const std::string& file, std::function<void(const std::string&)> failed) {
          {
            std::lock_guard lock(mu_);
            opened_.push_back(file);
          }
          if (!failure.empty()) failed(failure);
        };
  }
  usecase::findings::OpenFindingUseCase::Report Report() {
    return [this](const std::string& text) {
      std::lock_guard lock(mu_);
      reports_.push_back(text);
      changed_.notify_all();
    };
  }
  bool WaitForReport() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !reports_.empty(); });
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::string> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
  std::vector<std::string> reports_;
};

}  // namespace testutil
