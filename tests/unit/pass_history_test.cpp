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

// Drives the history's view model by hand and compares what it publishes with literal texts. Start
// and End build the arguments of the watch loop's calls, with steady times counted from the fixed
// origin below, so a running duration follows from the numbers a test passes and nobody waits. The
// model tests feed these calls to a PassHistory, then read the rows and status line from view and
// the selected text from output. The other tests call the free functions for texts, row steps,
// output steps and the tray directly, mostly through tables of cases.
const Clock::time_point kT0{};

// Builds a start whose steady time is the origin plus `at`, so Tick(kT0 + 1500ms) on a default
// start means 1.5 s of running. The wall time is the real now, which is why the tests derive the
// expected start text from startedAt or compare only the ends of a status line.
watch::PassStart Start(std::uint64_t id, watch::PassReason reason = {PassCause::kManual, "", 0},
                       Clock::duration at = 0s) {
  watch::PassStart s;
  s.id = id;
  s.reason = std::move(reason);
  s.startedAt = std::chrono::system_clock::now();
  s.startedSteady = kT0 + at;
  return s;
}

// Carries its start along, so an end can be handed to a PassHistory that has never heard of the
// pass. The duration is the caller's number and is not computed from the start's steady time.
watch::PassEnd End(const watch::PassStart& start, PassOutcome outcome, std::string output = "",
                   Clock::duration took = 800ms, const char* err = "") {
  watch::PassEnd e;
  e.start = start;
  e.outcome = outcome;
  e.duration = took;
  e.output = std::move(output);
  // An empty text leaves the error as it was default-made; only a failed pass in these tests gives
  // one.
  if (*err) e.err = common::Error::New(err);
  return e;
}

// One block at level error and one at level warn, so that both counts in the outcome text are 1
// and errors must win over warnings in the state.
const std::string kReport =
    "Ошибка валидации ресурсов:\n {\n\t level: error\n}\n{\n\t level: warn\n}";

TEST(PassTexts, Reasons) {
  struct Case {
    watch::PassReason reason;
    const char* want;
  };
  // The number counts the paths beyond the one named: 0 leaves the tail out, 1 gives "и ещё 1".
  // The first and the manual pass show no path.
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
  // Pairs on each side of a limit. Tenths round half up: 49 ms gives 0,0 and 50 ms gives 0,1. The
  // rounding comes before the choice of form, so 59 950 ms, which would read 60,0, already turns
  // into "1 мин 00 с". Minutes are not folded into hours: 3725 s is 62 * 60 + 5.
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
    bool exited;
    const char* want;
    PassState state;
  };
  const watch::PassStart s = Start(1);
  // For a finished pass the state comes from the levels found in its output. A failed one shows
  // its error even though the same report is in its output. The `exited` flag alters the text of
  // an abandoned pass alone.
  const Case cases[] = {
      {End(s, PassOutcome::kDone, "pass 1\n"), false, "Пакет без ошибок", PassState::kValid},
      {End(s, PassOutcome::kDone, "Ошибка валидации ресурсов:\n {\n\t level: warn\n}"), false,
       "Пакет без ошибок(предупреждений: 1)", PassState::kWarnings},
      {End(s, PassOutcome::kDone, kReport), false, "Пакет с ошибками(ошибок: 1, предупреждений: 1)",
       PassState::kErrors},
      {End(s, PassOutcome::kFailed, kReport, 1s, "exit status 3"), false, "Ошибка: exit status 3",
       PassState::kFailed},
      {End(s, PassOutcome::kAbandoned), false, "Остановлено, проход завершается",
       PassState::kAbandoned},
      {End(s, PassOutcome::kAbandoned), true, "Прервано", PassState::kAbandoned},
      // Only a stopped pass waits for its configurator.
      {End(s, PassOutcome::kDone, "pass 1\n"), true, "Пакет без ошибок", PassState::kValid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::PassOutcomeText(c.end, c.exited), c.want);
    // The state is asked without the exited flag, so both abandoned cases expect the same state
    // although their texts differ.
    EXPECT_EQ(ui::PassStateOf(c.end), c.state) << c.want;
  }
}

