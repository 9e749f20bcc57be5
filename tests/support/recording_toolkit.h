// A toolkit that builds nothing and records what the view model asks of it:
// dialogs, notifications, the splash and the GUI loop (which returns at once).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/toolkit.h"

namespace testutil {

class RecordingToolkit : public ui::Toolkit {
 public:
  struct Dialog {
    std::string kind;  // "error" or "info"
    std::string title, message;
    bool quitOnClose;
  };

  void BuildWindow(ui::UIApp& app) override;
  // Runs `work` on the calling thread.
  void RunWithSplash(const std::function<void()>& work) override;
  void RunLoop() override;
  void ShowError(const std::string& title, const std::string& message, bool quit) override;
  void ShowInfo(const std::string& title, const std::string& message) override;
  void Notify(const std::string& title, const std::string& content) override;
  void Quit() override;
  void SetClipboard(const std::string& text) override;
  // Records the path; fails it with `openFailure` when that is set.
  void OpenFile(const std::string& path,
                std::function<void(const std::string& failure)> failed) override;

  // Copies taken under the lock, for a test that reads while another thread
  // may still add.
  std::vector<Dialog> Dialogs();
  std::vector<std::pair<std::string, std::string>> Notifications();

  // What was recorded; `mu` guards the two lists while other threads add.
  std::mutex mu;
  int built = 0, loops = 0, quits = 0;
  bool splash = false;
  std::vector<Dialog> dialogs;
  std::vector<std::pair<std::string, std::string>> notifications;  // title, content
  std::vector<std::string> opened;                                 // OpenFile's paths
  std::string openFailure;
  std::string clipboard;  // guarded by mu
};

}  // namespace testutil
