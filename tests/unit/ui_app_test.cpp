// The window's view model with a recording toolkit, a scripted process runner
// standing in for node and npm, and the request queue read by a test thread.
#include "ui/ui_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include "app_wiring.h"
#include "config/settings_file.h"
#include "config/stored_password.h"
#include "errors/errors.h"
#include "opened_by_finding.h"
#include "platform/paths.h"
#include "recording_toolkit.h"
#include "request_reader.h"
#include "scripted_runner.h"
#include "test_doubles.h"
#include "test_util.h"
#include "ui_app_test_access.h"
#include "usecase/findings/open_finding_usecase.h"
#include "watch_harness.h"
#include "watch_wiring.h"

namespace ui {

// Failure messages show the states and buttons as the user would read them.
void PrintTo(SyncState state, std::ostream* os) { *os << StatusText(state); }
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to stay in the
// namespace of the types they print; elsewhere a failed comparison would fall back to a raw byte
// dump. Visibility is always printed, but the enabled flag adds text only when it is off.
void PrintTo(const ButtonState& b, std::ostream* os) {
  *os << b.text << (b.visible ? " shown" : " hidden") << (b.enabled ? "" : " disabled");
}
// The nested buttons go through the overload above, called by hand because they are printed inside
// one line with the status text.
void PrintTo(const StatusView& v, std::ostream* os) {
  *os << "{" << StatusText(v.state) << "; ";
  PrintTo(v.enableBtn, os);
  *os << "; ";
  PrintTo(v.disableBtn, os);
  *os << "}";
}

}  // namespace ui

namespace {

using namespace std::chrono_literals;
using config::SyncConfiguration;
using ui::ButtonState;
using ui::StatusView;
using ui::SyncState;

using testutil::MemoryCredentials;
using testutil::RecordingToolkit;
using testutil::ScriptedRunner;
using UserDir = testutil::UserDirPaths;

// Each test gets its own temporary directories, window model and fakes. Most tests call Init()
// first, then drive app_ by its handlers or by Apply() and read the observable values back.
// Handlers run on the test's thread; requests to the manager pass through a queue that reader_
// empties on another thread, so they are checked through Requests(), which waits.
class UIAppTest : public ::testing::Test {
 protected:
  // The body runs after every member below is built, so the runner and the directories are usable
  // here. It lays out a package whose versions the row tests expect: sample 0.3.1, factory 1.0.0
  // and configurator-cli 1.0.2.
  UIAppTest() {
    runner_.Healthy();
    testutil::MakeDirs(pkg_ / "src");
    testutil::MakeDirs(pkg_ / "node_modules/@kv/factory");
    testutil::MakeDirs(pkg_ / "node_modules/@kv/configurator-cli");
    testutil::WriteFile(pkg_ / "package.json", R"({"name":"sample","version":"0.3.1"})");
    testutil::WriteFile(pkg_ / "node_modules/@kv/factory/package.json", R"({"version":"1.0.0"})");
    testutil::WriteFile(pkg_ / "node_modules/@kv/configurator-cli/package.json",
                        R"({"version":"1.0.2"})");
  }

  // Separate from the constructor so a test can prepare files or stored secrets before init()
  // reads them. The reader is attached last, and without it Requests() would dereference an empty
  // optional.
  void Init() {
    app_.init();
    reader_.emplace(app_.Listen());
  }
  // The names of every request the window has sent so far, once the reader
  // has taken them all.
  std::vector<std::string> Requests() {
    // A failed ASSERT leaves just the helper it stands in, so the list is still returned after a
    // timeout; the test is marked failed and carries on.
    AllRequestsTaken();
    return reader_->Requests();
  }
  // Every request sent so far has been taken and kept, so Requests() is the
  // whole list.
  void AllRequestsTaken() { ASSERT_TRUE(reader_->CaughtUp()) << "the request reader is stuck"; }
  // Does not wait for the reader. Call it after Requests() or AllRequestsTaken(), or it may show
  // an older request.
  event::SyncEventParams LastParams() { return reader_->LastParams(); }
  // Serves as a count of package row refreshes, as a refresh runs npm outdated. The lock is needed
  // because the runner may be called from another thread. rfind with position 0 is a prefix test,
  // and its bool result adds 0 or 1.
  int NpmOutdatedRuns() {
    std::lock_guard lock(runner_.mu);
    int n = 0;
    for (const auto& c : runner_.calls) n += c.rfind("npm outdated", 0) == 0;
    return n;
  }
  // Newest first, as the log list keeps them, so index 0 is the latest entry.
  std::vector<std::string> Titles() {
    std::vector<std::string> t;
    for (const auto& l : app_.logs.Get()) t.push_back(l.Title);
    return t;
  }
  // The path has to be the fixture's package, since applying these settings reads its
  // package.json. The strings are already trimmed, so what is stored compares equal to this value.
  SyncConfiguration Settings() const { return {"h:26379", "m", "pw", pkg_.path(), "dev"}; }

