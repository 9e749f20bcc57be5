#include "ui/ui_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "common/overloaded.h"
#include "watch_harness.h"

namespace {

using namespace std::chrono_literals;
namespace watch = usecase::watch;

// A window that records every update.
class RecordingUI : public ui::UI {
 public:
  using Call = ui::UIUpdate;

  void Apply(ui::UIUpdate update) override {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(update));
    cv_.notify_all();
  }
  std::shared_ptr<ui::EventQueue> Listen() override { return queue_; }
  void Run() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return quit_; });
  }

  void Quit() {
    std::lock_guard lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  // Returns a copy made under the lock, so a test can index it while further updates arrive.
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool WaitForCalls(std::size_t n) {
    std::unique_lock lock(mu_);
    // Gives false after 20 s without the n-th update. More than n also counts as success, so exact
    // totals need a separate check.
    return cv_.wait_for(lock, 20s, [&] { return calls_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  bool quit_ = false;
  std::shared_ptr<ui::EventQueue> queue_ = std::make_shared<ui::EventQueue>();
};

// An update as one line: its kind and what the window shows of it. The
// entries' times are checked on their own.
std::string Describe(const ui::UIUpdate& update) {
  const auto entry = [](const char* kind, const logs::UILog& l) {
    return std::string(kind) + " " + l.Type + " " + l.Title + ": " + l.Message;
  };
  return std::visit(
      common::Overloaded{
          [](const ui::ApplyConfig&) { return std::string("ApplyConfig"); },
          [](const ui::StartSync&) { return std::string("StartSync"); },
          [](const ui::StopSync&) { return std::string("StopSync"); },
          [&](const ui::SyncStarted& u) { return entry("SyncStarted", u.Log); },
          [&](const ui::SyncStopped& u) { return entry("SyncStopped", u.Log); },
          [&](const ui::SyncStartFailed& u) { return entry("SyncStartFailed", u.Log); },
          [&](const ui::AddLog& u) { return entry("AddLog", u.Log); },
          [](const ui::ValidationStatusChanged& u) {
            return "ValidationStatusChanged " + u.Status.Status();
          },
      },
      update);
}

// The log entry an update carries, if any.
const logs::UILog* Entry(const ui::UIUpdate& update) {
  return std::visit(common::Overloaded{
                        [](const ui::SyncStarted& u) { return &u.Log; },
                        [](const ui::SyncStopped& u) { return &u.Log; },
                        [](const ui::SyncStartFailed& u) { return &u.Log; },
                        [](const ui::AddLog& u) { return &u.Log; },
                        [](const auto&) -> const logs::UILog* { return nullptr; },
                    },
                    update);
}

class UIManagerTest : public ::testing::Test {
 protected:
  usecase::sync::SyncUseCase sync_{platform::Env::Default()};
  usecase::deps::DepsUseCase deps_{platform::Env::Default()};
  watch::WatchUseCase watch_{sync_, deps_, platform::Env::Default(), {40ms}};
  RecordingUI ui_;
};

TEST_F(UIManagerTest, EachRecordKindBecomesItsUpdates) {
  ui::UIManager manager(watch_, ui_, platform::Env::Default());
  const std::string report =
      "Ошибка валидации ресурсов:\n {\n\t resourceType: ,\n\t resourcePath: ,\n\t path: ,\n\t "
      "message: ,\n\t level: error\n}";
  const std::string failure = "не удалось выполнить синхронизацию: exit status 1:\n" + report;
  struct Case {
    watch::SyncIterationResult record;
    std::vector<std::string> updates;
  };
  // A pass, failed or not, shows the report in its output; a watcher error
  // returns to valid; a failed start shows the report found in the error's
  // text.
  const Case cases[] = {
      {{watch::kSyncStartSync, "", {}}, {"AddLog info Старт итерации синхронизации: "}},
      {{watch::kSyncEndSync, report, {}},
       {"ValidationStatusChanged Пакет с ошибками(ошибок: 1, предупреждений: 0)",
        "AddLog info Завершение итерации синхронизации: " + report}},
      {{watch::kSyncError, report, common::Error::New("exit status 1")},
       {"ValidationStatusChanged Пакет с ошибками(ошибок: 1, предупреждений: 0)",
        "AddLog error Ошибка итерации синхронизации: exit status 1:\n" + report}},
      {{watch::kSyncError, "", common::Error::New("error: watched file or folder deleted")},
       {"ValidationStatusChanged Пакет без ошибок",
        "AddLog error Ошибка итерации синхронизации: error: watched file or folder deleted:\n"}},
      {{watch::kSyncStartWatch, "", {}}, {"SyncStarted info Синхронизация включена: "}},
      {{watch::kSyncEndWatch, "", {}}, {"SyncStopped info Синхронизация выключена: "}},
      {{watch::kSyncStartWatchError, "", common::Error::New(failure)},
       {"ValidationStatusChanged Пакет с ошибками(ошибок: 1, предупреждений: 0)",
        "SyncStartFailed error Ошибка запуска синхронизации: " + failure + ":\n"}},
      // A record of an unknown kind cannot be made: the kinds are an enum,
      // and nothing decodes a kind from text or a number.
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    manager.handle(c.record);
    const auto calls = ui_.Calls();
    std::vector<std::string> got;
    for (std::size_t i = seen; i < calls.size(); ++i) {
      got.push_back(Describe(calls[i]));
      if (const logs::UILog* log = Entry(calls[i])) {
        EXPECT_TRUE(std::regex_match(log->Timestamp, std::regex(R"(\d\d\.\d\d \d\d:\d\d:\d\d)")))
            << log->Timestamp;
      }
    }
    EXPECT_EQ(got, c.updates) << watch::Name(c.record.Event);
    seen = calls.size();
  }
}

TEST_F(UIManagerTest, RequestsDriveRunsAndStartsJoinTheCurrentRun) {
  testutil::Package pkg;
  pkg.Gate(1);
  std::optional<ui::UIManager> manager;
  manager.emplace(watch_, ui_, platform::Env::Default());
  std::thread gui([&] { manager->Run(); });
  auto queue = ui_.Listen();

  // Stop with nothing running: no update. (A request other than a start or
  // a stop cannot be sent: the queue carries only those two types.)
  ASSERT_TRUE(queue->Send(event::StopSync{}));
  const event::SyncEventParams params{pkg.path(), "dev", "h:26379", "m", "pw"};
  // Two starts while the first is still starting (its first pass held): one
  // run, read by one consumer. A third start, taken only once the manager
  // has handled the second, joins the same run.
  ASSERT_TRUE(queue->Send(event::StartSync{params}));
  ASSERT_TRUE(queue->Send(event::StartSync{params}));
  ASSERT_TRUE(queue->Send(event::StartSync{params}));
  pkg.Release(1);
  // start-sync (1), end-sync (2), start-watch (1)
  ASSERT_TRUE(ui_.WaitForCalls(4));
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(ui_.WaitForCalls(7));
  ASSERT_TRUE(queue->Send(event::StopSync{}));
  ASSERT_TRUE(ui_.WaitForCalls(8));

  ui_.Quit();
  gui.join();
  queue->Close();   // lets the manager loop end so the manager can be destroyed
  manager.reset();  // every consumer has ended: no update can follow

  const auto calls = ui_.Calls();
  ASSERT_EQ(calls.size(), 8u);
  int started = 0, stopped = 0, logs = 0, statuses = 0;
  for (const auto& c : calls) {
    started += std::holds_alternative<ui::SyncStarted>(c);
    stopped += std::holds_alternative<ui::SyncStopped>(c);
    logs += std::holds_alternative<ui::AddLog>(c);
    statuses += std::holds_alternative<ui::ValidationStatusChanged>(c);
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(logs, 4);
  EXPECT_EQ(statuses, 2);
  EXPECT_TRUE(std::holds_alternative<ui::SyncStopped>(calls.back())) << Describe(calls.back());
  EXPECT_EQ(pkg.Runs(), 2);
}

}  // namespace