TEST(PassTexts, ColumnsAndHeaders) {
  const ui::PassRow row{7,       "05.03 14:07:09",   "Вручную",
                        "1,5 с", "Пакет без ошибок", PassState::kValid};
  struct Case {
    int column;
    const char* header;
    const char* cell;
  };
  // The last two cases lie just outside the range, one past the last column and one before the
  // first; both must give empty texts for header and cell.
  const Case cases[] = {
      {ui::kPassStartColumn, "Начало", "05.03 14:07:09"},
      {ui::kPassReasonColumn, "Причина", "Вручную"},
      {ui::kPassDurationColumn, "Длительность", "1,5 с"},
      {ui::kPassOutcomeColumn, "Итог", "Пакет без ошибок"},
      {ui::kPassColumns, "", ""},
      {-1, "", ""},
  };
  // Pins the count, so adding a column fails here until the table above is extended as well.
  EXPECT_EQ(ui::kPassColumns, 4);
  for (const Case& c : cases) {
    EXPECT_EQ(ui::PassHeader(c.column), c.header) << c.column;
    EXPECT_EQ(ui::PassCell(row, c.column), c.cell) << c.column;
  }
}

// Rows for the diff: an id and its outcome text, made anew each time as the
// view model makes a row that changed.
struct DiffRow {
  // What makes a row the same row before and after; a different id is a removal and an insertion,
  // not a change.
  std::uint64_t id;
  // The one cell that varies between rows built by Rows, so a change found there is confined to
  // the outcome column.
  const char* outcome;
};
// Makes fresh objects on each call, even for equal rows. A diff that compared pointers would
// therefore report every row as changed; the case with new row objects and no steps depends on
// this.
std::vector<std::shared_ptr<const ui::PassRow>> Rows(const std::vector<DiffRow>& rows) {
  std::vector<std::shared_ptr<const ui::PassRow>> out;
  for (const DiffRow& r : rows) {
    out.push_back(std::make_shared<const ui::PassRow>(
        ui::PassRow{r.id, "05.03 14:07:09", "r", "1,0 с", r.outcome, PassState::kValid}));
  }
  return out;
}

// The steps of the diff, applied as a table model applies them; every row
// that stays must keep its place in between, so each step is checked
// against the rows as they stand.
std::vector<std::shared_ptr<const ui::PassRow>> Apply(
    std::vector<std::shared_ptr<const ui::PassRow>> rows,
    const std::vector<std::shared_ptr<const ui::PassRow>>& next,
    const std::vector<ui::RowStep>& steps) {
  // Each index refers to the list as the steps before it left it, so the order of the steps
  // matters. From 3,2,1 to 5,4,3,2: inserting two at 0 gives 5,4,3,2,1, and only then is the row
  // to drop at 4.
  for (const ui::RowStep& s : steps) {
    // Iterator arithmetic is signed, while the step holds unsigned positions.
    const auto at = static_cast<std::ptrdiff_t>(s.at);
    const auto count = static_cast<std::ptrdiff_t>(s.count);
    switch (s.kind) {
      case ui::RowStep::kRemove:
        EXPECT_LE(s.at + s.count, rows.size());
        rows.erase(rows.begin() + at, rows.begin() + at + count);
        break;
      case ui::RowStep::kInsert:
        EXPECT_LE(s.at, rows.size());
        // The new rows are taken from `next` at the very index they go to. That works only if
        // everything above the insertion point already stands as in `next`, which is the rule the
        // diff has to keep.
        rows.insert(rows.begin() + at, next.begin() + at, next.begin() + at + count);
        break;
      case ui::RowStep::kChange:
        // By the time a change is applied the row must have reached its final index, so both lists
        // are read at the same position and must show the same id.
        EXPECT_EQ(rows[s.at]->id, next[s.at]->id);
        // Replaces a single row: each change step expected below has a count of 1, and rows 0 and
        // 2 changing gives two steps.
        rows[s.at] = next[s.at];
        break;
    }
  }
  return rows;
}

