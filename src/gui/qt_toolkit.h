// QtToolkit is ui::Toolkit on Qt 6 Widgets: it builds the main window bound
// to the view model, owns the event thread that runs the view model's
// handlers, shows the splash, the dialogs, desktop notifications and the tray
// icon, and runs the GUI loop.
//
// The main window's widgets, and the tray icon with them, are made while the
// start-up probe runs (after the splash has painted), when RunWithSplash is
// used; else when the window is first needed. The tray icon is in the tray
// while RunLoop runs.
//
// Threads: construct, BuildWindow, RunWithSplash and RunLoop on the main
// (GUI) thread, after the QApplication exists. ShowError, ShowInfo, Notify, OpenFile and
// Quit may be called from any thread: they post to the GUI thread and return
// at once. Nothing here waits on the GUI thread or on the event thread.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "gui/event_thread.h"
#include "gui/notifier.h"
#include "ui/toolkit.h"

namespace gui {

class TrayIcon;

inline constexpr char kSplashName[] = "splash";
inline constexpr char kSplashText[] = "Проверка окружения…";
inline constexpr char kErrorDialogName[] = "errorDialog";
inline constexpr char kInfoDialogName[] = "infoDialog";

class QtToolkit : public ui::Toolkit {
 public:
  // Uses the running QApplication; `app`, when given, is kept alive as long
  // as the toolkit.
  explicit QtToolkit(std::unique_ptr<QApplication> app = nullptr);
  // Stops the event thread (see EventThread::Stop) and deletes the window.
  // The tool never gets here; tests do, once nothing can call the toolkit.
  ~QtToolkit() override;

  QtToolkit(const QtToolkit&) = delete;
  QtToolkit& operator=(const QtToolkit&) = delete;

  void BuildWindow(ui::UIApp& app) override;
  // Spins a local event loop until `work` has finished on a thread of its
  // own; the splash says that the environment is being checked.
  void RunWithSplash(const std::function<void()>& work) override;
  // Shows the window and runs QApplication::exec, unless the application was
  // asked to quit already (a Quit, or an error dialog closed, before the loop
  // ran), in which case it returns at once. Either way the tray is left
  // without the tool's icons.
  void RunLoop() override;
  void ShowError(const std::string& title, const std::string& message, bool quitOnClose) override;
  void ShowInfo(const std::string& title, const std::string& message) override;
  void Notify(const std::string& title, const std::string& content) override;
  // QDesktopServices on the GUI thread; a refusal is told as "Не удалось
  // открыть файл: PATH".
  void OpenFile(const std::string& path,
                std::function<void(const std::string& failure)> failed) override;
  void SetClipboard(const std::string& text) override;
  void Quit() override;

  // The main window (null before BuildWindow); made now if it was not yet.
  // GUI thread only.
  QMainWindow* window();
  // The tray icon and its menu (null before BuildWindow); made now, with the
  // window, if they were not yet. GUI thread only.
  TrayIcon* tray();
  // Where the window's handlers run.
  EventThread& events() { return events_; }

 private:
  // Runs `fn` on the GUI thread, later, unless the toolkit is gone by then.
  void post(std::function<void()> fn);
  // Makes the main window's widgets for the app BuildWindow named, once.
  void makeWindow();
  void showDialog(QMessageBox::Icon icon, const char* name, const std::string& title,
                  const std::string& message, bool quitOnClose);

  std::unique_ptr<QApplication> app_;
  // Receives every call posted to the GUI thread; deleted with the toolkit,
  // which drops the calls still queued.
  std::unique_ptr<QObject> context_;
  Notifier notifier_;
  EventThread events_;
  ui::UIApp* windowApp_ = nullptr;  // GUI thread only; set by BuildWindow
  QPointer<QMainWindow> window_;
  std::unique_ptr<TrayIcon> tray_;  // made with the window
  std::atomic<bool> quitRequested_{false};
  bool looping_ = false;  // GUI thread only: inside RunLoop's exec
};

}  // namespace gui
