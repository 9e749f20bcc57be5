/*
 * Answers the window's controls and the results of synchronisation by changing observable values.
 * Taps on the enable and disable buttons are checked against the button's current state and go on
 * to Apply, which runs one step per kind of update. Starting and stopping set the state and send a
 * request on eventbus; the outcome comes back later through another Apply. Changes of the status,
 * the validation line and the history lead through refreshPassControls to the pass buttons and the
 * tray. init() must come before Listen and Run, since it makes the queue and builds the window.
 */
#include "ui/ui_app.h"

#include "build_settings.h"
#include "common/format.h"
#include "common/mask.h"
#include "common/overloaded.h"
#include "errors/errors.h"
#include "ui/start_gate.h"
#include "usecase/deps/semver.h"

namespace ui {

namespace {

constexpr const char kUpdateFactoryText[] = "Обновить версию Kovral.Factory";

// Both flags count: a hidden button may still have enabled set, as the disable button has from the
// start.
bool Shown(const ButtonState& b) { return b.visible && b.enabled; }

}  // namespace

UIApp::UIApp(config::SyncConfigProvider& syncConfigProvider,
             usecase::deps::DepsUseCase& depsUseCase,
             usecase::bugreport::BugReportUseCase& bugReportUseCase, Toolkit& toolkit,
             platform::Env& env)
    : history([this](std::string_view text) {
        // The password is read at each call, so text is masked with the one in force then, not the
        // one at construction. The history is initialised before the syncConfigProvider member, so
        // this function must not be called until the constructor has got past that member.
        return common::MaskSecret(text, this->syncConfigProvider.CurrentPassword());
      }),
      syncConfigProvider(syncConfigProvider),
      depsUseCase(depsUseCase),
      bugReportUseCase(bugReportUseCase),
      toolkit_(toolkit),
      env_(env) {}

logs::UILog UIApp::newLog(const logs::UILogType& type, const std::string& title,
                          const std::string& message) const {
  return logs::NewUILog(type, title, message, platform::LocalNow(env_));
}

void UIApp::init() {
  // Made before the window is built; until then Listen returns a null pointer.
  eventbus = std::make_shared<EventQueue>();
  {
    std::lock_guard lock(stateMu_);
    deps_ = {};
    appVersion_ = build::buildVersion;
  }
  initWindow();
}

std::string UIApp::title() const {
  std::lock_guard lock(stateMu_);
  return "Kovral.Workspace " + appVersion_;
}

state::AppState UIApp::appState() const {
  std::lock_guard lock(stateMu_);
  return {status.Get().syncStatus(), validationStatus.Get(), appVersion_, deps_};
}

// The order matters: initPassControls computes the buttons and the tray from the status, the
// validation line and the history, so the first two must be set by then. BuildWindow comes last,
// so that the toolkit finds each value already filled.
void UIApp::initWindow() {
  initForm();
  initLogsTab();
  initValidationTab();
  initStatusMap();
  initPacketInfoMap();
  initDepsInfoMap();
  initUpdateFactoryMap();
  initPassControls();
  toolkit_.BuildWindow(*this);
}

void UIApp::initPassControls() {
  const auto refresh = [this](const auto&) { refreshPassControls(); };
  status.Subscribe(refresh);
  validationStatus.Subscribe(refresh);
  history.view.Subscribe(refresh);
  // Called once directly, because the values set before the subscriptions would otherwise not
  // reach the buttons and the tray.
  refreshPassControls();
}

void UIApp::refreshPassControls() {
  // Read and stored in one step of each value, so that two threads refreshing
  // at once cannot leave the older reading in place.
  passButtons.Update([this](PassButtons& b) {
    // Only kRunning counts, so both buttons stay disabled in kStarting and become usable when
    // SyncStarted arrives.
    const bool on = status.Get().state == SyncState::kRunning;
    const bool paused = history.view.Get().pause.paused;
    const PassButtons now{{"Применить сейчас", true, on},
                          {paused ? "Продолжить" : "Пауза", true, on}};
    // This runs on every change of three values, most of which leave the buttons as they are;
    // returning false reports that nothing changed.
    if (now == b) return false;
    b = now;
    return true;
  });
  // Comes after the buttons, because MakeTrayView copies them into the menu entries; in the other
  // order the tray would show the previous ones.
  tray.Update([this](TrayView& t) {
    const TrayView now =
        MakeTrayView(status.Get(), validationStatus.Get(), history.view.Get(), passButtons.Get());
    if (now == t) return false;
    t = now;
    return true;
  });
}

void UIApp::initStatusMap() {
  // The disable button starts hidden but enabled. Later steps switch only its visible flag, so
  // this true is what makes it usable once it is shown.
  status.Set({SyncState::kWaitingSettings, {"Включить", true, false}, {"Выключить", false, true}});
  validationStatus.Set("");
}

void UIApp::initPacketInfoMap() {
  usedPacketName.Set("Пакет: неизвестно");
  usedPacketVersion.Set("Версия пакета: неизвестно");
}

void UIApp::initDepsInfoMap() {
  usedFactoryVersion.Set("Kovral.Factory: неизвестно");
  usedStudioVersion.Set("Kovral.Studio: неизвестно");
}

void UIApp::initUpdateFactoryMap() { updateFactoryBtn.Set({kUpdateFactoryText, false, true}); }

void UIApp::initForm() { formValues.Set(syncConfigProvider.Get()); }

void UIApp::initLogsTab() {
  logs.Set({});
  logMessage.Set("");
}

void UIApp::initValidationTab() { validationLog.Set("Данных не найдено"); }

std::shared_ptr<EventQueue> UIApp::Listen() { return eventbus; }

void UIApp::Quit() { toolkit_.Quit(); }

common::Error UIApp::gateError(const state::DepsInfo& deps, const common::Error& probeErr) const {
  return StartGateError(deps, probeErr);
}

void UIApp::Run() {
  usecase::deps::DepsUseCase::Info probe;
  toolkit_.RunWithSplash(
      [&] { probe = earlyProbe_.valid() ? earlyProbe_.get() : depsUseCase.EnvStat(); });
  setDeps(probe.info);
  // On a refusal the state stays kWaitingSettings, with the enable button disabled, and the loop
  // below still runs so that the dialog can be shown and closed.
  if (common::Error refusal = gateError(probe.info, probe.err)) {
    errDialog(refusal);
  } else {
    // Without complete settings the state stays kWaitingSettings; the first applyConfig then moves
    // it to kStopped through stopSync.
    if (syncConfigProvider.Initialized()) changeState(SyncState::kStopped);
    addLog(newLog(logs::UILogTypeInfo, "Приложение запущено", ""));
    if (syncConfigProvider.PasswordWithheld()) {
      addLog(newLog(logs::UILogTypeError, "Пароль не подставлен",
                    "Сохранённый пароль Redis не будет отправлен: он был введён для другого "
                    "сервера (в файле настроек изменились redisDsn или redisMaster) или сохранён "
                    "прежней версией программы. Введите пароль в настройках снова."));
    }
  }
  toolkit_.RunLoop();
}

void UIApp::UseProbe(std::future<usecase::deps::DepsUseCase::Info> probe) {
  earlyProbe_ = std::move(probe);
}

void UIApp::UsePasses(usecase::watch::WatchUseCase& watch) {
  passes_ = &watch;
  watch.AddPassListener(&history);
  watch.AddPassListener(&findings);
}

void UIApp::UseFindingOpener(usecase::findings::OpenFindingUseCase& opener) {
  findingOpener_ = &opener;
}

void UIApp::errDialog(const common::Error& err) {
  toolkit_.ShowError("Error", err.Text(), /*quitOnClose=*/true);
  addLog(newLog(logs::UILogTypeError, "Ошибка проверки окружения", err.Text()));
}

// Only kStopped and kRunning touch the buttons; the other states keep them as they stand. After
// startSync has shown the enable button, for example, kStartFailed leaves it visible, so the user
// can try again.
void UIApp::changeState(SyncState state) {
  const bool initialized = syncConfigProvider.Initialized();
  status.Update([&](StatusView& s) {
    s.state = state;
    if (state == SyncState::kStopped) {
      s.enableBtn.visible = true;
      s.enableBtn.enabled = initialized;
      s.disableBtn.visible = false;
    } else if (state == SyncState::kRunning) {
      s.enableBtn.visible = false;
      s.disableBtn.visible = true;
    }
    return true;
  });
}

void UIApp::addLog(const logs::UILog& added) {
  // npm's output in an error, say, may hold the password.
  const std::string pw = syncConfigProvider.CurrentPassword();
  // The message comes before the title here, while newLog takes the title first; swapping them
  // would still compile, as both are strings.
  logs::UILog entry{added.Type, common::MaskSecret(added.Message, pw),
                    common::MaskSecret(added.Title, pw), added.Timestamp};
  logs.Update([&](logs::UILogList& list) {
    // The check precedes the addition, so the list can reach 31: with 30 entries nothing is cut
    // and the new one makes 31. The next addition cuts to the newest 15 and adds itself, which
    // leaves 16.
    if (list.size() > kLogLimit) list.Truncate(kLogKeep);
    list.Prepend(std::move(entry));
    return true;
  });
}

void UIApp::setValidationStatus(const ValidationStatus& s) {
  // The message is masked because it comes from a pass's output or an error text and does not go
  // through addLog. Setting the status line below also refreshes the tray, whose tooltip contains
  // it.
  validationLog.Set(common::MaskSecret(s.Message, syncConfigProvider.CurrentPassword()));
  validationStatus.Set(s.Status());
  if (s.State == ValidationStateErrors) toolkit_.Notify("Ошибка валидации", "Детали в приложении");
}

void UIApp::setDeps(const state::DepsInfo& deps) {
  std::lock_guard lock(stateMu_);
  deps_ = deps;
}

void UIApp::updateDepsInfo() {
  const config::SyncConfiguration conf = syncConfigProvider.Get();
  const usecase::deps::DepsUseCase::Info stat = depsUseCase.Stat(conf.Path);
  // An error is logged but does not end the step: whatever information came with it is still
  // stored and shown.
  if (stat.err) {
    addLog(newLog(logs::UILogTypeError, "Ошибка проверки зависимостей пакета", stat.err.Text()));
  }
  setDeps(stat.info);
  const state::DepsInfo& d = stat.info;
  usedFactoryVersion.Set("Kovral.Factory: " + d.FactoryVersion);
  usedStudioVersion.Set("Kovral.Studio: " + d.StudioVersion);
  usedPacketName.Set("Пакет: " + d.PacketName);
  usedPacketVersion.Set("Версия пакета: " + d.PacketVersion);
  // The versions are compared as text. With 1.2.0 installed, an available 1.3.0 shows the button,
  // while 1.2.0 or an empty string hides it.
  const bool offer =
      !d.FactoryAvailableVersion.empty() && d.FactoryAvailableVersion != d.FactoryVersion;
  updateFactoryBtn.Update([&](ButtonState& b) {
    if (offer) {
      b.text = common::Format("Доступна новая версия Kovral.Factory: %s. Нажмите для обновления",
                              d.FactoryAvailableVersion);
    }
    b.visible = offer;
    return true;
  });
}

// The state is set before the request is sent. In the other order a quick SyncStarted could set
// kRunning first and then be overwritten by kStarting. The enable button stays visible during the
// start, and onEnableTapped ignores it by the state.
void UIApp::startSync() {
  changeState(SyncState::kStarting);
  addLog(newLog(logs::UILogTypeInfo, "Инициализация синхронизации", ""));
  const bool initialized = syncConfigProvider.Initialized();
  status.Update([&](StatusView& s) {
    s.enableBtn.visible = true;
    s.enableBtn.enabled = initialized;
    s.disableBtn.visible = false;
    return true;
  });
  const config::SyncConfiguration c = syncConfigProvider.Get();
  // The queue is unbuffered, so this waits until the manager's loop takes the request. The
  // settings are copied into the event, and later edits do not reach a run already requested.
  eventbus->Send(event::StartSync{{c.Path, c.EnvName, c.RedisDsn, c.RedisMaster, c.RedisPassword}});
}

// Shows the stopped state at once, without waiting for the run to end; SyncStopped sets the same
// state again when its result arrives.
void UIApp::stopSync() {
  changeState(SyncState::kStopped);
  eventbus->Send(event::StopSync{});
}

void UIApp::applyConfig(const config::SyncConfiguration& conf) {
  // A failure to store the password does not end the step: the settings are applied all the same,
  // and the user is told below.
  const common::Error passwordErr = syncConfigProvider.Set(conf);
  // Read before stopSync, which sets kStopped; read after it, the state would never ask for a
  // restart. A start still under way counts as running, so that it is repeated with the new
  // settings.
  const SyncState current = status.Get().state;
  const bool running = current == SyncState::kRunning || current == SyncState::kStarting;
  stopSync();
  addLog(newLog(logs::UILogTypeInfo, "Настройки сохранены", ""));
  toolkit_.Notify("Настройки сохранены", "Настройки успешно сохранены");
  if (passwordErr) {
    addLog(
        newLog(logs::UILogTypeError, "Пароль не сохранён",
               "Пароль Redis не удалось сохранить в хранилище учётных данных системы: он действует "
               "до выхода из программы, при следующем запуске его нужно будет проверить и ввести "
               "снова.\n" +
                   passwordErr.Text()));
  }
  if (running) {
    startSync();
  } else {
    // Needed only when nothing is restarted: after startSync, both SyncStarted and SyncStartFailed
    // call updateDepsInfo themselves.
    updateDepsInfo();
  }
}

void UIApp::Apply(UIUpdate update) {
  std::visit(common::Overloaded{
                 [this](const ApplyConfig& u) { applyConfig(u.Config); },
                 [this](const StartSync&) { startSync(); },
                 [this](const StopSync&) { stopSync(); },
                 [this](const SyncStarted& u) {
                   changeState(SyncState::kRunning);
                   addLog(u.Log);
                   toolkit_.Notify("Синхронизация включена",
                                   "Локальная конфигурация синхронизируется с удаленной");
                   updateDepsInfo();
                 },
                 [this](const SyncStopped& u) {
                   changeState(SyncState::kStopped);
                   addLog(u.Log);
                   toolkit_.Notify("Синхронизация выключена",
                                   "Локальная конфигурация больше не синхронизируется с удаленной");
                 },
                 [this](const SyncStartFailed& u) {
                   changeState(SyncState::kStartFailed);
                   addLog(u.Log);
                   toolkit_.Notify("Ошибка запуска синхронизации", "Подробности ошибки в логе");
                   updateDepsInfo();
                 },
                 [this](const AddLog& u) { addLog(u.Log); },
                 [this](const ValidationStatusChanged& u) { setValidationStatus(u.Status); },
             },
             update);
}

void UIApp::onEnableTapped() {
  // A tap queued while the button was hidden or disabled does nothing, and so
  // does one while a start is under way: the manager would only hand back
  // the run being started, and the status that run has moved on to by then
  // would be set back to "Инициализация процесса" for good.
  const StatusView now = status.Get();
  if (!Shown(now.enableBtn) || now.state == SyncState::kStarting) return;
  Apply(StartSync{});
}

void UIApp::onDisableTapped() {
  if (!Shown(status.Get().disableBtn)) return;
  Apply(StopSync{});
}

void UIApp::onFormCancel() { formValues.Set(syncConfigProvider.Get()); }

void UIApp::onFormSubmit(const config::SyncConfiguration& typed) { Apply(ApplyConfig{typed}); }

void UIApp::onFormSubmitEdits(const FormEdits& edits) {
  // Handlers run in input order, so formValues already holds what an earlier
  // "Отменить" put back, even when the widgets have not shown it yet.
  config::SyncConfiguration typed = formValues.Get();
  // A field that is present but empty still replaces the stored value; only an absent one keeps
  // it. Clearing the password is thus an edit like any other.
  if (edits.Path) typed.Path = *edits.Path;
  if (edits.EnvName) typed.EnvName = *edits.EnvName;
  if (edits.RedisDsn) typed.RedisDsn = *edits.RedisDsn;
  if (edits.RedisMaster) typed.RedisMaster = *edits.RedisMaster;
  if (edits.RedisPassword) typed.RedisPassword = *edits.RedisPassword;
  onFormSubmit(typed);
}

void UIApp::onLogSelected(const logs::UILog& entry) { logMessage.Set(entry.Message); }

void UIApp::onLogUnselected() { logMessage.Set("Выберите лог"); }

void UIApp::onValidationLogEdited(const std::string& text) { validationLog.Set(text); }

void UIApp::onUpdateFactoryTapped() {
  if (!Shown(updateFactoryBtn.Get())) return;
  // Disabled for the length of the update, which blocks this thread, and enabled again on either
  // outcome. The last step writes only the enabled flag, so it keeps the visibility that
  // updateDepsInfo has just chosen: if the versions now match, the button stays hidden.
  updateFactoryBtn.Update([](ButtonState& b) {
    b.enabled = false;
    return true;
  });
  addLog(newLog(logs::UILogTypeInfo, "Обновление Kovral.Factory начато", ""));
  const common::Error err = depsUseCase.UpdateFactoryVersion(syncConfigProvider.Get().Path);
  if (err) {
    addLog(newLog(logs::UILogTypeError, "Ошибка обновления Kovral.Factory", err.Text()));
    toolkit_.Notify("Ошибка обновления Kovral.Factory", "Подробности ошибки в логе");
  } else {
    addLog(newLog(logs::UILogTypeInfo, "Обновление Kovral.Factory успешно", ""));
    toolkit_.Notify("Обновления Kovral.Factory успешно", "Подробности в логе");
    updateDepsInfo();
  }
  updateFactoryBtn.Update([](ButtonState& b) {
    b.enabled = true;
    return true;
  });
}

void UIApp::onApplyNowTapped() {
  if (!passes_ || !Shown(passButtons.Get().applyNow)) return;
  passes_->ApplyNow();
}

void UIApp::onPauseTapped() {
  if (!passes_ || !Shown(passButtons.Get().pause)) return;
  // The listener hears of it before SetPaused returns, so the next tap
  // (handled after this one) sees the new state.
  passes_->SetPaused(!history.view.Get().pause.paused);
}

void UIApp::onTrayToggleTapped() {
  // In kStarting the enable button is the visible one, so a tap goes to onEnableTapped and is
  // ignored there.
  if (status.Get().enableBtn.visible) {
    onEnableTapped();
  } else {
    onDisableTapped();
  }
}

void UIApp::onHistorySelected(std::uint64_t passId) { history.Select(passId); }

void UIApp::onFindingsFilterChosen(FindingsFilter filter) { findings.SetFilter(filter); }

void UIApp::onFindingsSearched(const std::string& text) { findings.SetSearch(text); }

void UIApp::onFindingsSorted(int column, bool descending) { findings.SetSort(column, descending); }

void UIApp::onFindingActivated(const usecase::sync::ValidationError& finding,
                               const std::string& packageRoot) {
  if (!findingOpener_) return;
  // Told in the status bar only: a file that would not open is no event of
  // the synchronisation, so the log does not keep it.
  const auto show = [this](const std::string& text) {
    // Empty text means there is nothing to tell and leaves the last message in place. The same
    // function serves the text Open returns and the callback passed to it.
    if (!text.empty()) statusMessage.Set(text);
  };
  const std::string said = findingOpener_->Open(
      finding, packageRoot,
      [this](const std::string& file, std::function<void(const std::string&)> failed) {
        toolkit_.OpenFile(file, std::move(failed));
      },
      show);
  show(said);
}

void UIApp::onFindingsCopy(std::shared_ptr<const FindingsTable> table,
                           const std::vector<std::uint32_t>& rows) {
  FindingsLocator locate;
  // Each place takes reading and scanning its file: a copy of more rows than
  // anyone pastes to find their way goes without them.
  if (findingOpener_ && rows.size() <= kLocatedCopyRows) locate = LocatorOf(*findingOpener_);
  findings.Copy(std::move(table), rows, std::move(locate),
                [this](const std::string& text) { toolkit_.SetClipboard(text); });
}

void UIApp::onBugReportTapped() { bugReport(); }

void UIApp::bugReport() {
  // The log entries were masked by addLog as they were added, so they are handed over as they
  // stand.
  const auto [path, err] = bugReportUseCase.Exec(appState(), logs.Get());
  if (err) {
    toolkit_.ShowError("BugReport", "Не удалось записать отчёт об ошибке:\n" + err.Text(),
                       /*quitOnClose=*/false);
    return;
  }
  toolkit_.ShowInfo("BugReport", "Приложите содержимое следующего файла к описанию бага:\n" + path);
}

}  // namespace ui
