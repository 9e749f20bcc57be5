// PassHistory is the view model of the passes of this session: the table of
// the tab "История" (newest first, at most kHistoryRows), the output of the
// row the user selected (live while that pass runs), the status bar's line
// and the pause. It hears the watch loop as its PassListener and knows
// nothing of Qt; its texts, the table's columns, and what the widgets do with
// a new value (the rows to insert, remove and change, the output to extend or
// set, whether the window's timer runs) are decided here.
//
// Threads: the listener's calls come from the watch loop's threads, Select
// and Tick from the event thread and the GUI thread; every call takes the
// model's lock briefly and sets the observables after releasing it. Calls of
// the watch loop that overtake each other are put back in order: a row is
// keyed by its pass's id, an end carries its start, the pause has a sequence.
// The running pass's output is rewritten only when it is shown (a tick at
// most every kLiveOutputEvery): at most the last kShownOutputBytes printed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/observable.h"
#include "usecase/sync/live_output.h"
#include "usecase/watch/pass_report.h"

namespace ui {

// How a row's pass stands; the tray's badge is chosen from it.
enum class PassState { kRunning, kValid, kWarnings, kErrors, kFailed, kAbandoned };

struct PassRow {
  std::uint64_t id = 0;
  std::string start;     // "Начало"
  std::string reason;    // "Причина"
  std::string duration;  // "Длительность"
  std::string outcome;   // "Итог"
  PassState state = PassState::kRunning;

  friend bool operator==(const PassRow&, const PassRow&) = default;
};

// The table's columns, in order.
enum PassColumn {
  kPassStartColumn,     // "Начало"
  kPassReasonColumn,    // "Причина"
  kPassDurationColumn,  // "Длительность"
  kPassOutcomeColumn,   // "Итог"
  kPassColumns
};

// A column's header; empty for none.
std::string PassHeader(int column);
// A row's text in `column`; empty for none.
const std::string& PassCell(const PassRow& row, int column);

// One step from the rows a table shows to the next ones, both newest first,
// matched by pass id, so that a row that stays keeps its identity. The steps
// go in order; `at` counts in the rows as the steps before left them, which
// then begin as next[0, at) does. A run of new or dropped passes is one step.
struct RowStep {
  enum Kind {
    kInsert,  // next[at, at + count) comes in at `at`
    kRemove,  // `count` rows from `at` go
    kChange,  // the row at `at` reads as next[at]
  };
  Kind kind = kChange;
  std::size_t at = 0;
  std::size_t count = 1;
  // kChange: the first and last column whose text differs.
  int firstColumn = 0;
  int lastColumn = 0;

  friend bool operator==(const RowStep&, const RowStep&) = default;
};

// The steps from `shown` to `next`. A row whose texts did not change gives
// none (the same row object, or a new one that reads the same).
std::vector<RowStep> DiffRows(const std::vector<std::shared_ptr<const PassRow>>& shown,
                              const std::vector<std::shared_ptr<const PassRow>>& next);

// The pause as the status bar and its button show it.
struct PauseView {
  bool paused = false;
  std::int64_t pending = 0;  // changes seen while paused

  friend bool operator==(const PauseView&, const PauseView&) = default;
};

// Everything but the output, as one value: the widgets never see the rows of
// one moment with the status line of another. `version` orders the values
// published from different threads; an older one never replaces a newer.
// A row that changes is a new one: the rows are shared between the values
// published, so a pass costs the same with 200 rows kept as with one, and
// comparing two values compares the rows' addresses.
struct HistoryView {
  std::uint64_t version = 0;
  std::vector<std::shared_ptr<const PassRow>> rows;  // newest first
  std::string statusLine;
  PauseView pause;
  // The state of the running pass, else of the newest one that ended.
  std::optional<PassState> lastState;
  // Something shown counts on with time alone (a pass runs: its duration,
  // the status bar's seconds, its live output): the window ticks the model
  // (Tick) while this holds, and wakes for nothing otherwise.
  bool ticking = false;

  friend bool operator==(const HistoryView&, const HistoryView&) = default;
};

// The selected row's output as shown (null: no row selected).
struct OutputView {
  std::uint64_t version = 0;
  std::uint64_t id = 0;
  std::shared_ptr<const std::string> text;
};

// What the output area does to go from the text it shows to the next one.
struct OutputStep {
  enum Kind {
    kKeep,    // the same text: nothing to redraw
    kClear,   // no row selected
    kSet,     // the whole text anew
    kExtend,  // the same pass printed more: rewrite from `from` on
  };
  Kind kind = kSet;
  // kExtend: where the last line shown begins, in both texts. Rewritten from
  // there, the area reads as the whole text would: that line may have been
  // incomplete, or ended in half a character.
  std::size_t from = 0;
  // The same pass as before: the area stays where the user left it (unless
  // it was at the end, following the output); another pass opens at its
  // end, where its outcome is printed.
  bool samePass = false;