  // Declaration order is construction order: the directories come before the paths made from them,
  // the credentials before the runner, and the toolkit and runner before the wiring that is handed
  // them. Destruction goes the other way, so moving a member can leave a reference to something
  // not yet built or already gone.
  testutil::TempDir work_, user_, pkg_;
  UserDir paths_{user_.path()};
  MemoryCredentials creds_{paths_};
  ScriptedRunner runner_{creds_};
  RecordingToolkit toolkit_;
  testutil::AppWiring wiring_{
      toolkit_, {work_.path(), "dsn", "", &creds_}, runner_, "http://reg/repository/npm-group"};
  // Short names for objects owned by the wiring; they have to be declared after it.
  config::SyncConfigProvider& provider_ = wiring_.provider;
  ui::UIApp& app_ = wiring_.app;
  // Reaches steps of the model that have no public handler, such as changeState, addLog and
  // updateDepsInfo.
  ui::UIAppTestAccess steps_{app_};
  // Closes the request queue first when the test ends.
  std::optional<testutil::RequestReader> reader_;
};

// Pins what the user sees before any settings exist and before Run() is called: placeholders in
// the rows and an empty log.
TEST_F(UIAppTest, BuiltWindowState) {
  Init();
  EXPECT_EQ(toolkit_.built, 1);
  EXPECT_EQ(app_.title(), "Kovral.Workspace " + std::string(KV_EXPECTED_BUILD_VERSION));
  // The button fields are text, visible, enabled. Enable is shown but greyed out, while disable is
  // hidden yet enabled, so showing it later needs one flag changed.
  EXPECT_EQ(app_.status.Get(), (StatusView{SyncState::kWaitingSettings,
                                           {"Включить", true, false},
                                           {"Выключить", false, true}}));
  EXPECT_EQ(app_.validationStatus.Get(), "");
  EXPECT_EQ(app_.usedPacketName.Get(), "Пакет: неизвестно");
  EXPECT_EQ(app_.usedPacketVersion.Get(), "Версия пакета: неизвестно");
  EXPECT_EQ(app_.usedFactoryVersion.Get(), "Kovral.Factory: неизвестно");
  EXPECT_EQ(app_.usedStudioVersion.Get(), "Kovral.Studio: неизвестно");
  EXPECT_EQ(app_.updateFactoryBtn.Get(),
            (ButtonState{"Обновить версию Kovral.Factory", false, true}));
  EXPECT_EQ(app_.validationLog.Get(), "Данных не найдено");
  EXPECT_TRUE(app_.logs.Get().empty());
  // The form shows what the store gives: the defaults here.
  EXPECT_EQ(app_.formValues.Get().EnvName, "config-tolmarek-factory");
  EXPECT_EQ(app_.appState().SyncStatus, "Ожидание настроек");
}

// One continuous scenario, not independent cases: each step starts from the state the step before
// it left, so inserting or reordering steps changes the later expectations and the request list at
// the end.
TEST_F(UIAppTest, StatusAndButtonsFollowEvents) {
  Init();
  const auto log = logs::NewUILog(logs::UILogTypeInfo, "t", "", std::tm{});
  struct Step {
    const char* what;
    std::function<void()> act;
    StatusView want;
  };
  // In this scenario settings are applied in the first step, so both buttons stay enabled
  // throughout and a state change only swaps which one is visible.
  const ButtonState enableOn{"Включить", true, true}, enableHidden{"Включить", false, true};
  const ButtonState disableOn{"Выключить", true, true}, disableHidden{"Выключить", false, true};
  const Step steps[] = {
      {"applied settings",
       [&] { app_.onFormSubmit(Settings()); },
       {SyncState::kStopped, enableOn, disableHidden}},
      {"tap Включить",
       [&] { app_.onEnableTapped(); },
       {SyncState::kStarting, enableOn, disableHidden}},
      // The run being started would only be joined, and the status it moves
      // to set back: the taps, the window's or the tray's, ask for nothing.
      {"tap Включить again while starting",
       [&] { app_.onEnableTapped(); },
       {SyncState::kStarting, enableOn, disableHidden}},
      {"tray's Включить while starting",
       [&] { app_.onTrayToggleTapped(); },
       {SyncState::kStarting, enableOn, disableHidden}},
      {"start failed while starting",
       [&] { app_.Apply(ui::SyncStartFailed{log}); },
       {SyncState::kStartFailed, enableOn, disableHidden}},
      {"tap Включить after a failure",
       [&] { app_.onEnableTapped(); },
       {SyncState::kStarting, enableOn, disableHidden}},
      {"watch started",
       [&] { app_.Apply(ui::SyncStarted{log}); },
       {SyncState::kRunning, enableHidden, disableOn}},
      {"hidden Включить ignores a queued tap",
       [&] { app_.onEnableTapped(); },
       {SyncState::kRunning, enableHidden, disableOn}},
      {"start failed while running",
       [&] { app_.Apply(ui::SyncStartFailed{log}); },
       {SyncState::kStartFailed, enableHidden, disableOn}},
      {"tap Выключить after a failure",
       [&] { app_.onDisableTapped(); },
       {SyncState::kStopped, enableOn, disableHidden}},
      {"watch ended",
       [&] { app_.Apply(ui::SyncStopped{log}); },
       {SyncState::kStopped, enableOn, disableHidden}},
      {"watch started again",
       [&] { app_.Apply(ui::SyncStarted{log}); },
       {SyncState::kRunning, enableHidden, disableOn}},
      {"tap Выключить",
       [&] { app_.onDisableTapped(); },
       {SyncState::kStopped, enableOn, disableHidden}},
      // An update of an unknown kind, or with the payload of another kind,
      // cannot be written: UIUpdate is a variant of typed updates, so there is
      // no raw kind number left to decode.
  };
  // Both buttons are compared together with the state. After a failed start they depend on where
  // it came from: failing while starting leaves enable shown, failing while running leaves disable
  // shown.
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(app_.status.Get(), s.want) << s.what;
  }
  // In order: the stop sent by applying settings, the first tap on enable, the tap after the
  // failure, then the two taps on disable. The repeated taps while starting, the hidden button and
  // the applied updates add nothing.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"stopSync", "startSync", "startSync", "stopSync",
                                                  "stopSync"}));
  // The parameters list package path, environment, server, master, password, which is a different
  // order from SyncConfiguration. Both hold plain strings, so a mix-up would compile and is caught
  // here.
  EXPECT_EQ(LastParams(), (event::SyncEventParams{pkg_.path(), "dev", "h:26379", "m", "pw"}));
}

// The state text is read in two places, the status value and the bug report's state, and the two
// must not drift apart.
TEST_F(UIAppTest, EachStateShowsItsTextInTheLabelAndTheBugReportState) {
  Init();
  const std::pair<SyncState, std::string> cases[] = {
      {SyncState::kWaitingSettings, "Ожидание настроек"},
      {SyncState::kStopped, "Синхронизация выключена"},
      {SyncState::kStarting, "Инициализация процесса"},
      {SyncState::kRunning, "Синхронизация включена"},
      {SyncState::kStartFailed, "Ошибка инициализации процесса"},
  };
  for (const auto& [state, text] : cases) {
    // Sets the state directly, since some of these states are otherwise reached only through a
    // particular sequence of events.
    steps_.changeState(state);
    EXPECT_EQ(app_.status.Get().state, state);
    EXPECT_EQ(app_.status.Get().syncStatus(), text);
    EXPECT_EQ(app_.appState().SyncStatus, text);
  }
}

