// PassHistory is the view model of the passes of this session: the table of
// the tab "История" (newest first, at most kHistoryRows), the output of the
// row the user selected (live while that pass runs), the status bar's line
// and the pause. It hears the watch loop as its PassListener and knows
// nothing of Qt; its texts are made here.
//
// Threads: the listener's calls come from the watch loop's threads, Select
// and Tick from the event thread and the GUI thread; every call takes the
// model's lock briefly and sets the observables after releasing it. Calls of
// the watch loop that overtake each other are put back in order: a row is
// keyed by its pass's id, an end carries its start, the pause has a sequence.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/observable.h"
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

  friend bool operator==(const HistoryView&, const HistoryView&) = default;
};

// The selected row's output as shown (null: no row selected).
struct OutputView {
  std::uint64_t version = 0;
  std::uint64_t id = 0;
  std::shared_ptr<const std::string> text;
};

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

// The texts of the table and the status bar, pure.
std::string PassReasonText(const usecase::watch::PassReason& reason);
std::string PassDurationText(std::chrono::steady_clock::duration d);
// "Выполняется" while it runs; the validation status line of a pass that
// applied; "Ошибка: " and the run error; "Прервано".
std::string PassOutcomeText(const usecase::watch::PassEnd& end);
PassState PassStateOf(const usecase::watch::PassEnd& end);

class PassHistory : public usecase::watch::PassListener {
 public:
  // `mask` hides the current password in whatever is shown.
  explicit PassHistory(std::function<std::string(std::string_view)> mask = nullptr);

  // usecase::watch::PassListener
  void PassStarted(const usecase::watch::PassStart& start) override;
  void PassOutput(std::uint64_t id, std::string_view done, std::string_view partial) override;
  void PassEnded(const usecase::watch::PassEnd& end) override;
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
    std::chrono::steady_clock::duration duration{};
    // The output as shown: its kept tail, and how many bytes went before it.
    std::string text;
    std::string partial;  // while it runs: the incomplete last line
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
  std::shared_ptr<const std::string> shownOutput(const Pass& p) const;
  HistoryView snapshot(std::chrono::steady_clock::time_point now);
  OutputView outputSnapshot();

  // Sets the observables (without mu_), the output too when given.
  void publish(HistoryView v, const std::optional<OutputView>& out);

  std::function<std::string(std::string_view)> mask_;
  mutable std::mutex mu_;
  std::deque<Pass> passes_;  // newest first
  std::uint64_t selected_ = 0;
  std::uint64_t pauseSeq_ = 0;
  PauseView pause_;
  std::uint64_t version_ = 0;
};

}  // namespace ui
