// Findings is the view model of the tab "Находки": the validation findings of
// the last completed pass of this session that told them as the rows of a
// table, which of them the pass before it did not have ("новая") and which of
// that pass's findings are gone, the level chosen, the search and the sort
// the rows are shown in, and every text of the tab (its title, the cells, the
// copied lines). It hears the watch loop as a PassListener and knows nothing
// of Qt.
//
// Threads: PassEnded comes from the watch loop's threads and builds the new
// pass's rows there, never on the GUI thread; SetFilter, SetSearch, SetSort
// and Copy come from the event thread. All but Copy work under the model's
// lock (a pass of 100,000 findings takes a fraction of a second) and publish
// after releasing it; a value published is never changed, so the GUI thread
// reads its rows without a lock. A completed pass older than the one shown is
// dropped: calls of two threads may overtake each other. A copy reads the
// findings' files and makes its text on a thread of the model's own; the
// destructor waits for those threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/observable.h"
#include "common/thread_group.h"
#include "usecase/sync/parse_output.h"
#include "usecase/watch/pass_report.h"

namespace usecase::findings {
class OpenFindingUseCase;
}

namespace ui {

// What a finding's level is taken for: its icon, its text and the filter.
enum class FindingLevel { kError, kWarning, kOther, kNone };

// The choice above the table.
enum class FindingsFilter { kAll, kErrors, kWarnings };

// The table's columns, in order.
enum FindingColumn {
  kLevelColumn,    // "Уровень"
  kTypeColumn,     // "Тип"
  kFileColumn,     // "Файл"
  kPathColumn,     // "Путь"
  kMessageColumn,  // "Сообщение"
  kNewColumn,      // "С прошлого прохода"
  kFindingColumns
};

// One finding of the pass as a row of the table.
struct FindingRow {
  std::uint32_t index = 0;  // its place among the pass's findings, in output order
  FindingLevel level = FindingLevel::kNone;
  bool isNew = false;  // the previous completed pass did not have it
};

// One completed pass's findings as the tab shows them. Never changed once
// published.
struct FindingsTable {
  std::uint64_t passId = 0;
  // The pass's package directory, absolute: what its findings name their
  // files relative to, whatever the Path setting says since.
  std::string packageRoot;
  std::shared_ptr<const std::vector<usecase::sync::ValidationError>> findings;  // never null
  std::vector<FindingRow> rows;  // one per finding, in output order
  std::size_t leftOut = 0;       // findings the output's bound left out
  // The previous completed pass's findings, and those of them (indices, in
  // its order) that this pass no longer has.
  std::shared_ptr<const std::vector<usecase::sync::ValidationError>> previous;  // never null
  std::vector<std::uint32_t> fixed;

