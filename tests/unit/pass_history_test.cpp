// The history's view model without Qt: its texts as tables of cases, and the
// table it keeps from the watch loop's calls, in order or overtaken.
#include "ui/pass_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/format.h"
#include "logs/ui_log.h"
#include "platform/env.h"
#include "ui/tray_view.h"

namespace {

using namespace std::chrono_literals;
namespace watch = usecase::watch;
using ui::PassHistory;
using ui::PassState;
using watch::PassCause;
using watch::PassOutcome;
using Clock = std::chrono::steady_clock;

const Clock::time_point kT0{};

watch::PassStart Start(std::uint64_t id, watch::PassReason reason = {PassCause::kManual, "", 0},
                       Clock::duration at = 0s) {
  watch::PassStart s;
  s.id = id;
  s.reason = std::move(reason);
  s.startedAt = std::chrono::system_clock::now();
  s.startedSteady = kT0 + at;
  return s;
}

watch::PassEnd End(const watch::PassStart& start, PassOutcome outcome, std::string output = "",
                   Clock::duration took = 800ms, const char* err = "") {
  watch::PassEnd e;
  e.start = start;
  e.outcome = outcome;
  e.duration = took;
  e.output = std::move(output);
  if (*err) e.err = common::Error::New(err);
  return e;
}

const std::string kReport =
    "Ошибка валидации ресурсов:\n {\n\t level: error\n}\n{\n\t level: warn\n}";

TEST(PassTexts, Reasons) {
  struct Case {
    watch::PassReason reason;
    const char* want;
  };
  const Case cases[] = {
      {{PassCause::kFirst, "", 0}, "Первый проход"},
      {{PassCause::kManual, "", 0}, "Вручную"},
      {{PassCause::kChange, "src/forms/a.json", 0}, "Изменение: src/forms/a.json"},
      {{PassCause::kChange, "meta.json", 1}, "Изменение: meta.json и ещё 1"},
      {{PassCause::kChange, "src/x", 12}, "Изменение: src/x и ещё 12"},
      {{PassCause::kAfterPause, "src/x", 0}, "После паузы: src/x"},
      {{PassCause::kAfterPause, "src/x", 4}, "После паузы: src/x и ещё 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::PassReasonText(c.reason), c.want);
}

TEST(PassTexts, Durations) {
  struct Case {
    Clock::duration d;
    const char* want;
  };
  const Case cases[] = {
      {0ms, "0,0 с"},           {49ms, "0,0 с"},          {50ms, "0,1 с"},
      {800ms, "0,8 с"},         {12'430ms, "12,4 с"},     {59'940ms, "59,9 с"},
      {59'950ms, "1 мин 00 с"}, {65'000ms, "1 мин 05 с"}, {3'725'000ms, "62 мин 05 с"},
      {-5ms, "0,0 с"},  // a clock that went back shows nothing odd
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::PassDurationText(c.d), c.want)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.d).count() << " ms";
  }
}

TEST(PassTexts, Outcomes) {
  struct Case {
    watch::PassEnd end;
    const char* want;
    PassState state;
  };
  const watch::PassStart s = Start(1);
  const Case cases[] = {
      {End(s, PassOutcome::kDone, "pass 1\n"), "Пакет без ошибок", PassState::kValid},
      {End(s, PassOutcome::kDone, "Ошибка валидации ресурсов:\n {\n\t level: warn\n}"),
       "Пакет без ошибок(предупреждений: 1)", PassState::kWarnings},
      {End(s, PassOutcome::kDone, kReport), "Пакет с ошибками(ошибок: 1, предупреждений: 1)",
       PassState::kErrors},
      {End(s, PassOutcome::kFailed, kReport, 1s, "exit status 3"), "Ошибка: exit status 3",
       PassState::kFailed},
      {End(s, PassOutcome::kAbandoned), "Прервано", PassState::kAbandoned},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::PassOutcomeText(c.end), c.want);
    EXPECT_EQ(ui::PassStateOf(c.end), c.state) << c.want;
  }
}