// Each run update does four things at once: moves the state, puts its entry on top of the log,
// notifies the desktop and, for some kinds, reads the package rows again.
TEST_F(UIAppTest, RunUpdatesLogNotifyAndRefresh) {
  Init();
  // Stores settings without going through the form, so no stop request or log entry is produced
  // and the final check for an empty request list holds.
  provider_.Set(Settings());
  const auto entry = logs::NewUILog(logs::UILogTypeInfo, "из записи", "подробности", std::tm{});
  struct Case {
    const char* name;
    ui::UIUpdate update;
    SyncState state;
    std::pair<std::string, std::string> notification;
    // Whether the update reads the package again. A start and a failed start do; a stop does not.
    bool refreshed;
  };
  const Case cases[] = {
      {"started",
       ui::SyncStarted{entry},
       SyncState::kRunning,
       {"Синхронизация включена", "Локальная конфигурация синхронизируется с удаленной"},
       true},
      {"stopped",
       ui::SyncStopped{entry},
       SyncState::kStopped,
       {"Синхронизация выключена", "Локальная конфигурация больше не синхронизируется с удаленной"},
       false},
      {"start failed",
       ui::SyncStartFailed{entry},
       SyncState::kStartFailed,
       {"Ошибка запуска синхронизации", "Подробности ошибки в логе"},
       true},
  };
  for (const Case& c : cases) {
    // Counts are taken before each update and compared as differences, because the log and the
    // runner's calls pile up over the cases.
    const int outdated = NpmOutdatedRuns();
    const std::size_t logged = app_.logs.Get().size();
    app_.Apply(c.update);
    EXPECT_EQ(app_.status.Get().state, c.state) << c.name;
    ASSERT_EQ(app_.logs.Get().size(), logged + 1) << c.name;
    // The entry is put in unchanged, at the front.
    EXPECT_EQ(app_.logs.Get()[0], entry) << c.name;
    ASSERT_FALSE(toolkit_.notifications.empty()) << c.name;
    EXPECT_EQ(toolkit_.notifications.back(), c.notification) << c.name;
    EXPECT_EQ(NpmOutdatedRuns(), outdated + (c.refreshed ? 1 : 0)) << c.name;
  }
  // None of them is a request to the manager.
  EXPECT_TRUE(Requests().empty());
}

// Applying settings sends a stop whatever the state, and follows it with a start if a run was
// starting or running. Otherwise the window settles in the stopped state.
TEST_F(UIAppTest, ApplyConfigRestartsOnlyWhatRuns) {
  Init();
  const std::pair<SyncState, bool> cases[] = {
      {SyncState::kWaitingSettings, false}, {SyncState::kStopped, false},
      {SyncState::kStarting, true},         {SyncState::kRunning, true},
      {SyncState::kStartFailed, false},
  };
  // Grows along with the cases, because Requests() returns everything sent since Init(). After the
  // last case it holds seven names: five stops and two starts.
  std::vector<std::string> want;
  for (const auto& [state, restarts] : cases) {
    steps_.changeState(state);
    app_.onFormSubmit(Settings());
    // The stop goes first, so the old run is told to end before one with the new settings is asked
    // for.
    want.push_back("stopSync");
    if (restarts) want.push_back("startSync");
    EXPECT_EQ(Requests(), want) << ui::StatusText(state);
    EXPECT_EQ(app_.status.Get().state, restarts ? SyncState::kStarting : SyncState::kStopped)
        << ui::StatusText(state);
  }
}

// With no settings there is nothing to start, so the enable button may be visible but never
// becomes enabled here, whichever state is set.
TEST_F(UIAppTest, ChangeStateWithoutSettingsKeepsEnableDisabled) {
  Init();
  steps_.changeState(SyncState::kStopped);
  EXPECT_EQ(app_.status.Get().enableBtn, (ButtonState{"Включить", true, false}));
  app_.onEnableTapped();  // disabled: nothing happens
  EXPECT_EQ(app_.status.Get().state, SyncState::kStopped);
  // Coming from the stopped state, a failure keeps the disable button hidden; compare the failure
  // while running in StatusAndButtonsFollowEvents.
  steps_.changeState(SyncState::kStartFailed);
  EXPECT_EQ(app_.status.Get().enableBtn, (ButtonState{"Включить", true, false}));
  EXPECT_FALSE(app_.status.Get().disableBtn.visible);
}

TEST_F(UIAppTest, ApplyConfigIdleRefreshesAndRunningRestarts) {
  Init();
  // Stray spaces around the server, path and environment are cut before saving, so the stored
  // value equals Settings(). A path with a leading space would name another directory.
  app_.onFormSubmit({"  h:26379 ", "m", "pw", " " + pkg_.path(), "dev "});
  EXPECT_EQ(provider_.Get(), Settings());
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Настройки сохранены"}));
  EXPECT_EQ(app_.usedPacketName.Get(), "Пакет: sample");
  EXPECT_EQ(toolkit_.notifications.back(),
            std::make_pair(std::string("Настройки сохранены"),
                           std::string("Настройки успешно сохранены")));

  // Moves the window to the starting state, so the second submit takes the restart branch instead
  // of the idle one.
  app_.onEnableTapped();
  app_.onFormSubmit(Settings());
  AllRequestsTaken();
  // The first pair is the idle submit and the tap, the second pair is the restart.
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"stopSync", "startSync", "stopSync", "startSync"}));
  EXPECT_EQ(app_.status.Get().state, SyncState::kStarting);
  // Newest first: saving is logged before the restart announces itself.
  EXPECT_EQ(Titles()[0], "Инициализация синхронизации");
  EXPECT_EQ(Titles()[1], "Настройки сохранены");
  // The restart does not refresh the package rows: no npm outdated ran for it.
  EXPECT_EQ(NpmOutdatedRuns(), 1);
}

// A store that refuses the password does not undo saving the rest: both outcomes are logged, the
// error after the success and therefore above it.
TEST_F(UIAppTest, LostPasswordIsLogged) {
  Init();
  creds_.failStore = true;
  creds_.storeError = "cannot store the password: locked";
  app_.onFormSubmit(Settings());
  const auto list = app_.logs.Get();
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].Type, "error");
  EXPECT_EQ(list[0].Title, "Пароль не сохранён");
  // The store's own reason must be in the message, the password itself must not.
  EXPECT_NE(list[0].Message.find("cannot store the password: locked"), std::string::npos);
  EXPECT_EQ(list[0].Message.find("pw"), std::string::npos);
  EXPECT_EQ(list[1].Title, "Настройки сохранены");
}