TEST(PassRowDiff, StepsKeepEveryRowThatStays) {
  using Step = ui::RowStep;
  // Used as both the first and the last changed column, since rows from Rows differ in their
  // outcome alone.
  const int kOutcome = ui::kPassOutcomeColumn;
  struct Case {
    const char* name;
    std::vector<DiffRow> before;
    std::vector<DiffRow> after;
    std::vector<Step> steps;
  };
  // Ids fall from top to bottom, newest first, as the model keeps them. Where rows are both added
  // and dropped the insertion comes first: 2,1 to 9,8 goes through 9,8,2,1 and then removes two
  // rows at 2.
  const Case cases[] = {
      {"the first rows", {}, {{3, "a"}, {2, "a"}, {1, "a"}}, {{Step::kInsert, 0, 3}}},
      {"a pass on top",
       {{2, "a"}, {1, "a"}},
       {{3, "a"}, {2, "a"}, {1, "a"}},
       {{Step::kInsert, 0, 1}}},
      {"the oldest dropped",
       {{3, "a"}, {2, "a"}, {1, "a"}},
       {{3, "a"}, {2, "a"}},
       {{Step::kRemove, 2, 1}}},
      {"new on top and the oldest dropped at once",
       {{3, "a"}, {2, "a"}, {1, "a"}},
       {{5, "a"}, {4, "a"}, {3, "a"}, {2, "a"}},
       {{Step::kInsert, 0, 2}, {Step::kRemove, 4, 1}}},
      {"an end that overtook its start lands in between",
       {{5, "a"}, {3, "a"}},
       {{5, "a"}, {4, "a"}, {3, "a"}},
       {{Step::kInsert, 1, 1}}},
      {"a pass in between dropped",
       {{5, "a"}, {4, "a"}, {3, "a"}},
       {{5, "a"}, {3, "a"}},
       {{Step::kRemove, 1, 1}}},
      {"every row replaced",
       {{2, "a"}, {1, "a"}},
       {{9, "a"}, {8, "a"}},
       {{Step::kInsert, 0, 2}, {Step::kRemove, 2, 2}}},
      {"emptied", {{2, "a"}, {1, "a"}}, {}, {{Step::kRemove, 0, 2}}},
      {"cells changed in place",
       {{3, "a"}, {2, "a"}, {1, "a"}},
       {{3, "b"}, {2, "a"}, {1, "c"}},
       {{Step::kChange, 0, 1, kOutcome, kOutcome}, {Step::kChange, 2, 1, kOutcome, kOutcome}}},
      {"a change beside an insertion",
       {{2, "a"}, {1, "a"}},
       {{3, "a"}, {2, "b"}, {1, "a"}},
       {{Step::kInsert, 0, 1}, {Step::kChange, 1, 1, kOutcome, kOutcome}}},
      {"nothing changed, new row objects", {{2, "a"}, {1, "a"}}, {{2, "a"}, {1, "a"}}, {}},
  };
  for (const Case& c : cases) {
    const auto before = Rows(c.before);
    const auto after = Rows(c.after);
    const std::vector<ui::RowStep> steps = ui::DiffRows(before, after);
    // Compares the exact steps, not just their effect, so a diff that removed and inserted a row
    // that could have stayed fails here even though the final list would be right.
    EXPECT_EQ(steps, c.steps) << c.name;
    const auto applied = Apply(before, after, steps);
    // Stops the test on a size mismatch, because the loop below indexes both lists by the size of
    // `after`.
    ASSERT_EQ(applied.size(), after.size()) << c.name;
    for (std::size_t r = 0; r < after.size(); ++r) {
      EXPECT_EQ(applied[r]->id, after[r]->id) << c.name;
      EXPECT_EQ(applied[r]->outcome, after[r]->outcome) << c.name;
    }
  }
  // Columns told are the ones that differ, from the first to the last.
  auto a = Rows({{1, "x"}});
  // A copy keeps the id, so the diff must see one changed row. Reason and duration differ and the
  // outcome does not, so the step spans from the reason column to the duration column.
  ui::PassRow changed = *a[0];
  changed.reason = "other";
  changed.duration = "2,0 с";
  const std::vector<std::shared_ptr<const ui::PassRow>> b{
      std::make_shared<const ui::PassRow>(changed)};
  EXPECT_EQ(ui::DiffRows(a, b),
            (std::vector<ui::RowStep>{
                {Step::kChange, 0, 1, ui::kPassReasonColumn, ui::kPassDurationColumn}}));
}

