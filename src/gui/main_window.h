// The main window: widgets bound to the view model's observables, and
// controls that hand their input to the view model's handlers on the event
// thread. The window holds no logic of its own: what it captures on the GUI
// thread is only what a handler needs (the texts of the form's entries edited
// since the last "Отменить", the selected log entry or pass, the edited
// validation text). Running passes' durations are ticked on the GUI thread.
//
// Threads: built, shown and changed on the GUI thread only; the observables
// may change on any thread.
#pragma once

#include <QMainWindow>

#include "gui/event_thread.h"
#include "ui/ui_app.h"

namespace gui {

// The object names tests find the controls by.
namespace names {
inline constexpr char kWindow[] = "mainWindow";
inline constexpr char kBugReport[] = "bugReportButton";
inline constexpr char kStatus[] = "statusLabel";
inline constexpr char kEnable[] = "enableButton";
inline constexpr char kDisable[] = "disableButton";
inline constexpr char kValidationStatus[] = "validationStatusLabel";
inline constexpr char kPacketName[] = "packetNameLabel";
inline constexpr char kPacketVersion[] = "packetVersionLabel";
inline constexpr char kFactoryVersion[] = "factoryVersionLabel";
inline constexpr char kStudioVersion[] = "studioVersionLabel";
inline constexpr char kUpdateFactory[] = "updateFactoryButton";
inline constexpr char kTabs[] = "tabs";
inline constexpr char kPathEntry[] = "pathEntry";
inline constexpr char kEnvEntry[] = "envEntry";
inline constexpr char kRedisDsnEntry[] = "redisDsnEntry";
inline constexpr char kRedisMasterEntry[] = "redisMasterEntry";
inline constexpr char kRedisPasswordEntry[] = "redisPasswordEntry";
inline constexpr char kCancel[] = "cancelButton";
inline constexpr char kSubmit[] = "submitButton";
inline constexpr char kLogSplitter[] = "logSplitter";
inline constexpr char kLogList[] = "logList";
inline constexpr char kLogMessage[] = "logMessage";
inline constexpr char kValidationLog[] = "validationLog";
inline constexpr char kHistoryTab[] = "historyTab";
inline constexpr char kHistoryTable[] = "historyTable";
inline constexpr char kHistoryOutput[] = "historyOutput";
inline constexpr char kFindingsTab[] = "findingsTab";
inline constexpr char kFindingsFilter[] = "findingsFilter";
inline constexpr char kFindingsSearch[] = "findingsSearch";
inline constexpr char kFindingsTable[] = "findingsTable";
inline constexpr char kFindingsFixed[] = "findingsFixedButton";
inline constexpr char kFindingsFixedList[] = "findingsFixedList";
inline constexpr char kStatusBar[] = "passStatusBar";
inline constexpr char kPassStatus[] = "passStatusLabel";
inline constexpr char kApplyNow[] = "applyNowButton";
inline constexpr char kPause[] = "pauseButton";
}  // namespace names

class MainWindow : public QMainWindow {
 public:
  // Builds every widget, bound to `app`; handlers run on `events`. Both must
  // outlive the window. The window is not shown.
  MainWindow(ui::UIApp& app, EventThread& events);

 private:
  QWidget* statusPanel();
  QWidget* versionRow(common::Observable<std::string>& left, const char* leftName,
                      const char* leftRole, common::Observable<std::string>& right,
                      const char* rightName, const char* rightRole);
  QWidget* updateFactoryButton();
  QWidget* formTab();
  QWidget* logsTab();
  QWidget* validationTab();
  // The status bar: the passes' line, "Применить сейчас" (F5) and the pause,
  // and the view model's passing messages over the line.
  void passStatusBar();

  // How often the history's running durations are brought up to date.
  static constexpr int kTickMs = 250;
  // How long a passing message stays in the status bar.
  static constexpr int kStatusMessageMs = 10000;

  // Runs `handler` on the event thread, behind the input before it.
  template <typename Fn>
  void post(Fn handler) {
    events_.Post(std::move(handler));
  }

  ui::UIApp& app_;
  EventThread& events_;
};

}  // namespace gui