  friend bool operator==(const OutputStep&, const OutputStep&) = default;
};

// The step from `shown` (what the area holds) to `next`. A text that only
// grows is extended, unless its last line holds a carriage return, which
// Qt's text document takes for a line break of its own.
OutputStep NextOutputStep(const OutputView& shown, const OutputView& next);

inline constexpr std::size_t kHistoryRows = 200;
// What the output view keeps of one pass: its last bytes, so a configurator
// that prints without end cannot grow the window's memory.
inline constexpr std::size_t kShownOutputBytes = std::size_t{1} << 20;
// The outputs of all rows together; the oldest rows' give way first.
inline constexpr std::size_t kHistoryOutputBudget = std::size_t{16} << 20;
// How often a running pass's output reaches the view while it prints.
inline constexpr std::chrono::milliseconds kLiveOutputEvery{100};

inline constexpr const char kOutputCut[] = "[начало вывода не показано: %d байт]\n";
inline constexpr const char kOutputDropped[] = "Вывод этого прохода больше не хранится";
// "Итог" of a pass whose run was stopped: until its configurator has really
// ended it may still be applying.
inline constexpr const char kPassStopping[] = "Остановлено, проход завершается";
inline constexpr const char kPassAbandoned[] = "Прервано";

// The texts of the table and the status bar, pure.
std::string PassReasonText(const usecase::watch::PassReason& reason);
std::string PassDurationText(std::chrono::steady_clock::duration d);
// The validation status line of a pass that applied; "Ошибка: " and the run
// error; for a pass whose run was stopped kPassStopping, or kPassAbandoned
// once its configurator has `exited`. ("Выполняется" while it runs.)
std::string PassOutcomeText(const usecase::watch::PassEnd& end, bool exited);
PassState PassStateOf(const usecase::watch::PassEnd& end);

class PassHistory : public usecase::watch::PassListener {
 public:
  // `mask` hides the current password in whatever is shown.
  explicit PassHistory(std::function<std::string(std::string_view)> mask = nullptr);

  // usecase::watch::PassListener
  void PassStarted(const usecase::watch::PassStart& start) override;
  void PassOutput(std::uint64_t id, std::string_view lines, std::string_view partial) override;
  void PassEnded(const usecase::watch::PassEnd& end) override;
  void AbandonedPassExited(std::uint64_t id) override;
  void PauseChanged(std::uint64_t seq, bool paused, std::int64_t pending) override;

  // The row whose output the view shows (0: none).
  void Select(std::uint64_t id);
  // Brings the running passes' durations, the status bar's count and the
  // live output up to `now`; the window calls it a few times a second.
  void Tick(std::chrono::steady_clock::time_point now);
  void Tick() { Tick(std::chrono::steady_clock::now()); }

  // What the widgets show.
  common::Observable<HistoryView> view;
  common::Observable<OutputView> output;

 private:
  struct Pass {
    std::uint64_t id = 0;
    std::shared_ptr<const PassRow> row;
    usecase::watch::PassStart start;
    bool running = true;
    // Its run was stopped, and its configurator has not yet ended.
    bool stopping = false;
    std::chrono::steady_clock::duration duration{};
    // While it runs: its output as printed, rewritten when shown.
    std::optional<usecase::sync::LiveTail> live;
    // Once it ended: the output as shown, its kept tail, and how many bytes
    // went before it.
    std::string text;
    unsigned long long cut = 0;
    bool dropped = false;  // given way to the budget
    std::chrono::steady_clock::time_point shownAt{};
    bool unshown = false;  // output came since the view last showed it
  };

  // Under mu_:
  Pass* find(std::uint64_t id);
  // The new row; null when it is older than every row kept.
  Pass* add(const usecase::watch::PassStart& start);
  void keepBudget();
  std::shared_ptr<const std::string> shownOutput(Pass& p);
  HistoryView snapshot(std::chrono::steady_clock::time_point now);
  OutputView outputSnapshot();

  // Sets the observables (without mu_), the output too when given.
  void publish(HistoryView v, const std::optional<OutputView>& out);

  std::function<std::string(std::string_view)> mask_;
  mutable std::mutex mu_;
  std::deque<Pass> passes_;  // newest first
  std::uint64_t selected_ = 0;
  // Abandoned passes whose configurator was told ended before their end.
  std::set<std::uint64_t> exitedEarly_;
  std::uint64_t pauseSeq_ = 0;
  PauseView pause_;
  std::uint64_t version_ = 0;
};

}  // namespace ui
