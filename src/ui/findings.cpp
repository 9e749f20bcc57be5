/*
 * Turns the findings of a completed validation pass into a table, compares it with the previous
 * one, and works out which rows to show for the chosen level, search and sort. PassEnded and the
 * setters share one path: change the state under mu_, recompute shown_ with showRows, take a
 * numbered snapshot, and publish it after the lock is released. Copy stays off that path: it has
 * its own lock and counter and works on the table it was given. The free functions make the texts
 * for cells, copied lines and sort keys.
 */
#include "ui/findings.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "common/format.h"
#include "common/utf8.h"
#include "usecase/findings/open_finding_usecase.h"

namespace ui {

namespace watch = usecase::watch;
using usecase::sync::ValidationError;
using FindingList = std::vector<ValidationError>;

namespace {

// One shared empty list stands in for a missing one, so a table's lists can be dereferenced
// without a null check.
const std::shared_ptr<const FindingList>& NoFindings() {
  static const std::shared_ptr<const FindingList> none = std::make_shared<FindingList>();
  return none;
}

// `prefix` must already be in lower case, since only the characters of `text` are folded.
bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Maps one code point to lower case by ranges, independent of the locale; a letter outside them
// comes back unchanged.
char32_t LowerRune(char32_t r) {
  if (r >= U'A' && r <= U'Z') return r + 32;
  if (r < 0xC0) return r;
  if (r <= 0xDE) return r == 0xD7 ? r : r + 32;  // Latin-1, but for ×
  if (r >= 0x100 && r <= 0x17F) {
    // Latin Extended-A: pairs, upper case first; their parity flips at 0x139
    // and again at 0x14A and 0x179.
    if ((r <= 0x137 || (r >= 0x14A && r <= 0x177)) && r % 2 == 0) return r + 1;
    // In these two runs the capitals are odd: 0x139 becomes 0x13A, while 0x13A stays.
    if (((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) && r % 2 == 1) return r + 1;
    if (r == 0x178) return 0xFF;
    return r;
  }
  // 0x3A2 is an unassigned gap among the capitals; adding 32 would turn it into the final sigma,
  // 0x3C2.
  if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 32;  // Greek
  // The distance is 80 here but 32 in the next block: 0x401 becomes 0x451, and 0x410 becomes
  // 0x430.
  if (r >= 0x400 && r <= 0x40F) return r + 80;                // Ѐ–Џ
  if (r >= 0x410 && r <= 0x42F) return r + 32;                // А–Я
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F)) {
    return r % 2 == 0 ? r + 1 : r;
  }
  if (r == 0x4C0) return 0x4CF;
  // The pairs after 0x4C0 start at an odd code, so the parity is the reverse of the ranges above:
  // 0x4C1 becomes 0x4C2.
  if (r >= 0x4C1 && r <= 0x4CE) return r % 2 == 1 ? r + 1 : r;
  return r;
}

// The severity first, then the text: ascending puts errors on top.
std::string LevelSortKey(std::string_view level) {
  const FindingLevel kind = FindingLevelOf(level);
  const char rank = kind == FindingLevel::kError     ? '0'
                    : kind == FindingLevel::kWarning ? '1'
                    : kind == FindingLevel::kOther   ? '2'
                                                     : '3';
  // The digit outweighs the text that follows: "Error" gives "0error" and "warning" gives
  // "1warning", so the text only decides within one severity.
  std::string key(1, rank);
  key += FoldCase(level);
  return key;
}

bool Passes(FindingsFilter filter, FindingLevel level) {
  switch (filter) {
    case FindingsFilter::kAll:
      return true;
    case FindingsFilter::kErrors:
      return level == FindingLevel::kError;
    case FindingsFilter::kWarnings:
      return level == FindingLevel::kWarning;
  }
  return true;
}

// Findings compared and hashed by all five fields, through pointers into the
// passes' lists, which outlive the comparison.
struct FieldsHash {
  std::size_t operator()(const ValidationError* f) const {
    const std::hash<std::string_view> h;
    std::size_t seed = 0;
    for (const std::string* field :
         {&f->ResourceType, &f->ResourcePath, &f->Path, &f->Message, &f->Level}) {
      // Each step mixes in the seed so far, so the same text in a different field normally gives a
      // different hash.
      seed ^= h(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};
struct FieldsEqual {
  // Compares the findings, not their addresses; equal findings of two passes live in different
  // lists and would otherwise never match.
  bool operator()(const ValidationError* a, const ValidationError* b) const { return *a == *b; }
};

}  // namespace

FindingLevel FindingLevelOf(std::string_view level) {
  if (level.empty()) return FindingLevel::kNone;
  // Only the beginning counts, so "ERRORS" is an error as well.
  if (StartsWithAsciiNoCase(level, "error")) return FindingLevel::kError;
  if (StartsWithAsciiNoCase(level, "warn")) return FindingLevel::kWarning;
  return FindingLevel::kOther;
}

std::string FindingLevelText(std::string_view level) {
  switch (FindingLevelOf(level)) {
    case FindingLevel::kError:
      return "Ошибка";
    case FindingLevel::kWarning:
      return "Предупреждение";
    case FindingLevel::kNone:
      return "—";
    case FindingLevel::kOther:
      break;
  }
  return std::string(level);
}

std::string FindingsHeader(int column) {
  switch (column) {
    case kLevelColumn:
      return "Уровень";
    case kTypeColumn:
      return "Тип";
    case kFileColumn:
      return "Файл";
    case kPathColumn:
      return "Путь";
    case kMessageColumn:
      return "Сообщение";
    case kNewColumn:
      return "С прошлого прохода";
    default:
      return "";
  }
}

std::string FindingsFilterText(FindingsFilter filter) {
  switch (filter) {
    case FindingsFilter::kAll:
      return "Все";
    case FindingsFilter::kErrors:
      return "Ошибки";
    case FindingsFilter::kWarnings:
      return "Предупреждения";
  }
  return "";
}

std::string FindingCell(const FindingsTable& table, const FindingRow& row, int column) {
  const ValidationError& f = table.finding(row);
  switch (column) {
    case kLevelColumn:
      return FindingLevelText(f.Level);
    case kTypeColumn:
      return f.ResourceType;
    case kFileColumn:
      return f.ResourcePath;
    case kPathColumn:
      return f.Path;
    case kMessageColumn:
      return f.Message;
    case kNewColumn:
      return row.isNew ? "новая" : "";
    default:
      return "";
  }
}

std::string FindingLine(const ValidationError& finding, std::uint32_t line, std::uint32_t column) {
  std::string out = finding.ResourcePath;
  if (!out.empty() && line > 0) {
    out += ':';
    out += std::to_string(line);
    if (column > 0) {
      out += ':';
      out += std::to_string(column);
    }
  }
  if (!out.empty()) out += ": ";
  out += FindingLevelText(finding.Level);
  out += ": ";
  // One line each, also for a message of several.
  std::string message = finding.Message;
  // Each break character becomes one space, so a CR LF pair leaves two.
  std::replace_if(
      message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  out += message;
  return out;
}

FindingsLocator LocatorOf(usecase::findings::OpenFindingUseCase& opener) {
  return
      [&opener](const std::string& packageRoot, const std::vector<const ValidationError*>& found) {
        std::vector<FindingPlace> places;
        places.reserve(found.size());
        for (const auto& at : opener.LocateAll(found, packageRoot)) {
          if (at) {
            places.emplace_back(std::pair{static_cast<std::uint32_t>(at->line),
                                          static_cast<std::uint32_t>(at->column)});
          } else {
            // The empty place keeps the result parallel to `found`; FindingsCopyText matches
            // places to rows by position.
            places.emplace_back();
          }
        }
        return places;
      };
}

std::string FindingsCopyText(const FindingsTable& table, const std::vector<std::uint32_t>& rows,
                             const std::vector<FindingPlace>& places) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A skipped row still uses up its position i, so `places` must be parallel to `rows` as passed
    // in, not to the lines written.
    if (rows[i] >= table.rows.size()) continue;
    const FindingRow& row = table.rows[rows[i]];
    std::uint32_t line = 0, column = 0;
    if (i < places.size() && places[i]) std::tie(line, column) = *places[i];
    if (!out.empty()) out += '\n';
    out += FindingLine(table.finding(row), line, column);
  }
  return out;
}

std::string FixedFindingText(const FindingsTable& table, std::size_t i) {
  if (i >= table.fixed.size()) return "";
  // `fixed` holds indices into the previous pass's list, not into this table's rows.
  return FindingLine((*table.previous)[table.fixed[i]]);
}

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      text.remove_prefix(1);
      continue;
    }
    const common::DecodedRune d = common::DecodeRune(text);
    // Bytes that do not decode are copied as they stand, so different invalid inputs are not
    // folded into the same replacement character.
    if (d.rune == common::kRuneError) {
      out.append(text.substr(0, static_cast<std::size_t>(d.size)));
    } else {
      common::AppendRune(out, LowerRune(d.rune));
    }
    text.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return out;
}