TEST(PassOutputSteps, ExtendOnlyWhatGrew) {
  using Step = ui::OutputStep;
  // Gives a new string object each time, so cases that need the very same object use `shared` and
  // the others force a comparison of the content.
  const auto text = [](const char* t) { return std::make_shared<const std::string>(t); };
  const auto shared = text("line 1\nline 2 so f");
  struct Case {
    const char* name;
    ui::OutputView shown;
    ui::OutputView next;
    Step want;
  };
  // In a view the second number is the selected pass, 0 for none. In the expected step the number
  // is the offset where the old text's last line begins, from which the view rewrites: "a", CR,
  // "b", LF, "c" gives 4. The flag is true in the cases where the same pass stays selected. A
  // carriage return in the last line, or a new text that does not begin with the old one, asks for
  // the whole text again.
  const Case cases[] = {
      {"published again", {1, 4, shared}, {2, 4, shared}, {Step::kKeep, 0, true}},
      {"the same text anew",
       {1, 4, shared},
       {2, 4, text("line 1\nline 2 so f")},
       {Step::kKeep, 0, true}},
      {"no row selected", {1, 4, shared}, {2, 0, nullptr}, {Step::kClear, 0, false}},
      {"another pass",
       {1, 4, shared},
       {2, 5, text("line 1\nline 2 so far\n")},
       {Step::kSet, 0, false}},
      {"the first text of a row", {1, 0, nullptr}, {2, 4, text("x")}, {Step::kSet, 0, false}},
      {"the same pass printed more",
       {1, 4, shared},
       {2, 4, text("line 1\nline 2 so far\n")},
       {Step::kExtend, 7, true}},
      {"more, after a complete line",
       {1, 4, text("a\n")},
       {2, 4, text("a\nb")},
       {Step::kExtend, 2, true}},
      {"more, no line feed yet", {1, 4, text("ab")}, {2, 4, text("abc")}, {Step::kExtend, 0, true}},
      {"a carriage return in the last line",
       {1, 4, text("a\n10%\r20%")},
       {2, 4, text("a\n10%\r20%\r30%")},
       {Step::kSet, 0, true}},
      {"a carriage return in an earlier line",
       {1, 4, text("a\rb\nc")},
       {2, 4, text("a\rb\ncd")},
       {Step::kExtend, 4, true}},
      {"the finished text replaces the live one",
       {1, 4, text("live 1\nlive 2\n")},
       {2, 4, text("finished\n")},
       {Step::kSet, 0, true}},
      {"the cut start moved on",
       {1, 4, text("[начало вывода не показано: 5 байт]\nb\n")},
       {2, 4, text("[начало вывода не показано: 9 байт]\nb\nc\n")},
       {Step::kSet, 0, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::NextOutputStep(c.shown, c.next), c.want) << c.name;
}

TEST(PassHistoryModel, RowsNewestFirstWithTheirTexts) {
  PassHistory h;
  const auto first = Start(1, {PassCause::kFirst, "", 0});
  h.PassStarted(first);
  // The duration of a running pass is the tick's time minus the start's steady time, here 1500 ms.
  h.Tick(kT0 + 1500ms);
  auto v = h.view.Get();
  ASSERT_EQ(v.rows.size(), 1u);
  // The expected text goes through the same local time conversion, as the start is the real now
  // and the time zone is the machine's.
  EXPECT_EQ(v.rows[0]->start, logs::FormatTimestamp(platform::LocalTime(first.startedAt)));
  EXPECT_EQ(v.rows[0]->reason, "Первый проход");
  EXPECT_EQ(v.rows[0]->duration, "1,5 с");  // counts up while it runs
  EXPECT_EQ(v.rows[0]->outcome, "Выполняется");
  // The status line counts whole seconds and drops the fraction, while the row shows tenths: 1500
  // ms reads "1 с" here and "1,5 с" there.
  EXPECT_EQ(v.statusLine, "Проход выполняется: 1 с");
  EXPECT_EQ(v.lastState, PassState::kRunning);

  // The 800 ms told with the end replace the 1.5 s counted so far; the row is checked for 0,8
  // below.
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
  // Skips the six characters of the date, as in "05.03 ", because the status line shows the time
  // of day only.
  EXPECT_EQ(v.statusLine,
            "Последний проход: " + v.rows[0]->start.substr(6) + ", 12,4 с — Ошибка: exit status 3");
  EXPECT_EQ(v.lastState, PassState::kFailed);
}

TEST(PassHistoryModel, StatusLineBeforeAnyPassAndWhilePaused) {
  PassHistory h;
  // With neither a pass nor a pause there is no text at all, not a placeholder.
  EXPECT_EQ(h.view.Get().statusLine, "");
  h.PauseChanged(1, true, 0);
  EXPECT_EQ(h.view.Get().statusLine, "Пауза: изменений ждут применения: 0");
  // The first argument orders the calls. After 3 has been taken, the call numbered 2 is stale, so
  // the count stays at 4.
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
  // The pause outlives the pass that ran during it. The line's precedence is a running pass, then
  // the pause, then the last pass, which appears only once the pause is over.
  EXPECT_EQ(h.view.Get().statusLine, "Пауза: изменений ждут применения: 4");
  h.PauseChanged(4, false, 0);
  EXPECT_TRUE(h.view.Get().statusLine.starts_with("Последний проход: "));
}

TEST(PassHistoryModel, AnEndThatOvertookItsStartKeepsOneFinishedRow) {
  PassHistory h;
  const auto s = Start(7, {PassCause::kChange, "meta.json", 0});
  // No start has been told yet, so the row must be built from the start carried inside the end.
  h.PassEnded(End(s, PassOutcome::kAbandoned, "", 2s));
  h.PassStarted(s);
  // Output arriving for a pass that has already ended must not reach its text; the last check of
  // this test would show "late" otherwise.
  h.PassOutput(7, "late\n", "");
  const auto v = h.view.Get();
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0]->outcome, ui::kPassStopping);
  EXPECT_EQ(v.rows[0]->reason, "Изменение: meta.json");
  // A second end of the same pass changes nothing.
  h.PassEnded(End(s, PassOutcome::kDone, "x"));
  EXPECT_EQ(h.view.Get().rows[0]->outcome, ui::kPassStopping);
  h.Select(7);
  // The text is there but empty: neither the late output nor the "x" of the second end was taken.
  EXPECT_EQ(*h.output.Get().text, "");
}