TEST(PassHistoryModel, RowsNewestFirstWithTheirTexts) {
  PassHistory h;
  const auto first = Start(1, {PassCause::kFirst, "", 0});
  h.PassStarted(first);
  h.Tick(kT0 + 1500ms);
  auto v = h.view.Get();
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0]->start, logs::FormatTimestamp(platform::LocalTime(first.startedAt)));
  EXPECT_EQ(v.rows[0]->reason, "Первый проход");
  EXPECT_EQ(v.rows[0]->duration, "1,5 с");  // counts up while it runs
  EXPECT_EQ(v.rows[0]->outcome, "Выполняется");
  EXPECT_EQ(v.statusLine, "Проход выполняется: 1 с");
  EXPECT_EQ(v.lastState, PassState::kRunning);

  h.PassEnded(End(first, PassOutcome::kDone, "pass 1\n", 800ms));
  const auto second = Start(2, {PassCause::kChange, "src/a.json", 2}, 10s);
  h.PassStarted(second);
  h.PassEnded(End(second, PassOutcome::kFailed, "", 12'400ms, "exit status 3"));
  v = h.view.Get();
  ASSERT_EQ(v.rows.size(), 2u);
  EXPECT_EQ(v.rows[0]->id, 2u);
  EXPECT_EQ(v.rows[0]->reason, "Изменение: src/a.json и ещё 2");
  EXPECT_EQ(v.rows[0]->duration, "12,4 с");
  EXPECT_EQ(v.rows[0]->outcome, "Ошибка: exit status 3");
  EXPECT_EQ(v.rows[1]->duration, "0,8 с");
  EXPECT_EQ(v.rows[1]->outcome, "Пакет без ошибок");
  EXPECT_EQ(v.statusLine,
            "Последний проход: " + v.rows[0]->start.substr(6) + ", 12,4 с — Ошибка: exit status 3");
  EXPECT_EQ(v.lastState, PassState::kFailed);
}

TEST(PassHistoryModel, StatusLineBeforeAnyPassAndWhilePaused) {
  PassHistory h;
  EXPECT_EQ(h.view.Get().statusLine, "");
  h.PauseChanged(1, true, 0);
  EXPECT_EQ(h.view.Get().statusLine, "Пауза: изменений ждут применения: 0");
  h.PauseChanged(3, true, 4);
  // An older call that overtook the newer one is dropped.
  h.PauseChanged(2, true, 1);
  EXPECT_EQ(h.view.Get().statusLine, "Пауза: изменений ждут применения: 4");
  EXPECT_EQ(h.view.Get().pause, (ui::PauseView{true, 4}));
  // A pass running during the pause is what the line shows.
  const auto s = Start(1);
  h.PassStarted(s);
  h.Tick(kT0 + 3200ms);
  EXPECT_EQ(h.view.Get().statusLine, "Проход выполняется: 3 с");
  h.PassEnded(End(s, PassOutcome::kDone));
  EXPECT_EQ(h.view.Get().statusLine, "Пауза: изменений ждут применения: 4");
  h.PauseChanged(4, false, 0);
  EXPECT_TRUE(h.view.Get().statusLine.starts_with("Последний проход: "));
}

TEST(PassHistoryModel, AnEndThatOvertookItsStartKeepsOneFinishedRow) {
  PassHistory h;
  const auto s = Start(7, {PassCause::kChange, "meta.json", 0});
  h.PassEnded(End(s, PassOutcome::kAbandoned, "", 2s));
  h.PassStarted(s);
  h.PassOutput(7, "late\n", "");
  const auto v = h.view.Get();
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0]->outcome, "Прервано");
  EXPECT_EQ(v.rows[0]->reason, "Изменение: meta.json");
  // A second end of the same pass changes nothing.
  h.PassEnded(End(s, PassOutcome::kDone, "x"));
  EXPECT_EQ(h.view.Get().rows[0]->outcome, "Прервано");
}

TEST(PassHistoryModel, KeepsTheNewestRowsOnly) {
  PassHistory h;
  for (std::uint64_t id = 1; id <= ui::kHistoryRows + 5; ++id) {
    const auto s = Start(id);
    h.PassStarted(s);
    h.PassEnded(End(s, PassOutcome::kDone, "pass\n"));
  }
  const auto v = h.view.Get();
  ASSERT_EQ(v.rows.size(), ui::kHistoryRows);
  EXPECT_EQ(v.rows.front()->id, ui::kHistoryRows + 5);
  EXPECT_EQ(v.rows.back()->id, 6u);
  // An end of a pass older than every row kept adds nothing.
  h.PassEnded(End(Start(2), PassOutcome::kDone));
  EXPECT_EQ(h.view.Get().rows.back()->id, 6u);
}

TEST(PassHistoryModel, TheSelectedOutputIsLiveThenFinishedAndMasked) {
  PassHistory h([](std::string_view s) {
    std::string out(s);
    for (std::size_t at; (at = out.find("pw")) != std::string::npos;) out.replace(at, 2, "**");
    return out;
  });
  const auto s = Start(1);
  h.PassStarted(s);
  h.Select(1);
  ASSERT_TRUE(h.output.Get().text);
  EXPECT_EQ(*h.output.Get().text, "");
  h.PassOutput(1, "line pw 1\n", "partial");
  h.Tick(kT0 + 1s);
  EXPECT_EQ(*h.output.Get().text, "line ** 1\npartial");
  h.PassEnded(End(s, PassOutcome::kDone, "line pw 1\nfinished\n"));
  EXPECT_EQ(*h.output.Get().text, "line ** 1\nfinished\n");
  h.Select(0);
  EXPECT_FALSE(h.output.Get().text);

  // A pass cut short keeps what it showed, its unfinished line too.
  const auto cut = Start(2);
  h.PassStarted(cut);
  h.Select(2);
  h.PassOutput(2, "done\n", "half a li");
  h.PassEnded(End(cut, PassOutcome::kAbandoned));
  EXPECT_EQ(*h.output.Get().text, "done\nhalf a li");
}