// The first value has version 1 and no table, so the view has its title before any pass ends.
Findings::Findings() { view.Set(snapshot()); }

void Findings::PassEnded(const watch::PassEnd& end) {
  // A pass cut short says nothing of the package, and nor does one that
  // failed before the configurator reported what it found (the environment
  // out of reach): the table, and what the next pass is compared with, stay.
  // A pass that succeeded found nothing when it reported nothing.
  if (end.outcome == watch::PassOutcome::kAbandoned) return;
  if (end.outcome == watch::PassOutcome::kFailed && !end.reported) return;
  FindingsView v;
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock that replaces table_: with pass 7 shown, a late end of pass 6 or
    // a second end of 7 changes nothing.
    if (table_ && end.start.id <= table_->passId) return;
    auto table = std::make_shared<FindingsTable>();
    table->passId = end.start.id;
    table->packageRoot = end.start.packageRoot;
    table->findings = end.findings ? end.findings : NoFindings();
    table->leftOut = end.findingsLeftOut;
    // Shares the previous list rather than the previous table, which would keep its own
    // predecessor alive and so chain up all earlier passes.
    table->previous = table_ ? table_->findings : NoFindings();
    const FindingList& now = *table->findings;
    const FindingList& before = *table->previous;
    table->rows.resize(now.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
      table->rows[i].index = static_cast<std::uint32_t>(i);
      table->rows[i].level = FindingLevelOf(now[i].Level);
    }
    // Without a previous table there is nothing to compare with, so no row of the first pass is
    // marked new.
    if (table_) {
      // A multiset: a finding found twice where the previous pass had it
      // once is new the second time.
      std::unordered_map<const ValidationError*, std::uint32_t, FieldsHash, FieldsEqual> left;
      left.reserve(before.size());
      // Counts equal findings. With A, A, B before and A, C now, the count of A falls from 2 to 1
      // and C is new; the last loop then records one A and B as fixed, indices 0 and 2.
      for (const ValidationError& f : before) ++left[&f];
      for (std::size_t i = 0; i < now.size(); ++i) {
        const auto it = left.find(&now[i]);
        if (it == left.end() || it->second == 0) {
          table->rows[i].isNew = true;
        } else {
          --it->second;
        }
      }
      for (std::size_t i = 0; i < before.size(); ++i) {
        // Every finding of `before` was counted above, so this lookup cannot miss. Decrementing
        // keeps a single leftover from being recorded for each of its equals.
        const auto it = left.find(&before[i]);
        if (it->second > 0) {
          --it->second;
          table->fixed.push_back(static_cast<std::uint32_t>(i));
        }
      }
    }
    table_ = std::move(table);
    // shown_ holds indices into table_, so the two must change together before the snapshot is
    // taken.
    shown_ = showRows(*table_);
    v = snapshot();
  }
  publish(std::move(v));
}