TEST(PassHistoryModel, KeepsTheNewestRowsOnly) {
  PassHistory h;
  // Five passes more than the table holds, so ids 1 to 5 fall out and the oldest row left has id
  // 6.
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
  // Stands in for the masking of secrets. The replacement has the same length and contains no
  // "pw", so the search loop comes to an end.
  PassHistory h([](std::string_view s) {
    std::string out(s);
    for (std::size_t at; (at = out.find("pw")) != std::string::npos;) out.replace(at, 2, "**");
    return out;
  });
  const auto s = Start(1);
  h.PassStarted(s);
  // Selecting a pass that has printed nothing gives an empty text, which differs from no text at
  // all, the result of Select(0) below.
  h.Select(1);
  ASSERT_TRUE(h.output.Get().text);
  EXPECT_EQ(*h.output.Get().text, "");
  // The second argument holds completed lines, the third the line still being printed; the shown
  // text is the two joined, masked.
  h.PassOutput(1, "line pw 1\n", "partial");
  h.Tick(kT0 + 1s);
  EXPECT_EQ(*h.output.Get().text, "line ** 1\npartial");
  // The end's output replaces the live text rather than being added to it: "partial" disappears,
  // and the mask is applied to the finished text too.
  h.PassEnded(End(s, PassOutcome::kDone, "line pw 1\nfinished\n"));
  EXPECT_EQ(*h.output.Get().text, "line ** 1\nfinished\n");
  h.Select(0);
  EXPECT_FALSE(h.output.Get().text);

  // A pass cut short keeps what it showed, its unfinished line too.
  const auto cut = Start(2);
  h.PassStarted(cut);
  h.Select(2);
  h.PassOutput(2, "done\n", "half a li");
  // This end brings no output, so the live text stays, where a finished pass's output would have
  // replaced it.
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
  // What was printed minus what is shown; the marker must name this number of bytes.
  const unsigned long long cut = pieces * piece.size() - ui::kShownOutputBytes;
  const std::string marker = common::Format(ui::kOutputCut, cut);
  EXPECT_TRUE(shown.starts_with(marker)) << shown.substr(0, 80);
  // The marker comes on top of the limit and does not take bytes from the tail.
  EXPECT_EQ(shown.size(), marker.size() + ui::kShownOutputBytes);

  // The finished text too; a cut never splits a character.
  std::string finished = "Ж" + std::string(ui::kShownOutputBytes, 'y');
  h.PassEnded(End(s, PassOutcome::kDone, finished));
  const std::string end = *h.output.Get().text;
  EXPECT_EQ(end, common::Format(ui::kOutputCut, 2) + std::string(ui::kShownOutputBytes, 'y'));
  // Now only one byte over the limit, which would cut the letter in half. The cut moves on to the
  // next character: 2 bytes are reported as left out and one byte less than the limit is shown.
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
  // As large as a shown output may be, so it is kept whole and any loss comes from the total
  // budget, not from the cut of a single output.
  const std::string big(ui::kShownOutputBytes, 'o');
  const std::size_t fit = ui::kHistoryOutputBudget / big.size();
  // Two outputs more than the budget holds, so those of passes 1 and 2 have to go and pass 3 is
  // the oldest that still has its text.
  for (std::uint64_t id = 1; id <= fit + 2; ++id) {
    const auto s = Start(id);
    h.PassStarted(s);
    h.PassEnded(End(s, PassOutcome::kDone, big));
  }
  h.Select(1);
  // The row itself stays and can be selected; a notice takes the place of its output.
  EXPECT_EQ(*h.output.Get().text, ui::kOutputDropped);
  h.Select(fit + 2);
  EXPECT_EQ(*h.output.Get().text, big);
  h.Select(3);
  EXPECT_EQ(*h.output.Get().text, big);
}