TEST(PassHistoryModel, ALongOutputShowsItsTailOnly) {
  PassHistory h;
  const auto s = Start(1);
  h.PassStarted(s);
  h.Select(1);
  // A few MiB in pieces, as a configurator printing without end gives them.
  const std::string piece = std::string(64 * 1024 - 1, 'x') + "\n";
  const std::size_t pieces = 3 * (ui::kShownOutputBytes / piece.size());
  for (std::size_t i = 0; i < pieces; ++i) h.PassOutput(1, piece, "");
  h.Tick(kT0 + 1s);
  const std::string shown = *h.output.Get().text;
  const unsigned long long cut = pieces * piece.size() - ui::kShownOutputBytes;
  const std::string marker = common::Format(ui::kOutputCut, cut);
  EXPECT_TRUE(shown.starts_with(marker)) << shown.substr(0, 80);
  EXPECT_EQ(shown.size(), marker.size() + ui::kShownOutputBytes);

  // The finished text too; a cut never splits a character.
  std::string finished = "Ж" + std::string(ui::kShownOutputBytes, 'y');
  h.PassEnded(End(s, PassOutcome::kDone, finished));
  const std::string end = *h.output.Get().text;
  EXPECT_EQ(end, common::Format(ui::kOutputCut, 2) + std::string(ui::kShownOutputBytes, 'y'));
  finished = "Ж" + std::string(ui::kShownOutputBytes - 1, 'y');
  const auto s2 = Start(2);
  h.PassStarted(s2);
  h.Select(2);
  h.PassEnded(End(s2, PassOutcome::kDone, finished));
  EXPECT_EQ(*h.output.Get().text,
            common::Format(ui::kOutputCut, 2) + std::string(ui::kShownOutputBytes - 1, 'y'));
}

TEST(PassHistoryModel, OldOutputsGiveWayToTheBudget) {
  PassHistory h;
  const std::string big(ui::kShownOutputBytes, 'o');
  const std::size_t fit = ui::kHistoryOutputBudget / big.size();
  for (std::uint64_t id = 1; id <= fit + 2; ++id) {
    const auto s = Start(id);
    h.PassStarted(s);
    h.PassEnded(End(s, PassOutcome::kDone, big));
  }
  h.Select(1);
  EXPECT_EQ(*h.output.Get().text, ui::kOutputDropped);
  h.Select(fit + 2);
  EXPECT_EQ(*h.output.Get().text, big);
  h.Select(3);
  EXPECT_EQ(*h.output.Get().text, big);
}

TEST(TrayViewModel, BadgeTooltipAndMenu) {
  using ui::SyncState;
  using ui::TrayBadge;
  const auto status = [](SyncState st) {
    ui::StatusView v;
    v.state = st;
    v.enableBtn = {"Включить", st != SyncState::kRunning, true};
    v.disableBtn = {"Выключить", st == SyncState::kRunning, true};
    return v;
  };
  const auto history = [](std::optional<PassState> last, bool paused) {
    ui::HistoryView h;
    h.lastState = last;
    h.pause.paused = paused;
    h.statusLine = "Последний проход: 14:03:27, 0,8 с — Пакет без ошибок";
    return h;
  };
  struct Case {
    SyncState sync;
    std::optional<PassState> last;
    bool paused;
    TrayBadge want;
  };
  const Case cases[] = {
      {SyncState::kWaitingSettings, std::nullopt, false, TrayBadge::kOff},
      {SyncState::kStopped, PassState::kErrors, false, TrayBadge::kOff},
      {SyncState::kStarting, PassState::kRunning, false, TrayBadge::kRunning},
      {SyncState::kStartFailed, PassState::kFailed, false, TrayBadge::kErrors},
      {SyncState::kRunning, PassState::kRunning, true, TrayBadge::kRunning},
      {SyncState::kRunning, PassState::kValid, true, TrayBadge::kPaused},
      {SyncState::kRunning, PassState::kValid, false, TrayBadge::kValid},
      {SyncState::kRunning, PassState::kWarnings, false, TrayBadge::kWarnings},
      {SyncState::kRunning, PassState::kErrors, false, TrayBadge::kErrors},
      {SyncState::kRunning, PassState::kFailed, false, TrayBadge::kErrors},
  };
  const ui::PassButtons buttons{{"Применить сейчас", true, true}, {"Пауза", true, true}};
  for (const Case& c : cases) {
    const ui::TrayView v =
        ui::MakeTrayView(status(c.sync), "Пакет без ошибок", history(c.last, c.paused), buttons);
    EXPECT_EQ(v.badge, c.want) << ui::StatusText(c.sync);
    EXPECT_EQ(v.tooltip,
              "Kovral.Workspace\n" + std::string(ui::StatusText(c.sync)) +
                  "\nПакет без ошибок\nПоследний проход: 14:03:27, 0,8 с — Пакет без ошибок");
    EXPECT_EQ(v.toggle.text, c.sync == SyncState::kRunning ? "Выключить" : "Включить");
    EXPECT_EQ(v.applyNow, buttons.applyNow);
  }
  // Lines with nothing to say are left out.
  const ui::TrayView bare = ui::MakeTrayView(status(SyncState::kStopped), "", {}, buttons);
  EXPECT_EQ(bare.tooltip, "Kovral.Workspace\nСинхронизация выключена");
}

}  // namespace