void Findings::SetFilter(FindingsFilter filter) {
  FindingsView v;
  {
    std::lock_guard lock(mu_);
    if (filter == filter_) return;
    filter_ = filter;
    // Before the first completed pass only the choice is stored; PassEnded applies it when it
    // builds the rows.
    if (table_) shown_ = showRows(*table_);
    v = snapshot();
  }
  publish(std::move(v));
}

void Findings::SetSearch(const std::string& text) {
  FindingsView v;
  {
    std::lock_guard lock(mu_);
    if (text == search_) return;
    search_ = text;
    if (table_) shown_ = showRows(*table_);
    v = snapshot();
  }
  publish(std::move(v));
}

void Findings::SetSort(int column, bool descending) {
  // Any column out of range means output order. Clearing `descending` too gives that state a
  // single form, so asking for it again counts as no change.
  if (column < 0 || column >= kFindingColumns) {
    column = -1;
    descending = false;
  }
  FindingsView v;
  {
    std::lock_guard lock(mu_);
    if (column == sortColumn_ && descending == descending_) return;
    sortColumn_ = column;
    descending_ = descending;
    if (table_) shown_ = showRows(*table_);
    v = snapshot();
  }
  publish(std::move(v));
}

void Findings::Copy(std::shared_ptr<const FindingsTable> table, std::vector<std::uint32_t> rows,
                    FindingsLocator locate, std::function<void(const std::string&)> done) {
  if (!table) return;
  std::uint64_t copy = 0;
  {
    std::lock_guard lock(copyMu_);
    // The number is taken on the caller's thread, so the order of the calls decides which copy is
    // newest, not the order in which their threads get to run.
    copy = ++copies_;
  }
  copyThreads_.Spawn([this, copy, table = std::move(table), rows = std::move(rows),
                      locate = std::move(locate), done = std::move(done)]() mutable {
    // Must come before locating: the indexing below needs rows that exist, and dropping the others
    // here keeps `places` parallel to `rows`.
    std::erase_if(rows, [&](std::uint32_t r) { return r >= table->rows.size(); });
    std::vector<FindingPlace> places;
    if (locate && !rows.empty()) {
      {
        // Superseded before it began: the files need not be read.
        std::lock_guard lock(copyMu_);
        if (copy != copies_) return;
      }
      std::vector<const ValidationError*> found;
      found.reserve(rows.size());
      // These pointers lead into the table's findings, which the captured shared pointer keeps
      // alive while `locate` runs.
      for (std::uint32_t r : rows) found.push_back(&table->finding(table->rows[r]));
      places = locate(table->packageRoot, found);
    }
    const std::string text = FindingsCopyText(*table, rows, places);
    // Checked and handed on under one lock: an older copy that ends later
    // cannot put its text over a newer one's.
    std::lock_guard lock(copyMu_);
    if (copy != copies_ || text.empty()) return;
    done(text);
  });
}