// A stopped run's pass reads "Остановлено, проход завершается" until its
// configurator has ended, then "Прервано", whatever order the calls come
// in: S its start, E its end (stopped), X its configurator ended, D the end
// of a pass that applied, each followed by the outcome shown then ("-": no
// row yet).
TEST(PassHistoryModel, AStoppedPassReadsAsSuchUntilItsConfiguratorEnded) {
  const std::string stopping = ui::kPassStopping;
  const std::string abandoned = ui::kPassAbandoned;
  struct Case {
    const char* calls;
    std::vector<std::string> outcomes;
  };
  // X may come before the pass is known. It makes no row but is remembered: in "XSE" the pass
  // still reads as running after S, and E goes straight to the abandoned text. A repeated X
  // changes nothing.
  const Case cases[] = {
      {"SEX", {"Выполняется", stopping, abandoned}},
      {"SXE", {"Выполняется", "Выполняется", abandoned}},
      {"XSE", {"-", "Выполняется", abandoned}},
      {"ESX", {stopping, stopping, abandoned}},
      {"EXS", {stopping, abandoned, abandoned}},
      {"XES", {"-", abandoned, abandoned}},
      {"SEXX", {"Выполняется", stopping, abandoned, abandoned}},
      // Told of a pass that was not stopped: nothing changes.
      {"SDX", {"Выполняется", "Пакет без ошибок", "Пакет без ошибок"}},
  };
  for (const Case& c : cases) {
    // A fresh history for each case, since all of them use the same pass id.
    PassHistory h;
    const auto s = Start(3);
    std::vector<std::string> seen;
    for (const char* call = c.calls; *call; ++call) {
      switch (*call) {
        case 'S':
          h.PassStarted(s);
          break;
        case 'E':
          h.PassEnded(End(s, PassOutcome::kAbandoned));
          break;
        case 'D':
          h.PassEnded(End(s, PassOutcome::kDone, "pass\n"));
          break;
        case 'X':
          h.AbandonedPassExited(3);
          break;
      }
      // Read after every call, so the intermediate texts are compared too, not only the last one.
      const auto v = h.view.Get();
      seen.push_back(v.rows.empty() ? "-" : v.rows[0]->outcome);
    }
    EXPECT_EQ(seen, c.outcomes) << c.calls;
  }

  // The status bar says it too; a pass ended before does not change.
  PassHistory h;
  const auto first = Start(1);
  h.PassStarted(first);
  h.PassEnded(End(first, PassOutcome::kAbandoned));
  const auto second = Start(2);
  h.PassStarted(second);
  h.PassEnded(End(second, PassOutcome::kAbandoned));
  EXPECT_TRUE(h.view.Get().statusLine.ends_with(" — " + stopping)) << h.view.Get().statusLine;
  // Names the newer pass, so only row 0 and the status line change. Row 1 is the older pass and
  // waits for its own call, made at the end.
  h.AbandonedPassExited(2);
  auto v = h.view.Get();
  EXPECT_TRUE(v.statusLine.ends_with(" — " + abandoned)) << v.statusLine;
  EXPECT_EQ(v.rows[1]->outcome, stopping);
  EXPECT_EQ(v.lastState, PassState::kAbandoned);
  h.AbandonedPassExited(1);
  EXPECT_EQ(h.view.Get().rows[1]->outcome, abandoned);
}

