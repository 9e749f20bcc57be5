// Toolkit is everything the window needs from the GUI toolkit: building the
// widgets bound to the view model, the splash while the start-up probe runs,
// the GUI loop, dialogs, desktop notifications and quitting. gui/ implements
// it with Qt; tests use a recording one.
//
// Every method may be called from any thread unless it says otherwise, and
// none of them waits for the GUI thread or the event thread.
#pragma once

#include <functional>
#include <string>

namespace ui {

class UIApp;

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // The main window: widgets bound to `app`'s observables and wired to its
  // handlers. Called once, on the main thread, by UIApp::init; the window is
  // not shown yet. The toolkit may make the widgets later (while the
  // start-up probe runs, say), but before the window shows or a dialog opens
  // over it.
  virtual void BuildWindow(UIApp& app) = 0;

  // Runs `work` off the GUI thread while a small splash says that the
  // environment is being checked; returns on the main thread once `work` has
  // finished. Closing the splash does not quit the application.
  virtual void RunWithSplash(const std::function<void()>& work) = 0;

  // Shows the main window and runs the GUI loop on the main thread until the
  // application quits.
  virtual void RunLoop() = 0;

  // An error dialog over the main window: `title`, `message`, the error icon
  // and one "OK" button. When `quitOnClose`, closing it quits the
  // application (also when it was opened before the GUI loop started).
  virtual void ShowError(const std::string& title, const std::string& message,
                         bool quitOnClose) = 0;

  // An information dialog over the main window: `title`, `message`, the
  // information icon and one "OK" button.
  virtual void ShowInfo(const std::string& title, const std::string& message) = 0;

  // A desktop notification. Never delays the caller, also when no
  // notification service answers.
  virtual void Notify(const std::string& title, const std::string& content) = 0;

  // Opens `path` (absolute) in the desktop's default application for it.
  // Returns at once; should the desktop refuse it, `failed` is called, from
  // any thread, with the text to show.
  virtual void OpenFile(const std::string& path,
                        std::function<void(const std::string& failure)> failed) = 0;

  // Puts `text` on the clipboard.
  virtual void SetClipboard(const std::string& text) = 0;

  // Ends the GUI loop; RunLoop returns.
  virtual void Quit() = 0;
};

}  // namespace ui
