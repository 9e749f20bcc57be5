/*
 * One mutex guards count and flag, so a change is either counted before Leave starts waiting or
 * refused.
 */
#include "usecase/deps/dependency_changes.h"

namespace usecase::deps {

bool DependencyChanges::Begin() {
  std::lock_guard lock(mu_);
  if (leaving_) return false;
  ++running_;
  return true;
}

void DependencyChanges::End() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) ended_.notify_all();
}

void DependencyChanges::Leave() {
  std::unique_lock lock(mu_);
  leaving_ = true;
  // Waiting releases the mutex, which End needs to count down.
  ended_.wait(lock, [this] { return running_ == 0; });
}

bool DependencyChanges::Leaving() const {
  std::lock_guard lock(mu_);
  return leaving_;
}

}  // namespace usecase::deps
