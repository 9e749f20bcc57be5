/*
 * Turns each toolkit call into a count, a flag or a stored value for a test to read back. Dialogs
 * of both kinds share one list, so their order relative to each other is kept.
 */
#include "recording_toolkit.h"

namespace testutil {

void RecordingToolkit::BuildWindow(ui::UIApp&) { ++built; }

void RecordingToolkit::RunWithSplash(const std::function<void()>& work) {
  splash = true;
  work();
}

void RecordingToolkit::RunLoop() { ++loops; }

void RecordingToolkit::ShowError(const std::string& title, const std::string& message, bool quit) {
  std::lock_guard lock(mu);
  dialogs.push_back({"error", title, message, quit});
}

void RecordingToolkit::ShowInfo(const std::string& title, const std::string& message) {
  std::lock_guard lock(mu);
  // ShowInfo has no quit argument, so the entry stores false.
  dialogs.push_back({"info", title, message, false});
}

void RecordingToolkit::Notify(const std::string& title, const std::string& content) {
  std::lock_guard lock(mu);
  notifications.emplace_back(title, content);
}

void RecordingToolkit::Quit() { ++quits; }

std::vector<RecordingToolkit::Dialog> RecordingToolkit::Dialogs() {
  std::lock_guard lock(mu);
  return dialogs;
}

std::vector<std::pair<std::string, std::string>> RecordingToolkit::Notifications() {
  std::lock_guard lock(mu);
  return notifications;
}

void RecordingToolkit::OpenFile(const std::string& path,
                                std::function<void(const std::string& failure)> failed) {
  std::string failure;
  {
    std::lock_guard lock(mu);
    opened.push_back(path);
    failure = openFailure;
  }
  // Called after the lock is released: mu is not recursive, and a handler that shows an error
  // dialog from here would take it again in ShowError.
  if (!failure.empty() && failed) failed(failure);
}

void RecordingToolkit::SetClipboard(const std::string& text) {
  std::lock_guard lock(mu);
  clipboard = text;
}

}  // namespace testutil