// The list may grow to 31 entries. An addition that finds 31 keeps the newest 15 and puts the new
// one on top.
TEST_F(UIAppTest, LogListCut) {
  Init();
  for (int i = 1; i <= 30; ++i) steps_.addLog({"info", "", std::to_string(i), ""});
  EXPECT_EQ(app_.logs.Get().size(), 30u);
  steps_.addLog({"info", "", "31", ""});
  EXPECT_EQ(app_.logs.Get().size(), 31u);
  steps_.addLog({"info", "", "32", ""});
  const auto list = app_.logs.Get();
  // Entry 32 plus the kept 31 down to 17 makes 1 + 15 = 16.
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[0].Title, "32");
  EXPECT_EQ(list[1].Title, "31");
  EXPECT_EQ(list[15].Title, "17");
}

// Reading the list, cutting it and writing it back must be one atomic step. Otherwise two threads
// could start from the same list and one entry would vanish.
TEST_F(UIAppTest, ConcurrentAdditionsAreNeverLost) {
  Init();
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        steps_.addLog({"info", "", "x", ""});
        ++added;
        // Read while the other threads are adding, so it also shows that no half-done, overlong
        // list is ever published.
        EXPECT_LE(app_.logs.Get().size(), 31u);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 2000 additions: 31, then cycles of 16 entries (cut to 15 plus one).
  const std::size_t size = app_.logs.Get().size();
  // The 32nd addition brings the size to 16, and every 16 more bring it back there. 2000 - 32 =
  // 1968 is 123 times 16, so the size ends at 16. One lost addition would leave 1999 and a size of
  // 31, so the final size gives the loss away.
  EXPECT_EQ(size, 16u + (2000u - 32u) % 16u);
}

// The text decides the outcome: after the error heading, lines with a level are counted, and text
// without the heading means a valid package.
TEST_F(UIAppTest, ValidationStatusNotifiesOnlyErrors) {
  Init();
  const std::string heading = "Ошибка валидации ресурсов:";
  app_.Apply(
      ui::ValidationStatusChanged{ui::extractValidationStatusFromLog(heading + "\n level: warn")});
  EXPECT_EQ(app_.validationStatus.Get(), "Пакет без ошибок(предупреждений: 1)");
  EXPECT_EQ(app_.validationLog.Get(), heading + "\n level: warn");
  EXPECT_TRUE(toolkit_.notifications.empty());
  const auto errs = ui::extractValidationStatusFromLog(heading + "\n level: error");
  // The same status applied twice notifies twice: reports are not compared with the previous one.
  app_.Apply(ui::ValidationStatusChanged{errs});
  app_.Apply(ui::ValidationStatusChanged{errs});
  EXPECT_EQ(toolkit_.notifications.size(), 2u);
  EXPECT_EQ(toolkit_.notifications[0],
            std::make_pair(std::string("Ошибка валидации"), std::string("Детали в приложении")));
  // A clean result replaces both the status and the old report, so the errors of an earlier pass
  // do not linger in the view.
  app_.Apply(ui::ValidationStatusChanged{ui::extractValidationStatusFromLog("Готово")});
  EXPECT_EQ(app_.validationStatus.Get(), "Пакет без ошибок");
  EXPECT_EQ(app_.validationLog.Get(), "Конфигурация валидна");
  EXPECT_EQ(toolkit_.notifications.size(), 2u);
  // AddLog raises none.
  app_.Apply(ui::AddLog{logs::NewUILog("error", "x", "y", std::tm{})});
  EXPECT_EQ(toolkit_.notifications.size(), 2u);
}

// The offer depends on npm's answer and the installed version together; the rows come from the
// files the fixture wrote.
TEST_F(UIAppTest, PackageRowsAndUpdateOffer) {
  Init();
  provider_.Set(Settings());
  struct Case {
    const char* name;
    std::string outdated;
    bool visible;
  };
  // The offer appears when the wanted version differs from the installed one, not only when it is
  // higher: 0.9.0 is offered over 1.0.0. This covers a package that asks for an older version.
  const Case cases[] = {
      {"nothing wanted", "{}", false},
      {"newer wanted", R"({"@kv/factory":{"current":"1.0.0","wanted":"1.1.0"}})", true},
      {"same as installed", R"({"@kv/factory":{"current":"1.0.0","wanted":"1.0.0"}})", false},
      {"lower by version order", R"({"@kv/factory":{"current":"1.0.0","wanted":"0.9.0"}})", true},
  };
  for (const Case& c : cases) {
    runner_.Answer("npm outdated", c.outdated);
    steps_.updateDepsInfo();
    EXPECT_EQ(app_.updateFactoryBtn.Get().visible, c.visible) << c.name;
  }
  // Text left by the last case, so the order of the table matters here and for the version checked
  // below.
  EXPECT_EQ(app_.updateFactoryBtn.Get().text,
            "Доступна новая версия Kovral.Factory: 0.9.0. Нажмите для обновления");
  EXPECT_EQ(app_.usedPacketName.Get(), "Пакет: sample");
  EXPECT_EQ(app_.usedPacketVersion.Get(), "Версия пакета: 0.3.1");
  EXPECT_EQ(app_.usedFactoryVersion.Get(), "Kovral.Factory: 1.0.0");
  EXPECT_EQ(app_.usedStudioVersion.Get(), "Kovral.Studio: 1.0.2");
  EXPECT_EQ(app_.appState().Deps.FactoryAvailableVersion, "0.9.0");

  // A failure before the package is read: one error entry, bare prefixes.
  runner_.Answer("npm ping", "", "exit status 1");
  // The log is counted from here because the passes above may have added entries of their own.
  const std::size_t before = app_.logs.Get().size();
  steps_.updateDepsInfo();
  ASSERT_EQ(app_.logs.Get().size(), before + 1);
  EXPECT_EQ(app_.logs.Get()[0].Title, "Ошибка проверки зависимостей пакета");
  EXPECT_EQ(app_.logs.Get()[0].Message, errors::ErrNpmRegistryUnavailable().Text());
  // The values read earlier are cleared rather than kept, so stale versions are not shown as
  // current after a failed check.
  EXPECT_EQ(app_.usedPacketName.Get(), "Пакет: ");
  EXPECT_EQ(app_.usedPacketVersion.Get(), "Версия пакета: ");
  EXPECT_EQ(app_.usedFactoryVersion.Get(), "Kovral.Factory: ");
  EXPECT_EQ(app_.usedStudioVersion.Get(), "Kovral.Studio: ");
  EXPECT_FALSE(app_.updateFactoryBtn.Get().visible);
}

