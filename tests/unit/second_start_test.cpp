// "Включить" again while a start is under way, with the real UI manager loop
// and watch loop behind the window: one run, one consumer of its records,
// and every record applied once, in the order the run sent them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_wiring.h"
#include "common/overloaded.h"
#include "recording_toolkit.h"
#include "scripted_runner.h"
#include "test_doubles.h"
#include "test_util.h"
#include "ui/ui_app.h"
#include "ui/ui_manager.h"
#include "ui_app_test_access.h"
#include "watch_harness.h"
#include "watch_wiring.h"

namespace {

using namespace std::chrono_literals;
using ui::SyncState;
using ui::UIManagerTestAccess;

// The manager's loop on a thread of the test's own, torn down as the tool
// never does: the window's queue closed (ending the loop), the run stopped
// (ending its consumer), then the manager waits for its threads.
class LoopOver {
 public:
  LoopOver(usecase::watch::WatchUseCase& watch, ui::UI& window, platform::Env& env)
      : watch_(watch), window_(window), manager_(watch, window, env) {
    loop_ = std::thread([this] { manager_.loop(); });
  }
  ~LoopOver() {
    window_.Listen()->Close();
    loop_.join();
    watch_.Stop({});
  }
  LoopOver(const LoopOver&) = delete;
  LoopOver& operator=(const LoopOver&) = delete;

  std::size_t consumers() { return UIManagerTestAccess::Consumers(manager_); }

 private:
  usecase::watch::WatchUseCase& watch_;
  ui::UI& window_;
  ui::UIManager manager_;
  std::thread loop_;
};

// A package the window's package rows can read, with the configurator's
// first pass held until released.
class HeldPackage : public testutil::Package {
 public:
  HeldPackage() {
    testutil::MakeDirs(*this / "node_modules/@kv/factory");
    testutil::MakeDirs(*this / "node_modules/@kv/configurator-cli");
    testutil::WriteFile(*this / "node_modules/@kv/factory/package.json", R"({"version":"1.0.0"})");
    testutil::WriteFile(*this / "node_modules/@kv/configurator-cli/package.json",
                        R"({"version":"1.0.2"})");
    Gate(1);
  }
};

int Count(const std::vector<std::string>& titles, const std::string& title) {
  return static_cast<int>(std::count(titles.begin(), titles.end(), title));
}

TEST(SecondStart, TapsWhileStartingGiveOneRunAndEveryRecordOnce) {
  testutil::TempDir work, user;
  testutil::UserDirPaths paths{user.path()};
  testutil::MemoryCredentials creds{paths};
  testutil::ScriptedRunner runner{creds};
  runner.Healthy();
  testutil::RecordingToolkit toolkit;
  testutil::AppWiring wiring{
      toolkit, {work.path(), "dsn", "", &creds}, runner, "http://reg/repository/npm-group"};
  ui::UIApp& app = wiring.app;
  testutil::WatchWiring passes{platform::Env::Default(), 40ms};
  app.init();
  HeldPackage pkg;
  LoopOver loop(passes.watch, app, runner);
  const auto titles = [&] {
    std::vector<std::string> t;
    for (const auto& entry : app.logs.Get()) t.push_back(entry.Title);
    return t;
  };

  app.onFormSubmit({"h:26379", "m", "pw", pkg.path(), "dev"});
  app.onEnableTapped();
  // The first pass runs: the start is under way, and "Включить" still shows.
  ASSERT_TRUE(pkg.WaitStarted(1));
  ASSERT_EQ(app.status.Get().state, SyncState::kStarting);
  ASSERT_TRUE(app.status.Get().enableBtn.visible && app.status.Get().enableBtn.enabled);
  app.onEnableTapped();
  app.onTrayToggleTapped();  // the tray's "Включить" goes the same way
  EXPECT_EQ(app.status.Get().state, SyncState::kStarting);
  EXPECT_EQ(loop.consumers(), 1u);

  pkg.Release(1);
  ASSERT_TRUE(testutil::PollUntil([&] { return app.status.Get().state == SyncState::kRunning; }));
  pkg.Touch("meta.json");
  ASSERT_TRUE(testutil::PollUntil(
      [&] { return Count(titles(), "Завершение итерации синхронизации") == 2; }));
  app.onDisableTapped();
  ASSERT_TRUE(testutil::PollUntil([&] { return Count(titles(), "Синхронизация выключена") == 1; }));

  // Newest first: one start, the first pass, the watch, the change's pass,
  // the stop; nothing twice, nothing out of turn.
  EXPECT_EQ(titles(), (std::vector<std::string>{
                          "Синхронизация выключена",
                          "Завершение итерации синхронизации",
                          "Старт итерации синхронизации",
                          "Синхронизация включена",
                          "Завершение итерации синхронизации",
                          "Старт итерации синхронизации",
                          "Инициализация синхронизации",
                          "Настройки сохранены",
                      }));
  EXPECT_EQ(app.status.Get().state, SyncState::kStopped);
  EXPECT_EQ(pkg.Runs(), 2);
}

// A window that records every update and the thread that applied it.
class RecordingUI : public ui::UI {
 public:
  void Apply(ui::UIUpdate update) override {
    std::lock_guard lock(mu_);
    kinds_.push_back(std::visit(
        common::Overloaded{
            [](const ui::SyncStarted&) { return std::string("SyncStarted"); },
            [](const ui::SyncStopped&) { return std::string("SyncStopped"); },
            [](const ui::AddLog& u) { return "AddLog " + u.Log.Title; },
            [](const ui::ValidationStatusChanged&) { return std::string("ValidationStatus"); },
            [](const auto&) { return std::string("other"); },
        },
        update));
    threads_.insert(std::this_thread::get_id());
  }
  std::shared_ptr<ui::EventQueue> Listen() override { return queue_; }
  void Run() override {}

