#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/interrupt.h"
#include "platform/win32/system_error.h"

namespace platform {

namespace {

std::function<void()>* handler = nullptr;  // set once, before the control handler is
std::atomic<bool> handled{false};

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (!handled.exchange(true)) (*handler)();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

common::Error WatchForInterrupt(std::function<void()> onInterrupt) {
  handler = new std::function<void()>(std::move(onInterrupt));
  if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
    return common::Error::New("SetConsoleCtrlHandler: " + win32::SystemMessage(GetLastError()));
  }
  return {};
}

}  // namespace platform