// Walks one offer through a failed and then a successful update. The results are checked right
// after each tap, so the handler must finish its work before returning.
TEST_F(UIAppTest, FactoryUpdateHandler) {
  Init();
  provider_.Set(Settings());
  runner_.Answer("npm outdated", R"({"@kv/factory":{"current":"1.0.0","wanted":"1.1.0"}})");
  steps_.updateDepsInfo();
  ASSERT_TRUE(app_.updateFactoryBtn.Get().visible);

  // Failure: logged and notified, the button stays visible and enabled.
  runner_.Answer("npm update", "npm error ETARGET\n", "exit status 1");
  app_.onUpdateFactoryTapped();
  EXPECT_EQ(app_.logs.Get()[0].Title, "Ошибка обновления Kovral.Factory");
  // The cause comes first and npm's raw output follows on its own line, so the log is enough to
  // see why npm refused.
  EXPECT_EQ(
      app_.logs.Get()[0].Message,
      "ошибка обновления версии зависимого пакета @kv/factory: exit status 1\nnpm error ETARGET\n");
  EXPECT_EQ(app_.logs.Get()[1].Title, "Обновление Kovral.Factory начато");
  EXPECT_EQ(toolkit_.notifications.back().first, "Ошибка обновления Kovral.Factory");
  // The button is enabled again after the failure, so the user can retry the same offer.
  EXPECT_EQ(app_.updateFactoryBtn.Get(),
            (ButtonState{"Доступна новая версия Kovral.Factory: 1.1.0. Нажмите для обновления",
                         true, true}));

  // Success: refreshed, nothing newer left: hidden and enabled.
  runner_.Answer("npm update", "");
  // Changed before the tap: the refresh after a successful update asks npm again, and this answer
  // makes it find nothing newer.
  runner_.Answer("npm outdated", "{}");
  app_.onUpdateFactoryTapped();
  EXPECT_EQ(app_.logs.Get()[0].Title, "Обновление Kovral.Factory успешно");
  EXPECT_EQ(toolkit_.notifications.back(),
            std::make_pair(std::string("Обновления Kovral.Factory успешно"),
                           std::string("Подробности в логе")));
  EXPECT_FALSE(app_.updateFactoryBtn.Get().visible);
  // Hidden but enabled, so the next offer needs only to make it visible.
  EXPECT_TRUE(app_.updateFactoryBtn.Get().enabled);

  // A tap on the hidden button does nothing.
  const auto calls = runner_.calls.size();
  app_.onUpdateFactoryTapped();
  // No new call means the hidden button did not even start npm.
  EXPECT_EQ(runner_.calls.size(), calls);
}

// Start-up check of the environment. Each case builds its own window, because the probe, the
// dialogs and the loop count belong to a single Run(); from the fixture it uses little more than
// Settings().
TEST_F(UIAppTest, Gate) {
  struct Case {
    const char* name;
    std::function<void(ScriptedRunner&)> setup;
    bool stored;
    // Null when the check passes; otherwise the error whose text must appear in both the dialog
    // and the log.
    const common::Error* refusal;
  };
  const Case cases[] = {
      {"npm missing", [](ScriptedRunner& r) { r.missing.insert("npm"); }, false,
       &errors::ErrNpmRequired()},
      {"registry unreachable, node old too",
       [](ScriptedRunner& r) {
         // Two faults at once fix the precedence: the unreachable registry is reported, not the
         // old node.
         r.Answer("npm ping", "", "exit status 1");
         r.Answer("node --version", "v19.9.0");
       },
       false, &errors::ErrNpmRegistryUnavailable()},
      {"node missing names node", [](ScriptedRunner& r) { r.missing.insert("node"); }, false,
       &errors::ErrNodeJSRequired()},
      {"node version fails names node",
       [](ScriptedRunner& r) { r.Answer("node --version", "", "exit status 1"); }, false,
       &errors::ErrNodeJSRequired()},
      {"npm version fails names npm",
       [](ScriptedRunner& r) { r.Answer("npm --version", "", "exit status 1"); }, false,
       &errors::ErrNpmRequired()},
      {"node too old", [](ScriptedRunner& r) { r.Answer("node --version", "v19.9.0\n"); }, false,
       &errors::ErrNodeJSRequired()},
      {"node version no semver", [](ScriptedRunner& r) { r.Answer("node --version", "20.x"); },
       false, &errors::ErrNodeJSRequired()},
      {"pass without settings", [](ScriptedRunner&) {}, false, nullptr},
      {"pass with settings", [](ScriptedRunner&) {}, true, nullptr},
  };
  // The probe Run starts, and one started before the window was made (the
  // tool's own wiring) give the same gate.
  for (bool early : {false, true})
    for (const Case& c : cases) {
      // The case name is in each message; this adds which of the two probe paths was running.
      SCOPED_TRACE(early ? "probe started early" : "probe started by Run");
      // Locals in dependency order. The wiring refers to the runner, credentials and toolkit, so
      // it is declared after them and destroyed first.
      testutil::TempDir work, user;
      UserDir paths(user.path());
      MemoryCredentials creds(paths);
      ScriptedRunner runner(creds);
      runner.Healthy();
      c.setup(runner);
      RecordingToolkit toolkit;
      testutil::AppWiring wiring(toolkit, {work.path(), "dsn", "", &creds}, runner,
                                 "http://reg/repository/npm-group");
      // The probe has to be handed over before Run(), which then uses its result instead of
      // starting a second one. The lambda holds the wiring by reference, which works because the
      // wiring outlives the run.
      if (early) {
        wiring.app.UseProbe(
            std::async(std::launch::async, [&wiring] { return wiring.deps.EnvStat(); }));
      }
      // Stored before init(), so the window starts already knowing its settings.
      if (c.stored) wiring.provider.Set(Settings());
      ui::UIApp& app = wiring.app;
      app.init();
      app.Run();
      {
        std::lock_guard lock(runner.mu);
        const std::string ping = "npm ping --registry http://reg/repository/npm-group";
        // At most one, not exactly one, which leaves room for an environment refused before the
        // registry is asked.
        EXPECT_LE(std::count(runner.calls.begin(), runner.calls.end(), ping), 1)
            << c.name << ": the probe ran twice";
      }
      EXPECT_TRUE(toolkit.splash) << c.name;
      // The loop runs after a refusal too: the error dialog needs it to be shown, and closing that
      // dialog is what quits.
      EXPECT_EQ(toolkit.loops, 1) << c.name;
      const auto list = app.logs.Get();
      // Exactly one entry: a refusal replaces the usual start entry instead of joining it.
      ASSERT_EQ(list.size(), 1u) << c.name;
      if (c.refusal != nullptr) {
        ASSERT_EQ(toolkit.dialogs.size(), 1u) << c.name;
        EXPECT_EQ(toolkit.dialogs[0].title, "Error") << c.name;
        EXPECT_EQ(toolkit.dialogs[0].message, c.refusal->Text()) << c.name;
        EXPECT_TRUE(toolkit.dialogs[0].quitOnClose) << c.name;
        EXPECT_EQ(list[0].Type, "error") << c.name;
        EXPECT_EQ(list[0].Title, "Ошибка проверки окружения") << c.name;
        EXPECT_EQ(list[0].Message, c.refusal->Text()) << c.name;
        EXPECT_EQ(app.status.Get().state, SyncState::kWaitingSettings) << c.name;
      } else {
        EXPECT_TRUE(toolkit.dialogs.empty()) << c.name;
        EXPECT_EQ(list[0].Title, "Приложение запущено") << c.name;
        EXPECT_EQ(list[0].Type, "info") << c.name;
        // Passing the check starts nothing. With settings the window waits in the stopped state
        // with enable active; without them it still waits for settings.
        EXPECT_EQ(app.status.Get().state,
                  c.stored ? SyncState::kStopped : SyncState::kWaitingSettings)
            << c.name;
        EXPECT_EQ(app.status.Get().enableBtn.enabled, c.stored) << c.name;
        EXPECT_TRUE(app.appState().Deps.NpmRegistryConnected) << c.name;
      }
    }
}

