#include "ui/ui_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "watch_harness.h"

namespace {

using namespace std::chrono_literals;
namespace watch = usecase::watch;

// A window that records every update.
class RecordingUI : public ui::UI {
 public:
  struct Call {
    ui::UIEvent event;
    ui::UIPayload payload;
  };

  void Apply(ui::UIEvent event, ui::UIPayload payload) override {
    std::lock_guard lock(mu_);
    calls_.push_back({event, std::move(payload)});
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
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool WaitForCalls(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return calls_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  bool quit_ = false;
  std::shared_ptr<ui::EventQueue> queue_ = std::make_shared<ui::EventQueue>();
};

const logs::UILog& Log(const RecordingUI::Call& c) { return std::get<logs::UILog>(c.payload); }
const ui::ValidationStatus& Status(const RecordingUI::Call& c) {
  return std::get<ui::ValidationStatus>(c.payload);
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
  struct Case {
    watch::SyncIterationResult record;
    std::vector<ui::UIEvent> events;
    std::string type;
    std::string title;
    std::string message;
  };
  const Case cases[] = {
      {{watch::kSyncStartSync, "", {}},
       {ui::UIEventAddLog},
       "info",
       "Старт итерации синхронизации",
       ""},
      {{watch::kSyncEndSync, report, {}},
       {ui::UIEventValidationStatus, ui::UIEventAddLog},
       "info",
       "Завершение итерации синхронизации",
       report},
      {{watch::kSyncError, "", common::Error::New("error: watched file or folder deleted")},
       {ui::UIEventValidationStatus, ui::UIEventAddLog},
       "error",
       "Ошибка итерации синхронизации",
       "error: watched file or folder deleted:\n"},
      {{watch::kSyncStartWatch, "", {}},
       {ui::UIEventSyncStarted},
       "info",
       "Синхронизация включена",
       ""},
      {{watch::kSyncEndWatch, "", {}},
       {ui::UIEventSyncStopped},
       "info",
       "Синхронизация выключена",
       ""},
      {{watch::kSyncStartWatchError, "",
        common::Error::New("не удалось выполнить синхронизацию: exit status 1:\n" + report)},
       {ui::UIEventValidationStatus, ui::UIEventSyncStartFailed},
       "error",
       "Ошибка запуска синхронизации",
       "не удалось выполнить синхронизацию: exit status 1:\n" + report + ":\n"},
      {{"sync-something-else", "x", {}}, {}, "", "", ""},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    manager.handle(c.record);
    const auto calls = ui_.Calls();
    ASSERT_EQ(calls.size(), seen + c.events.size()) << c.record.Event;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(calls[seen + i].event, c.events[i]) << c.record.Event;
    }
    if (!c.events.empty()) {
      const logs::UILog& log = Log(calls.back());
      EXPECT_EQ(log.Type, c.type) << c.record.Event;
      EXPECT_EQ(log.Title, c.title) << c.record.Event;
      EXPECT_EQ(log.Message, c.message) << c.record.Event;
      EXPECT_TRUE(std::regex_match(log.Timestamp, std::regex(R"(\d\d\.\d\d \d\d:\d\d:\d\d)")));
    }
    seen = calls.size();
  }
  const auto calls = ui_.Calls();
  // The end of a pass shows its report; a watcher error returns to valid; a
  // failed start shows the report found in the error's text.
  EXPECT_EQ(Status(calls[1]).State, ui::ValidationStateErrors);
  EXPECT_EQ(Status(calls[3]).State, ui::ValidationStateValid);
  EXPECT_EQ(Status(calls[3]).Status(), "Пакет без ошибок");
  EXPECT_EQ(Status(calls[7]).State, ui::ValidationStateErrors);
  EXPECT_EQ(Status(calls[7]).ErrCount, 1);
}

TEST_F(UIManagerTest, RequestsDriveRunsAndTwoConsumersShareOneQueue) {
  testutil::Package pkg;
  pkg.Gate(1);
  std::optional<ui::UIManager> manager;
  manager.emplace(watch_, ui_, platform::Env::Default());
  std::thread gui([&] { manager->Run(); });
  auto queue = ui_.Listen();

  // Stop with nothing running: no update.
  ASSERT_TRUE(queue->Send({event::kStopSync, std::nullopt}));
  const event::SyncEventParams params{pkg.path(), "dev", "h:26379", "m", "pw"};
  // Two starts while the first is still starting (its first pass held): one
  // run, two consumers. The manager takes the next request once it has
  // handled both.
  ASSERT_TRUE(queue->Send({event::kStartSync, params}));
  ASSERT_TRUE(queue->Send({event::kStartSync, params}));
  ASSERT_TRUE(queue->Send({"unknownRequest", std::nullopt}));
  pkg.Release(1);
  // start-sync (1), end-sync (2), start-watch (1)
  ASSERT_TRUE(ui_.WaitForCalls(4));
  pkg.Touch("src/forms/main.json");
  ASSERT_TRUE(ui_.WaitForCalls(7));
  ASSERT_TRUE(queue->Send({event::kStopSync, std::nullopt}));
  ASSERT_TRUE(ui_.WaitForCalls(8));

  ui_.Quit();
  gui.join();
  queue->Close();   // lets the manager loop end so the manager can be destroyed
  manager.reset();  // every consumer has ended: no update can follow

  const auto calls = ui_.Calls();
  ASSERT_EQ(calls.size(), 8u);
  int started = 0, stopped = 0, logs = 0, statuses = 0;
  for (const auto& c : calls) {
    started += c.event == ui::UIEventSyncStarted;
    stopped += c.event == ui::UIEventSyncStopped;
    logs += c.event == ui::UIEventAddLog;
    statuses += c.event == ui::UIEventValidationStatus;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(logs, 4);
  EXPECT_EQ(statuses, 2);
  EXPECT_EQ(calls.back().event, ui::UIEventSyncStopped);
  EXPECT_EQ(pkg.Runs(), 2);
}

}  // namespace
