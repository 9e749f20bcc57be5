// The tray's badge as the history stands: passes told by letters, fed to the
// real history's view model, each sequence with the badge it must give.
#include "ui/tray_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tray_badge_name.h"
#include "ui/pass_history.h"

namespace {

using namespace std::chrono_literals;
namespace watch = usecase::watch;
using ui::SyncState;
using ui::TrayBadge;

using testutil::BadgeName;

ui::StatusView Status(SyncState st) {
  ui::StatusView v;
  v.state = st;
  v.enableBtn = {"Включить", st != SyncState::kRunning, true};
  v.disableBtn = {"Выключить", st == SyncState::kRunning, true};
  return v;
}

// Feeds `passes` to `h`, oldest first, one letter a pass: V found nothing,
// W warnings, E errors, F failed to run, A cut short by a stop, R still
// running.
void Feed(ui::PassHistory& h, const std::string& passes) {
  std::uint64_t id = 0;
  for (const char letter : passes) {
    watch::PassStart s;
    s.id = ++id;
    s.reason = {watch::PassCause::kChange, "src/forms/main.json", 0};
    s.startedAt = std::chrono::system_clock::now();
    s.startedSteady = std::chrono::steady_clock::now();
    h.PassStarted(s);
    if (letter == 'R') continue;
    watch::PassEnd e;
    e.start = s;
    e.duration = 800ms;
    switch (letter) {
      case 'V':
        e.output = "Пакет без ошибок\n";
        break;
      case 'W':
        e.output = "Ошибка валидации ресурсов:\n {\n\t level: warn\n}\n";
        break;
      case 'E':
        e.output = "Ошибка валидации ресурсов:\n {\n\t level: error\n}\n";
        break;
      case 'F':
        e.outcome = watch::PassOutcome::kFailed;
        e.output = "connect ECONNREFUSED\n";
        e.err = common::Error::New("exit status 1");
        break;
      case 'A':
        e.outcome = watch::PassOutcome::kAbandoned;
        e.output = "Ошибка валидации ресурсов:\n";  // what it printed before the stop
        break;
      default:
        FAIL() << "no pass is written " << letter;
    }
    h.PassEnded(e);
  }
}

TEST(TrayBadge, TellsTheNewestPassThatWasNotCutShort) {
  struct Case {
    SyncState sync;
    const char* passes;
    bool paused;
    TrayBadge want;
  };
  const Case cases[] = {
      // No pass has told anything: neither valid nor off.
      {SyncState::kStarting, "", false, TrayBadge::kNoResult},
      {SyncState::kRunning, "", false, TrayBadge::kNoResult},
      {SyncState::kRunning, "A", false, TrayBadge::kNoResult},
      {SyncState::kStarting, "AA", false, TrayBadge::kNoResult},
      {SyncState::kStarting, "R", false, TrayBadge::kRunning},
      // Each outcome as the newest.
      {SyncState::kRunning, "V", false, TrayBadge::kValid},
      {SyncState::kRunning, "W", false, TrayBadge::kWarnings},
      {SyncState::kRunning, "E", false, TrayBadge::kErrors},
      {SyncState::kRunning, "F", false, TrayBadge::kErrors},
      {SyncState::kRunning, "EV", false, TrayBadge::kValid},
      {SyncState::kRunning, "VF", false, TrayBadge::kErrors},
      // A pass cut short tells nothing: the one before it counts.
      {SyncState::kRunning, "EA", false, TrayBadge::kErrors},
      {SyncState::kRunning, "WAA", false, TrayBadge::kWarnings},
      {SyncState::kRunning, "VEA", false, TrayBadge::kErrors},
      {SyncState::kRunning, "EAV", false, TrayBadge::kValid},
      {SyncState::kStarting, "EA", false, TrayBadge::kErrors},
      // A running pass and the pause come first; off is off.
      {SyncState::kRunning, "EAR", false, TrayBadge::kRunning},
      {SyncState::kRunning, "EA", true, TrayBadge::kPaused},
      {SyncState::kRunning, "", true, TrayBadge::kPaused},
      {SyncState::kStopped, "EA", false, TrayBadge::kOff},
      {SyncState::kWaitingSettings, "", false, TrayBadge::kOff},
      {SyncState::kStartFailed, "VA", false, TrayBadge::kErrors},
  };
  const ui::PassButtons buttons{{"Применить сейчас", true, true}, {"Пауза", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ui::StatusText(c.sync)) + ", passes \"" + c.passes + "\"" +
                 (c.paused ? ", paused" : ""));
    ui::PassHistory h;
    Feed(h, c.passes);
    if (c.paused) h.PauseChanged(1, true, 3);
    const ui::TrayView v = ui::MakeTrayView(Status(c.sync), "", h.view.Get(), buttons);
    EXPECT_STREQ(BadgeName(v.badge), BadgeName(c.want));
  }
}

}  // namespace