// The report's path is the rest of the message after a fixed prefix, so the test cuts the prefix
// off and looks for the file.
TEST_F(UIAppTest, BugReportDialog) {
  Init();
  provider_.Set(Settings());
  app_.onBugReportTapped();
  ASSERT_EQ(toolkit_.dialogs.size(), 1u);
  EXPECT_EQ(toolkit_.dialogs[0].kind, "info");
  EXPECT_EQ(toolkit_.dialogs[0].title, "BugReport");
  const std::string prefix = "Приложите содержимое следующего файла к описанию бага:\n";
  ASSERT_TRUE(toolkit_.dialogs[0].message.starts_with(prefix));
  EXPECT_TRUE(testutil::Exists(toolkit_.dialogs[0].message.substr(prefix.size())));

  // A report that cannot be written shows the reason, not a path.
  std::filesystem::remove_all(pkg_ / ".kv-workspace");
  // A plain file holding the directory's name makes writing the report fail. The directory had to
  // be removed first, because a file cannot be written over it.
  testutil::WriteFile(pkg_ / ".kv-workspace", "a file where the directory should be");
  app_.onBugReportTapped();
  ASSERT_EQ(toolkit_.dialogs.size(), 2u);
  EXPECT_EQ(toolkit_.dialogs[1].kind, "error");
  EXPECT_TRUE(toolkit_.dialogs[1].message.starts_with("Не удалось записать отчёт об ошибке:\n"));
  // Unlike a refused environment, a failed report leaves the application running.
  EXPECT_FALSE(toolkit_.dialogs[1].quitOnClose);
}

// Cancelling puts the saved, trimmed settings back into the form, the password included.
TEST_F(UIAppTest, FormCancelAndLogSelection) {
  Init();
  app_.onFormSubmit({" h ", " m ", " p ", " " + pkg_.path() + " ", " e "});
  app_.onFormCancel();
  EXPECT_EQ(app_.formValues.Get(), (SyncConfiguration{"h", "m", "p", pkg_.path(), "e"}));
  const auto entry = logs::NewUILog("info", "title", "the message", std::tm{});
  app_.onLogSelected(entry);
  EXPECT_EQ(app_.logMessage.Get(), "the message");
  // A new entry goes on top and shifts the rows, so the shown message has to stay with the
  // selected entry and not with its row number.
  steps_.addLog(logs::NewUILog("info", "later", "other", std::tm{}));
  EXPECT_EQ(app_.logMessage.Get(), "the message");
  app_.onLogUnselected();
  EXPECT_EQ(app_.logMessage.Get(), "Выберите лог");
  app_.onValidationLogEdited("typed");
  // An edit of the report text goes into the same value that validation results write.
  EXPECT_EQ(app_.validationLog.Get(), "typed");
}

// After a failed start, applied settings find the tool idle: the rows are read
// again and nothing is started, only the stop every application sends.
TEST_F(UIAppTest, ApplyingAfterAFailedStartCountsAsIdle) {
  Init();
  app_.onFormSubmit(Settings());
  app_.onEnableTapped();
  app_.Apply(ui::SyncStartFailed{logs::NewUILog("error", "failed", "detail", std::tm{})});
  ASSERT_EQ(app_.status.Get().state, SyncState::kStartFailed);
  ASSERT_EQ(Requests(), (std::vector<std::string>{"stopSync", "startSync"}));
  // Changed on disk between the two submits, so the new name in the rows proves that the package
  // was read again.
  testutil::WriteFile(pkg_ / "package.json", R"({"name":"renamed","version":"0.4.0"})");

  app_.onFormSubmit(Settings());

  EXPECT_EQ(app_.status.Get().state, SyncState::kStopped);
  EXPECT_EQ(app_.usedPacketName.Get(), "Пакет: renamed");
  EXPECT_EQ(app_.usedPacketVersion.Get(), "Версия пакета: 0.4.0");
  EXPECT_EQ(Titles().front(), "Настройки сохранены");
  // The one added request is the stop; a window that took the failed run for a live one would have
  // added a start as well.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"stopSync", "startSync", "stopSync"}));
}

// A stored password entered for another server than the settings file names
// is left out, and the log says why at start.
TEST_F(UIAppTest, WithheldPasswordIsExplainedAtStart) {
  // Files and secret are prepared before Init(), because the settings are loaded when the window
  // is initialised.
  const std::string file = work_ / ".kv-workspace/kv-workspace.conf";
  testutil::MakeDirs(work_ / ".kv-workspace");
  // The file names moved:26379 while the secret below was saved for h:26379. That mismatch is what
  // keeps the password back. The password field in the file is left empty.
  testutil::WriteFile(file,
                      config::EncodeSettingsFile({"moved:26379", "m", "", pkg_.path(), "dev"}));
  // A false result means no error, so the secret is in place before the window starts.
  ASSERT_FALSE(creds_.StoreSecret(file, config::EncodeStoredPassword({"h:26379", "m", "pw"})));
  Init();
  app_.Run();
  EXPECT_EQ(app_.formValues.Get().RedisPassword, "");
  // Newest first, so the explanation is logged after the start entry. Run() is not stopped by it.
  ASSERT_EQ(Titles(), (std::vector<std::string>{"Пароль не подставлен", "Приложение запущено"}));
  EXPECT_EQ(app_.logs.Get()[0].Type, "error");
  // The message names the settings to compare, so the user knows what to correct.
  EXPECT_NE(app_.logs.Get()[0].Message.find("redisDsn или redisMaster"), std::string::npos);
}