TEST(PassHistoryModel, TicksOnlyWhileAPassRuns) {
  PassHistory h;
  EXPECT_FALSE(h.view.Get().ticking);
  h.PauseChanged(1, true, 3);  // the pause's count changes by its calls alone
  EXPECT_FALSE(h.view.Get().ticking);
  const auto first = Start(1);
  const auto second = Start(2);
  h.PassStarted(first);
  EXPECT_TRUE(h.view.Get().ticking);
  h.PassEnded(End(first, PassOutcome::kDone));
  EXPECT_FALSE(h.view.Get().ticking);
  // Ticking has to come back for a later pass after it was switched off by the end of the first.
  h.PassStarted(second);
  h.Tick(kT0 + 2s);
  EXPECT_TRUE(h.view.Get().ticking);
  h.PassEnded(End(second, PassOutcome::kAbandoned));
  // Waiting for a stopped pass's configurator: its end is told.
  EXPECT_FALSE(h.view.Get().ticking);
  h.AbandonedPassExited(2);
  EXPECT_FALSE(h.view.Get().ticking);
}

// The output of a running pass is rewritten (and masked) only when shown,
// and only its last kShownOutputBytes as printed: a pass nobody looks at
// costs no rewriting, a burst one rewrite of what the view can show.
TEST(PassHistoryModel, TheLiveOutputIsRewrittenOnlyWhereShown) {
  std::size_t masked = 0;
  // Counts the bytes handed to the mask and returns the text unaltered, so the count measures the
  // rewriting work and the shown text can still be checked.
  PassHistory h([&](std::string_view text) {
    masked += text.size();
    return std::string(text);
  });
  const auto s = Start(1);
  h.PassStarted(s);
  std::string piece;
  // Fills the piece with numbered JSON lines to just under 64 KiB; each line is shown as its
  // message alone.
  for (int n = 0; piece.size() < 64 * 1024 - 200; ++n) {
    piece += R"({"message":"Ресурс )" + std::to_string(n) + " применён\"}\n";
  }
  // About eight times what a view can show, so rewriting all of it would go far beyond the bound
  // checked below.
  const std::size_t pieces = 8 * ui::kShownOutputBytes / piece.size();
  // Starts the count afresh, so that it covers only the output that follows.
  masked = 0;
  for (std::size_t i = 0; i < pieces; ++i) h.PassOutput(1, piece, R"({"mess)");
  h.Tick(kT0 + 1s);
  // Pass 1 is not selected yet, so neither the output nor the tick may have led to any rewriting.
  EXPECT_EQ(masked, 0u);

  h.Select(1);
  const std::string shown = *h.output.Get().text;
  // Selecting rewrites the tail only: at most the shown limit plus 200 bytes, out of some eight
  // times the limit.
  EXPECT_LE(masked, ui::kShownOutputBytes + 200);
  EXPECT_TRUE(shown.starts_with("[начало вывода не показано: ")) << shown.substr(0, 80);
  // The completed line is reduced to its message, while the unfinished one stands as printed,
  // since it cannot be decoded yet.
  EXPECT_TRUE(shown.ends_with("применён\n{\"mess")) << shown.substr(shown.size() - 80);
  // No completed line is left in its raw form, the one at the cut included. The unfinished end
  // does not match, as it stops at "mess".
  EXPECT_EQ(shown.find("{\"message\""), std::string::npos);

  // A stopped pass keeps what it printed, rewritten, and its unfinished line.
  h.PassOutput(1, "{\"message\":\"последняя\"}\n", "половина стро");
  h.PassEnded(End(s, PassOutcome::kAbandoned));
  EXPECT_TRUE(h.output.Get().text->ends_with("применён\nпоследняя\nполовина стро"));
}

TEST(TrayViewModel, BadgeTooltipAndMenu) {
  using ui::SyncState;
  using ui::TrayBadge;
  // Offers exactly one of the two buttons: switching off while running, switching on in any other
  // state. The toggle's text is checked against this.
  const auto status = [](SyncState st) {
    ui::StatusView v;
    v.state = st;
    v.enableBtn = {"Включить", st != SyncState::kRunning, true};
    v.disableBtn = {"Выключить", st == SyncState::kRunning, true};
    return v;
  };
  // Sets just the fields that vary, with one fixed status line, so the expected tooltip differs
  // between cases only in the text of the sync state.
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
  // The order of precedence: a stopped sync shows off even if the last pass had errors, a running
  // pass wins over the pause, and the pause wins over the last result. A failed pass and a failed
  // start share the badge for errors.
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