std::shared_ptr<const std::vector<std::uint32_t>> Findings::showRows(
    const FindingsTable& table) const {
  auto shown = std::make_shared<std::vector<std::uint32_t>>();
  shown->reserve(table.rows.size());
  const std::string needle = FoldCase(search_);
  for (const FindingRow& row : table.rows) {
    if (!Passes(filter_, row.level)) continue;
    if (!needle.empty()) {
      bool found = false;
      for (int c = 0; c < kFindingColumns && !found; ++c) {
        // The search sees the displayed texts, so "ошиб" finds a finding whose level is "error",
        // and "нов" finds the new rows.
        found = FoldCase(FindingCell(table, row, c)).find(needle) != std::string::npos;
      }
      if (!found) continue;
    }
    shown->push_back(row.index);
  }
  if (sortColumn_ >= 0) {
    // Keys are made once per shown row, not at each comparison. The vector is as long as the whole
    // table because it is indexed by row; hidden rows leave their slots empty.
    std::vector<std::string> keys(table.rows.size());
    for (std::uint32_t r : *shown) {
      keys[r] = sortColumn_ == kLevelColumn
                    ? LevelSortKey(table.finding(table.rows[r]).Level)
                    : FoldCase(FindingCell(table, table.rows[r], sortColumn_));
    }
    if (descending_) {
      // Swapping the operands, rather than reversing an ascending result, keeps ties in output
      // order: keys b, a, b for rows 0, 1, 2 give 0, 2, 1.
      std::stable_sort(shown->begin(), shown->end(),
                       [&](std::uint32_t a, std::uint32_t b) { return keys[b] < keys[a]; });
    } else {
      std::stable_sort(shown->begin(), shown->end(),
                       [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    }
  }
  return shown;
}

FindingsView Findings::snapshot() {
  FindingsView v;
  // The number is taken together with the state it describes, so a higher version always holds the
  // later state. The callers hold mu_ for this, except the constructor, where no other thread has
  // the object yet.
  v.version = ++version_;
  v.table = table_;
  v.shown = shown_;
  v.filter = filter_;
  v.search = search_;
  v.sortColumn = sortColumn_;
  v.descending = descending_;
  v.title = "Находки";
  if (table_) {
    // Findings left out count too: 3 rows and 2 left out give "Находки (5)".
    const std::size_t total = table_->rows.size() + table_->leftOut;
    if (total > 0) v.title = common::Format("Находки (%d)", total);
    if (!table_->fixed.empty()) {
      v.fixedLine = common::Format("Исправлено с прошлого прохода: %d", table_->fixed.size());
    }
    if (table_->leftOut > 0) {
      v.marker = common::Format(usecase::sync::kFindingsLeftOut, table_->leftOut);
    }
  }
  return v;
}

void Findings::publish(FindingsView v) {
  view.Update([&](FindingsView& current) {
    // Publishing happens outside mu_, so two threads may arrive in the reverse order of their
    // snapshots. With version 5 in place, a late 4 is refused instead of undoing it.
    if (v.version <= current.version) return false;
    current = std::move(v);
    return true;
  });
}

}  // namespace ui