// npm's output in an error, or a validation report, may hold the password:
// the log and the validation view never show it.
TEST_F(UIAppTest, PasswordNeverReachesTheLogOrTheValidationView) {
  Init();
  // The text to mask is taken from the current settings, so they must be stored before the updates
  // arrive.
  provider_.Set({"h:26379", "m", "s3cr3t-pw", pkg_.path(), "dev"});
  app_.Apply(
      ui::AddLog{logs::NewUILog("error", "npm s3cr3t-pw", "npm ERR! auth s3cr3t-pw\n", std::tm{})});
  // Title and message are masked alike, and the rest of the text, the line break included, is
  // kept.
  EXPECT_EQ(app_.logs.Get()[0].Title, "npm ********");
  EXPECT_EQ(app_.logs.Get()[0].Message, "npm ERR! auth ********\n");
  app_.Apply(ui::ValidationStatusChanged{
      ui::extractValidationStatusFromLog("Ошибка валидации ресурсов:\n s3cr3t-pw level: error")});
  // Two checks, because a view that dropped the whole report would also pass the first one.
  EXPECT_EQ(app_.validationLog.Get().find("s3cr3t-pw"), std::string::npos);
  EXPECT_NE(app_.validationLog.Get().find("********"), std::string::npos);
}

// Enter on a finding: its file in the package opens, and what went wrong, at
// once or later, goes to the status bar, never to the log.
TEST_F(UIAppTest, AFindingActivatedOpensItsFileAndTellsTheStatusBar) {
  Init();
  provider_.Set(Settings());
  testutil::MakeDirs(pkg_ / "src/forms");
  testutil::WriteFile(pkg_ / "src/forms/main.json", "{\n  \"title\": 1\n}\n");
  // Builds findings that differ only in their file, the one part this test varies.
  const auto finding = [](const char* file) {
    return usecase::sync::ValidationError{"form", file, "$.title", "нет заголовка", "error"};
  };
  // No opener: nothing.
  app_.onFindingActivated(finding("src/forms/main.json"), pkg_.path());
  // Until an opener is given, activating a finding is silently ignored, without even a status
  // message.
  EXPECT_TRUE(toolkit_.opened.empty());
  EXPECT_EQ(app_.statusMessage.Get(), "");

  // The opener is given this environment, so it must be declared first. With no editor in it,
  // opening goes to the toolkit, where the test records it.
  testutil::NoEditorEnv env;
  usecase::findings::OpenFindingUseCase opener(env);
  app_.UseFindingOpener(opener);
  const std::size_t logged = app_.logs.Get().size();
  struct Case {
    const char* file;
    const char* openFailure;  // the desktop's refusal
    // Whether the toolkit is asked to open the file. True in the last case as well: the request is
    // recorded, then refused.
    bool opens;
    const char* status;
  };
  const Case cases[] = {
      {"src/forms/main.json", "", true, ""},
      {"src/forms/missing.json", "", false, "Файл не найден: src/forms/missing.json"},
      {"../outside.json", "", false, "Файл вне пакета: ../outside.json"},
      {"src/forms/main.json", "Не удалось открыть файл: main.json", true,
       "Не удалось открыть файл: main.json"},
  };
  for (const Case& c : cases) {
    // The toolkit's record and the status bar keep their values between cases, so they are
    // cleared; otherwise an earlier message could pass for a new one.
    toolkit_.opened.clear();
    toolkit_.openFailure = c.openFailure;
    app_.statusMessage.Set("");
    app_.onFindingActivated(finding(c.file), pkg_.path());
    // The finding holds a path relative to the package, while the desktop must be given an
    // absolute one.
    const std::vector<std::string> opened =
        c.opens ? std::vector{platform::MakeAbsolute(c.file, pkg_.path())}
                : std::vector<std::string>{};
    EXPECT_EQ(toolkit_.opened, opened) << c.file;
    EXPECT_EQ(app_.statusMessage.Get(), c.status) << c.file;
  }
  EXPECT_EQ(app_.logs.Get().size(), logged);
}

// Ctrl+C on findings: each line names where its finding points when its file
// in the package holds the path; the others go as they are.
TEST_F(UIAppTest, CopiedFindingsNameTheirLineAndColumn) {
  Init();
  provider_.Set(Settings());
  testutil::MakeDirs(pkg_ / "src/forms");
  testutil::WriteFile(pkg_ / "src/forms/main.json", "{\n  \"title\": 1,\n  \"x\": [true]\n}\n");
  // One finding for each outcome: a path the file holds, a path it lacks, and a file outside the
  // package.
  auto found = std::make_shared<std::vector<usecase::sync::ValidationError>>(
      std::vector<usecase::sync::ValidationError>{
          {"form", "src/forms/main.json", "$.x[0]", "устарело", "warn"},
          {"form", "src/forms/main.json", "$.nothing", "нет", "error"},
          {"form", "../outside.json", "$", "вне", "error"},
      });
  // A finished pass is made by hand and given to the findings model, so no watch loop is needed to
  // fill the table.
  usecase::watch::PassEnd end;
  end.start.id = 1;
  end.start.packageRoot = pkg_.path();
  end.outcome = usecase::watch::PassOutcome::kDone;
  end.findings = found;
  app_.findings.PassEnded(end);
  // The row numbers passed to the copy are positions in this table, so the same table is handed
  // over with them.
  const auto table = app_.findings.view.Get().table;
  ASSERT_TRUE(table);
  // The copy is made on a thread of the findings' own.
  const auto copied = [&](const std::string& want) {
    // Polled under the toolkit's lock, since the clipboard is written by another thread. Waiting
    // for each copy also keeps it from landing after the next one.
    return testutil::PollUntil([&] {
      std::lock_guard lock(toolkit_.mu);
      return toolkit_.clipboard == want;
    });
  };

  // Without an opener nothing is looked up.
  app_.onFindingsCopy(table, {0, 1, 2});
  EXPECT_TRUE(
      copied("src/forms/main.json: Предупреждение: устарело\n"
             "src/forms/main.json: Ошибка: нет\n"
             "../outside.json: Ошибка: вне"))
      << toolkit_.clipboard;

  testutil::NoEditorEnv env;
  usecase::findings::OpenFindingUseCase opener(env);
  app_.UseFindingOpener(opener);
  app_.onFindingsCopy(table, {0, 1, 2});
  // The first line gains 3:9. The other two are copied without a place but not dropped, so the
  // copy keeps its three rows.
  EXPECT_TRUE(
      copied("src/forms/main.json:3:9: Предупреждение: устарело\n"
             "src/forms/main.json: Ошибка: нет\n"
             "../outside.json: Ошибка: вне"))
      << toolkit_.clipboard;

  // A copy of more rows than anyone reads goes without places.
  std::vector<std::uint32_t> many(ui::UIApp::kLocatedCopyRows + 1, 0);
  // Row 0 repeated, one more time than the limit allows. The previous copy began with a place,
  // 3:9, so the poll cannot succeed on old clipboard text.
  app_.onFindingsCopy(table, many);
  EXPECT_TRUE(testutil::PollUntil([&] {
    std::lock_guard lock(toolkit_.mu);
    return toolkit_.clipboard.starts_with(
        "src/forms/main.json: Предупреждение: устарело\n"
        "src/forms/main.json: Предупреждение: устарело\n");
  })) << toolkit_.clipboard;
}

}  // namespace

