#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/interrupt.h"

namespace platform {

common::Error WatchForInterrupt(std::function<void()> onInterrupt) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return common::Error::New(std::string("pthread_sigmask: ") + std::strerror(rc));
  }
  // Never joined: it waits for as long as the process lives.
  std::thread([set, onInterrupt = std::move(onInterrupt)] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    onInterrupt();
    // Later interrupts are taken and dropped: the first one is being handled.
    for (;;) sigwait(&set, &signal);
  }).detach();
  return {};
}

}  // namespace platform