  std::vector<std::string> Kinds() {
    std::lock_guard lock(mu_);
    return kinds_;
  }
  std::size_t Threads() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> kinds_;
  std::set<std::thread::id> threads_;
  std::shared_ptr<ui::EventQueue> queue_ = std::make_shared<ui::EventQueue>();
};

// Start requests that reach the manager while a run is current (a settings
// change's restart racing a late record, say) join the run and its one
// consumer.
TEST(SecondStart, StartRequestsForTheCurrentRunStartNoSecondConsumer) {
  testutil::WatchWiring passes{platform::Env::Default(), 40ms};
  RecordingUI window;
  HeldPackage pkg;
  LoopOver loop(passes.watch, window, platform::Env::Default());
  const auto queue = window.Listen();
  const event::SyncEventParams params{pkg.path(), "dev", "h:26379", "m", "pw"};

  ASSERT_TRUE(queue->Send(event::StartSync{params}));
  ASSERT_TRUE(pkg.WaitStarted(1));
  ASSERT_TRUE(queue->Send(event::StartSync{params}));
  ASSERT_TRUE(queue->Send(event::StartSync{params}));
  // Taken only once the manager has handled the one before.
  ASSERT_TRUE(queue->Send(event::StartSync{params}));
  EXPECT_EQ(loop.consumers(), 1u);

  pkg.Release(1);
  ASSERT_TRUE(testutil::PollUntil([&] { return window.Kinds().size() >= 4; }));
  ASSERT_TRUE(queue->Send(event::StopSync{}));
  ASSERT_TRUE(testutil::PollUntil([&] { return window.Kinds().size() >= 5; }));
  EXPECT_EQ(window.Kinds(), (std::vector<std::string>{
                                "AddLog Старт итерации синхронизации",
                                "ValidationStatus",
                                "AddLog Завершение итерации синхронизации",
                                "SyncStarted",
                                "SyncStopped",
                            }));
  EXPECT_EQ(window.Threads(), 1u);
  EXPECT_EQ(pkg.Runs(), 1);
}

}  // namespace
