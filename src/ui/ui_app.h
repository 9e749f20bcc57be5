// UIApp is the window's view model, free of any GUI toolkit: it holds the
// observable values the widgets show (status, buttons, package rows, log
// list, validation text, form contents) and the handlers of every control,
// and drives the real toolkit only through Toolkit.
//
// Threads: the handlers (on*) run on the toolkit's serial event thread, one
// at a time; they may block (npm, the bug report). Apply is called from that
// thread and from the UI manager's result consumers at the same time.
// Observables are safe from any thread; the status text and its two buttons
// change as one value, the log list's cut-and-prepend is one step, and each
// write of the package information is one step against readers of the state.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/observable.h"
#include "config/sync_config_provider.h"
#include "platform/env.h"
#include "state/app_state.h"
#include "ui/findings.h"
#include "ui/form_edits.h"
#include "ui/pass_history.h"
#include "ui/status_view.h"
#include "ui/sync_state.h"
#include "ui/toolkit.h"
#include "ui/tray_view.h"
#include "ui/ui.h"
#include "usecase/bugreport/bug_report_usecase.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/findings/open_finding_usecase.h"
#include "usecase/watch/watch_usecase.h"

namespace ui {

class UIApp : public UI {
 public:
  // `env`'s clock stamps the log entries.
  UIApp(config::SyncConfigProvider& syncConfigProvider, usecase::deps::DepsUseCase& depsUseCase,
        usecase::bugreport::BugReportUseCase& bugReportUseCase, Toolkit& toolkit,
        platform::Env& env);

  // Makes the request queue, the state and the observables, and has the
  // toolkit build the window (not shown yet). Called once, on the main thread.
  void init();

  // UI
  void Apply(UIUpdate update) override;
  std::shared_ptr<EventQueue> Listen() override;
  // The start-up gate (probe, then the main window or an error dialog whose
  // closing quits), then the GUI loop until the application quits.
  void Run() override;
  // The probe Run waits for, when it was started before the toolkit was made
  // (its children then overlap the toolkit's start-up); without one, Run
  // starts it.
  void UseProbe(std::future<usecase::deps::DepsUseCase::Info> probe);
  // The watch loop that "Применить сейчас" and "Пауза" act on, and whose
  // passes the history and the findings hear of; `watch` must outlive the
  // app. Without it both buttons do nothing.
  void UsePasses(usecase::watch::WatchUseCase& watch);
  // What opens a finding's file on Enter or a double click in the tab
  // "Находки"; it must outlive the app. Without it they do nothing. Set
  // before the loop.
  void UseFindingOpener(usecase::findings::OpenFindingUseCase& opener);
  void Quit();

  // A copy of the state: the status texts as shown, the version and the last
  // package information, read as one step.
  state::AppState appState() const;
  std::string title() const;

  // What the widgets show. Bound by gui/, read by tests.
  common::Observable<StatusView> status;
  common::Observable<std::string> validationStatus;  // the line under the status row
  common::Observable<std::string> usedPacketName;
  common::Observable<std::string> usedPacketVersion;
  common::Observable<std::string> usedFactoryVersion;
  common::Observable<std::string> usedStudioVersion;
  common::Observable<ButtonState> updateFactoryBtn;
  common::Observable<std::string> validationLog;  // the validation tab; the widget writes back
  common::Observable<logs::UILogList> logs;       // newest first, at most 31
  common::Observable<std::string> logMessage;     // the message area beside the list
  // The form's entries: set when the window is built and by "Отменить";
  // typing does not write here.
  common::Observable<config::SyncConfiguration> formValues;
  // The passes of this session (the tab "История", the status bar's line).
  PassHistory history;
  common::Observable<PassButtons> passButtons;
  common::Observable<TrayView> tray;
  // The last completed pass's findings (the tab "Находки").
  Findings findings;
  // A passing message for the status bar (opening a finding's file); every
  // value set is shown anew, also the same text again.
  common::Observable<std::string> statusMessage;

