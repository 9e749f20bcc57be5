/*
 * Starts the loop thread only once manager_ is built, and joins it before any member is destroyed.
 */
#include "manager_loop.h"

namespace testutil {

ManagerLoop::ManagerLoop(usecase::watch::WatchUseCase& watch, ui::UI& window, platform::Env& env)
    : watch_(watch), window_(window), manager_(watch, window, env) {
  loop_ = std::thread([this] { manager_.loop(); });
}

ManagerLoop::~ManagerLoop() {
  window_.Listen()->Close();
  loop_.join();
  watch_.Stop({});
}

}  // namespace testutil