  const usecase::sync::ValidationError& finding(const FindingRow& row) const {
    return (*findings)[row.index];
  }
};

// What the tab shows, as one value; `version` orders the values published
// from different threads.
struct FindingsView {
  std::uint64_t version = 0;
  std::shared_ptr<const FindingsTable> table;  // null before the first completed pass
  // The rows of `table` shown, in the order shown: the level chosen, the
  // search and the sort applied. Null before the first completed pass.
  std::shared_ptr<const std::vector<std::uint32_t>> shown;
  std::string title;  // the tab's: "Находки (3)", "Находки"
  std::string fixedLine;  // "Исправлено с прошлого прохода: N"; empty when none are
  std::string marker;  // the last row's "[ещё N находок валидации не показано]"; empty when none
  FindingsFilter filter = FindingsFilter::kAll;
  std::string search;
  int sortColumn = -1;  // -1: output order
  bool descending = false;
};

// The texts, pure.
FindingLevel FindingLevelOf(std::string_view level);
// "Ошибка" for a level beginning with "error", "Предупреждение" for one
// beginning with "warn" (either in any letter case), "—" for none, else the
// level as given.
std::string FindingLevelText(std::string_view level);
std::string FindingsHeader(int column);
// The choice's items: "Все", "Ошибки", "Предупреждения".
std::string FindingsFilterText(FindingsFilter filter);
std::string FindingCell(const FindingsTable& table, const FindingRow& row, int column);
// A finding as one line of text: its file (relative to the package, as the
// configurator names it) with ":line:column" when known, ": ", its level's
// text, ": ", its message (line breaks as spaces). No file, no "file: ".
std::string FindingLine(const usecase::sync::ValidationError& finding, std::uint32_t line = 0,
                        std::uint32_t column = 0);
// Where a finding points in its file (line and column, from 1), when known.
using FindingPlace = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
// Where each of `findings` points, in their order, their files taken in the
// package at `packageRoot`.
using FindingsLocator = std::function<std::vector<FindingPlace>(
    const std::string& packageRoot,
    const std::vector<const usecase::sync::ValidationError*>& findings)>;
// The opener's LocateAll as a FindingsLocator; `opener` must outlive it.
FindingsLocator LocatorOf(usecase::findings::OpenFindingUseCase& opener);
// The rows (indices into table.rows) as lines, one each, joined by line feeds;
// with `places` (one per row), each line names where its finding points when
// that is known. Rows past the table's are left out.
std::string FindingsCopyText(const FindingsTable& table, const std::vector<std::uint32_t>& rows,
                             const std::vector<FindingPlace>& places = {});
// The line of the previous pass's finding table.fixed[i].
std::string FixedFindingText(const FindingsTable& table, std::size_t i);
// `text` in lower case, as the search compares it: Latin, Greek and Cyrillic
// letters; anything else as it stands.
std::string FoldCase(std::string_view text);

class Findings : public usecase::watch::PassListener {
 public:
  Findings();

  // usecase::watch::PassListener: only the ends of completed passes matter.
  void PassStarted(const usecase::watch::PassStart&) override {}
  void PassOutput(std::uint64_t, std::string_view, std::string_view) override {}
  void PassEnded(const usecase::watch::PassEnd& end) override;
  void PauseChanged(std::uint64_t, bool, std::int64_t) override {}

  // The level shown, the text searched for (in any column, in any letter
  // case; empty: every row) and the column sorted by (-1: output order);
  // ties stay in output order.
  void SetFilter(FindingsFilter filter);
  void SetSearch(const std::string& text);
  void SetSort(int column, bool descending);

  // Ctrl+C: `rows` of `table` as FindingsCopyText lines, each naming where
  // its finding points when `locate` (if set) finds it in the table's
  // package. Runs on a thread of the model's own, never the caller's: `done`
  // is called there with the text once it is ready, unless the text is empty
  // or a later Copy has begun meanwhile (the newer copy wins). `done` is
  // called under the model's copy lock, so it returns soon and never calls
  // Copy.
  void Copy(std::shared_ptr<const FindingsTable> table, std::vector<std::uint32_t> rows,
            FindingsLocator locate, std::function<void(const std::string& text)> done);

  common::Observable<FindingsView> view;

 private:
  // Under mu_: the rows shown of `table` with the current choices.
  std::shared_ptr<const std::vector<std::uint32_t>> showRows(const FindingsTable& table) const;
  // Under mu_: the value to publish.
  FindingsView snapshot();
  void publish(FindingsView v);

  std::mutex mu_;
  std::shared_ptr<const FindingsTable> table_;
  std::shared_ptr<const std::vector<std::uint32_t>> shown_;
  FindingsFilter filter_ = FindingsFilter::kAll;
  std::string search_;
  int sortColumn_ = -1;
  bool descending_ = false;
  std::uint64_t version_ = 0;

  std::mutex copyMu_;
  std::uint64_t copies_ = 0;  // under copyMu_: the number of the latest Copy
  // Last: its threads end before the rest of the model goes.
  common::ThreadGroup copyThreads_;
};

}  // namespace ui
