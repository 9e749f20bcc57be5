// The changes to packages' dependencies under way in this process: npm install
// and npm update rewrite a package's node_modules. The tool lets them end
// before it leaves, since one cut short leaves a node_modules that the next
// start takes as installed. Safe to use from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace usecase::deps {

class DependencyChanges {
 public:
  // A change may begin (true; End must follow), or the tool is leaving and
  // it may not (false).
  bool Begin();
  void End();

  // From now on no change begins; returns once those under way have ended.
  void Leave();
  bool Leaving() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable ended_;
  int running_ = 0;
  bool leaving_ = false;
};

}  // namespace usecase::deps