namespace {

// "Применить сейчас" and "Пауза" with a real watch loop behind them: enabled
// only while synchronisation runs, acting on the run, and the history and the
// tray following what the loop tells.
TEST(UIAppPasses, ButtonsActOnTheRunAndTheTrayFollows) {
  // No fixture here: the loop watches real files, so the environment is the platform's own and not
  // the scripted runner.
  testutil::TempDir work, user;
  UserDir paths{user.path()};
  MemoryCredentials creds{paths};
  testutil::RecordingToolkit toolkit;
  testutil::AppWiring wiring{toolkit, {work.path(), "dsn", "", &creds}, platform::Env::Default()};
  testutil::WatchWiring loop{platform::Env::Default(), 40ms};
  ui::UIApp& app = wiring.app;
  // Connected before init() and before the watch starts, so the first pass already reaches the
  // history.
  app.UsePasses(loop.watch);
  app.init();

  using ui::TrayBadge;
  // Reads the current value on each call, so later checks see what the last step changed.
  const auto buttons = [&] { return app.passButtons.Get(); };
  EXPECT_EQ(buttons(),
            (ui::PassButtons{{"Применить сейчас", true, false}, {"Пауза", true, false}}));
  EXPECT_EQ(app.tray.Get().badge, TrayBadge::kOff);

  testutil::Package pkg;
  // Starts the watch directly, past the window's request queue. That is why the window has to be
  // told by hand below that it is running.
  testutil::Recorder rec(loop.watch.Start({pkg.path(), "dev", "h:26379", "m", "pw"}));
  ASSERT_TRUE(rec.WaitForCount(3));
  // The first pass is in the history; the window learns of the watch.
  ASSERT_TRUE(testutil::PollUntil([&] { return app.history.view.Get().rows.size() == 1; }));
  // The buttons follow the window's state, not the loop: a pass is already done, yet they become
  // active only with this change.
  ui::UIAppTestAccess(app).changeState(SyncState::kRunning);
  EXPECT_EQ(buttons(), (ui::PassButtons{{"Применить сейчас", true, true}, {"Пауза", true, true}}));
  EXPECT_EQ(app.tray.Get().badge, TrayBadge::kValid);
  EXPECT_EQ(app.tray.Get().toggle.text, "Выключить");

  app.onApplyNowTapped();
  // The pass runs on the loop's side, so its row is waited for. The newest row comes first, and
  // the reason tells a manual pass from one caused by a file.
  ASSERT_TRUE(testutil::PollUntil([&] {
    const auto rows = app.history.view.Get().rows;
    return rows.size() == 2 && rows[0]->reason == "Вручную" &&
           rows[0]->outcome == "Пакет без ошибок";
  }));

  app.onPauseTapped();
  EXPECT_EQ(buttons().pause.text, "Продолжить");
  EXPECT_EQ(app.tray.Get().badge, TrayBadge::kPaused);
  // Pausing takes effect at once in the window, so no polling is needed. The count starts at zero.
  EXPECT_EQ(app.history.view.Get().statusLine, "Пауза: изменений ждут применения: 0");
  // While paused the change is counted but not applied, so the status line moves to 1 and no row
  // is added.
  pkg.Touch("meta.json");
  ASSERT_TRUE(testutil::PollUntil(
      [&] { return app.history.view.Get().statusLine == "Пауза: изменений ждут применения: 1"; }));
  // The same handler resumes. The change that was waiting is then applied in one pass whose reason
  // names the file.
  app.onPauseTapped();
  EXPECT_EQ(buttons().pause.text, "Пауза");
  ASSERT_TRUE(testutil::PollUntil([&] {
    const auto rows = app.history.view.Get().rows;
    return rows.size() == 3 && rows[0]->reason == "После паузы: meta.json" &&
           rows[0]->id > rows[1]->id;
  }));

  // Off: the buttons do nothing even when a tap was queued before.
  ui::UIAppTestAccess(app).changeState(SyncState::kStopped);
  EXPECT_EQ(buttons(),
            (ui::PassButtons{{"Применить сейчас", true, false}, {"Пауза", true, false}}));
  app.onApplyNowTapped();
  app.onPauseTapped();
  // Pausing is a toggle, so a tap let through here would have set it.
  EXPECT_FALSE(app.history.view.Get().pause.paused);
  // The loop is stopped and seen to close before the locals go out of scope, as the window and the
  // recorder are still attached to it.
  loop.watch.Stop({});
  ASSERT_TRUE(rec.WaitClosed());
  // Still three: the first pass, the manual one and the one after the pause. The ignored tap on
  // apply added no fourth.
  EXPECT_EQ(app.history.view.Get().rows.size(), 3u);
  EXPECT_EQ(app.tray.Get().badge, TrayBadge::kOff);
  EXPECT_EQ(app.tray.Get().toggle.text, "Включить");
}

}  // namespace