  // Handlers of the controls, run on the event thread.
  void onEnableTapped();
  void onDisableTapped();
  void onBugReportTapped();
  void onFormCancel();
  void onFormSubmit(const config::SyncConfiguration& typed);
  // onFormSubmit with the entries left alone taken from formValues.
  void onFormSubmitEdits(const FormEdits& edits);
  // The entry the user selected, captured on the GUI thread when selected.
  void onLogSelected(const logs::UILog& entry);
  void onLogUnselected();
  void onUpdateFactoryTapped();
  void onValidationLogEdited(const std::string& text);
  void onApplyNowTapped();
  void onPauseTapped();
  // The tray menu's "Включить"/"Выключить": what the window's button shown
  // now would do.
  void onTrayToggleTapped();
  void onHistorySelected(std::uint64_t passId);
  void onFindingsFilterChosen(FindingsFilter filter);
  void onFindingsSearched(const std::string& text);
  // A click on a column's header: that column (-1: output order again).
  void onFindingsSorted(int column, bool descending);
  // Enter or a double click on a finding's row, captured on the GUI thread
  // with the package directory of its pass (FindingsTable::packageRoot): its
  // file there is opened, and what the opener says goes to statusMessage.
  void onFindingActivated(const usecase::sync::ValidationError& finding,
                          const std::string& packageRoot);
  // Ctrl+C on the findings: `rows` of `table` as lines on the clipboard, each
  // with the line and column its finding points at where the opener finds
  // them (Findings::Copy: the files are read on a thread of the findings').
  void onFindingsCopy(std::shared_ptr<const FindingsTable> table,
                      const std::vector<std::uint32_t>& rows);
  // Copies of more rows than this name no line and column.
  static constexpr std::size_t kLocatedCopyRows = 1000;

  // The log list holds more than this many entries only until the next
  // addition, which keeps the newest kLogKeep.
  static constexpr std::size_t kLogLimit = 30;
  static constexpr std::size_t kLogKeep = 15;

 private:
  // Tests drive the steps below directly; nothing else of the tool may.
  friend class UIAppTestAccess;

  // The steps the handlers and Apply are made of.
  void changeState(SyncState state);
  // A log entry stamped with the local time of the Env's clock (kind, title,
  // then message).
  logs::UILog newLog(const logs::UILogType& type, const std::string& title,
                     const std::string& message) const;
  void addLog(const logs::UILog& entry);
  void setValidationStatus(const ValidationStatus& status);
  void updateDepsInfo();
  void errDialog(const common::Error& err);
  void bugReport();

  std::future<usecase::deps::DepsUseCase::Info> earlyProbe_;  // taken by Run

  void initWindow();
  void initStatusMap();
  void initPacketInfoMap();
  void initDepsInfoMap();
  void initUpdateFactoryMap();
  void initForm();
  void initLogsTab();
  void initValidationTab();
  void initPassControls();
  // The buttons and the tray follow the status, the validation line and the
  // history.
  void refreshPassControls();

  void startSync();
  void stopSync();
  void applyConfig(const config::SyncConfiguration& conf);
  void setDeps(const state::DepsInfo& deps);
  // The gate's choice among the start-up errors; none when the tool can run.
  common::Error gateError(const state::DepsInfo& deps, const common::Error& probeErr) const;

  config::SyncConfigProvider& syncConfigProvider;
  usecase::deps::DepsUseCase& depsUseCase;
  usecase::bugreport::BugReportUseCase& bugReportUseCase;
  Toolkit& toolkit_;
  platform::Env& env_;

  std::shared_ptr<EventQueue> eventbus;
  usecase::watch::WatchUseCase* passes_ = nullptr;                  // set once, before the loop
  usecase::findings::OpenFindingUseCase* findingOpener_ = nullptr;  // the same
  mutable std::mutex stateMu_;  // appVersion_ and deps_, and the copy of the state
  std::string appVersion_;
  state::DepsInfo deps_;
};

}  // namespace ui
