/*
 * Keeps the watch loop's passes as shared, immutable rows with their output, and turns each report
 * into new values for the observables `view` and `output`. An event method takes mu_, updates a
 * Pass, builds a snapshot stamped with the next version_, and publishes it after unlocking, so the
 * version decides which of two racing values stays. Reasons, outcomes and printed output go
 * through mask_ on the way. DiffRows and NextOutputStep hold no state: they compare what is shown
 * with the next value and name the smallest update they can.
 */
#include "ui/pass_history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/format.h"
#include "logs/ui_log.h"
#include "platform/env.h"
#include "ui/validation_status.h"

namespace ui {

namespace watch = usecase::watch;
using Clock = std::chrono::steady_clock;

namespace {

std::string StartText(const watch::PassStart& start) {
  return logs::FormatTimestamp(platform::LocalTime(start.startedAt));
}

// "HH:MM:SS" of a start text "DD.MM HH:MM:SS".
std::string_view TimeOfDay(std::string_view start) {
  // Counted from the end, so the date in front does not matter; a text shorter than eight
  // characters comes back whole.
  return start.size() >= 8 ? start.substr(start.size() - 8) : start;
}

// Where a tail of `text` may begin at or after `from`: not inside a UTF-8
// sequence, so the view never starts with half a character.
std::size_t CharStart(std::string_view text, std::size_t from) {
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  // Continuation bytes have the form 10xxxxxx. The result can equal text.size(), which leaves an
  // empty tail.
  return from;
}

}  // namespace

std::string PassReasonText(const watch::PassReason& reason) {
  std::string text;
  switch (reason.cause) {
    case watch::PassCause::kFirst:
      return "Первый проход";
    case watch::PassCause::kManual:
      return "Вручную";
    case watch::PassCause::kChange:
      text = "Изменение: " + reason.firstPath;
      break;
    case watch::PassCause::kAfterPause:
      text = "После паузы";
      if (!reason.firstPath.empty()) text += ": " + reason.firstPath;
      break;
  }
  // The first and manual causes have returned by now, so the count only follows a change or a
  // pause: "a.cf" with `further` 2 gives "Изменение: a.cf и ещё 2".
  if (reason.further > 0) text += common::Format(" и ещё %d", reason.further);
  return text;
}

std::string PassDurationText(Clock::duration d) {
  // Clamped at zero because Tick reads `now` before it takes the lock, so a pass may have started
  // after that moment.
  const long long ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  // Rounding comes before the choice of form, so "60,0 с" cannot appear: 59949 ms is 599 tenths
  // and reads "59,9 с", while 59950 ms is 600 and reads "1 мин 00 с".
  const long long tenths = (ms + 50) / 100;
  char buf[48];
  if (tenths < 600) {
    std::snprintf(buf, sizeof buf, "%lld,%lld с", tenths / 10, tenths % 10);
  } else {
    const long long seconds = tenths / 10;
    std::snprintf(buf, sizeof buf, "%lld мин %02lld с", seconds / 60, seconds % 60);
  }
  return buf;
}

std::string PassOutcomeText(const watch::PassEnd& end, bool exited) {
  switch (end.outcome) {
    case watch::PassOutcome::kDone:
      return extractValidationStatusFromLog(end.output).Status();
    case watch::PassOutcome::kFailed:
      return "Ошибка: " + end.err.Text();
    case watch::PassOutcome::kAbandoned:
      return exited ? kPassAbandoned : kPassStopping;
  }
  return "";
}

PassState PassStateOf(const watch::PassEnd& end) {
  switch (end.outcome) {
    case watch::PassOutcome::kDone:
      switch (extractValidationStatusFromLog(end.output).State) {
        case ValidationStateValid:
          return PassState::kValid;
        case ValidationStateWarnings:
          return PassState::kWarnings;
        case ValidationStateErrors:
          return PassState::kErrors;
      }
      return PassState::kValid;
    case watch::PassOutcome::kFailed:
      return PassState::kFailed;
    case watch::PassOutcome::kAbandoned:
      return PassState::kAbandoned;
  }
  // A value outside the three cases counts as abandoned here, while PassOutcomeText gives it an
  // empty text.
  return PassState::kAbandoned;
}

std::string PassHeader(int column) {
  switch (column) {
    case kPassStartColumn:
      return "Начало";
    case kPassReasonColumn:
      return "Причина";
    case kPassDurationColumn:
      return "Длительность";
    case kPassOutcomeColumn:
      return "Итог";
    default:
      return "";
  }
}

const std::string& PassCell(const PassRow& row, int column) {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string none;
  switch (column) {
    case kPassStartColumn:
      return row.start;
    case kPassReasonColumn:
      return row.reason;
    case kPassDurationColumn:
      return row.duration;
    case kPassOutcomeColumn:
      return row.outcome;
    default:
      return none;
  }
}

// Both lists must have strictly falling ids. Going from 5, 4, 3 to 6, 5, 3 gives an insert of one
// row at 0, nothing for 5 if its texts are equal, then a remove of one row at 2.
std::vector<RowStep> DiffRows(const std::vector<std::shared_ptr<const PassRow>>& shown,
                              const std::vector<std::shared_ptr<const PassRow>>& next) {
  // A merge by id of two lists ordered newest first: after the steps so far
  // the rows stand as next[0, j) followed by shown[i, end).
  std::vector<RowStep> steps;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < shown.size() || j < next.size()) {
    if (j == next.size() || (i < shown.size() && shown[i]->id > next[j]->id)) {
      std::size_t end = i;
      while (end < shown.size() && (j == next.size() || shown[end]->id > next[j]->id)) ++end;
      // The position is j and not i, because the rows in front already stand as next[0, j).
      steps.push_back({RowStep::kRemove, j, end - i, 0, 0});
      i = end;
    } else if (i == shown.size() || next[j]->id > shown[i]->id) {
      std::size_t end = j;
      while (end < next.size() && (i == shown.size() || next[end]->id > shown[i]->id)) ++end;
      steps.push_back({RowStep::kInsert, j, end - j, 0, 0});
      j = end;
    } else {
      // These start values mean "no difference": `last` stays -1 unless some text differs. The
      // loop ends at once when both lists share the row object. If duration and outcome differ,
      // the range is 2 to 3; a change of state alone gives no step.
      int first = kPassColumns;
      int last = -1;
      for (int c = 0; c < kPassColumns && shown[i] != next[j]; ++c) {
        if (PassCell(*shown[i], c) != PassCell(*next[j], c)) {
          first = std::min(first, c);
          last = c;
        }
      }
      if (last >= 0) steps.push_back({RowStep::kChange, j, 1, first, last});
      ++i;
      ++j;
    }
  }
  return steps;
}

OutputStep NextOutputStep(const OutputView& shown, const OutputView& next) {
  OutputStep step;
  step.samePass = next.id != 0 && next.id == shown.id;
  const std::string* before = shown.text.get();
  const std::string* now = next.text.get();
  // Equal pointers settle the common case without comparing text. This and the next two tests must
  // stay ahead of the comparisons below, which dereference both pointers.
  if (next.id == shown.id && now == before) {
    step.kind = OutputStep::kKeep;
  } else if (now == nullptr) {
    step.kind = OutputStep::kClear;
  } else if (!step.samePass || before == nullptr) {
    step.kind = OutputStep::kSet;
  } else if (*now == *before) {
    step.kind = OutputStep::kKeep;
  } else if (now->size() > before->size() && now->compare(0, before->size(), *before) == 0) {
    // From "a\nbc" to "a\nbcd\n" the last line feed shown is at 1, so `from` is 2 and "bcd\n" is
    // rewritten. A carriage return in that last shown line forces a full set, with `from` back at
    // 0.
    const std::size_t feed = before->rfind('\n');
    step.from = feed == std::string::npos ? 0 : feed + 1;
    step.kind =
        before->find('\r', step.from) == std::string::npos ? OutputStep::kExtend : OutputStep::kSet;
    if (step.kind == OutputStep::kSet) step.from = 0;
  } else {
    // A text whose beginning changed lands here, for example when the notice about cut bytes
    // appears or its number grows.
    step.kind = OutputStep::kSet;
  }
  return step;
}

// An absent mask becomes one that copies its input, so mask_ can be called without a check.
PassHistory::PassHistory(std::function<std::string(std::string_view)> mask)
    : mask_(mask ? std::move(mask) : [](std::string_view s) { return std::string(s); }) {}

// The pointer goes into a deque, so it holds only under mu_ and until add inserts or removes a
// pass.
PassHistory::Pass* PassHistory::find(std::uint64_t id) {
  for (Pass& p : passes_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// The caller must have checked that the id has no row yet. The pass is looked up again at the end
// because inserting and trimming move the deque's elements.
PassHistory::Pass* PassHistory::add(const watch::PassStart& start) {
  // Newest first, by id: an end that overtook its start still lands in place.
  auto at =
      std::find_if(passes_.begin(), passes_.end(), [&](const Pass& p) { return p.id < start.id; });
  Pass pass;
  pass.start = start;
  pass.id = start.id;
  PassRow row;
  row.id = start.id;
  row.start = StartText(start);
  row.reason = mask_(PassReasonText(start.reason));
  row.duration = PassDurationText({});
  row.outcome = "Выполняется";
  pass.row = std::make_shared<const PassRow>(std::move(row));
  pass.live.emplace(kShownOutputBytes, mask_);
  passes_.insert(at, std::move(pass));
  while (passes_.size() > kHistoryRows) {
    // The selection goes with its row, so selected_ does not keep the id of an evicted pass.
    if (passes_.back().id == selected_) selected_ = 0;
    passes_.pop_back();
  }
  // The added row itself may have been the oldest.
  return find(start.id);
}

// Walks from the newest pass, so newer outputs claim the budget first: of outputs of exactly 1
// MiB, sixteen fit and the seventeenth is dropped. A smaller, older text may still fit after a
// larger one was dropped. Dropping is final, even if room appears later.
void PassHistory::keepBudget() {
  std::size_t total = 0;
  for (Pass& p : passes_) {
    if (p.running || p.dropped) continue;
    if (total + p.text.size() > kHistoryOutputBudget) {
      p.text.clear();
      // clear() alone would keep the capacity, and with it the memory the budget is meant to
      // limit.
      p.text.shrink_to_fit();
      p.dropped = true;
      continue;
    }
    total += p.text.size();
  }
}

std::shared_ptr<const std::string> PassHistory::shownOutput(Pass& p) {
  if (p.dropped) return std::make_shared<const std::string>(kOutputDropped);
  std::string_view text = p.text;
  unsigned long long cut = p.cut;
  std::string partial;
  if (p.live) {
    // Has to come before the reads below, which take the text and the count as they stand after
    // it.
    p.live->CatchUp();
    text = p.live->text();
    cut = p.live->leftOut();
    partial = mask_(p.live->partial());
  }
  const std::size_t whole = text.size() + partial.size();
  if (whole > kShownOutputBytes) {
    // The limit covers the text and the unfinished line together, and the excess leaves the front
    // of the text. With 1048500 and 100 bytes the excess is 24, so the cut is at 24 or the next
    // character start. If the unfinished line alone exceeds the limit, the text goes entirely and
    // that line stays whole.
    const std::size_t from = CharStart(text, std::min(text.size(), whole - kShownOutputBytes));
    cut += from;
    text.remove_prefix(from);
  }
  std::string shown;
  if (cut > 0) shown = common::Format(kOutputCut, cut);
  shown.reserve(shown.size() + text.size() + partial.size());
  shown.append(text);
  shown.append(partial);
  return std::make_shared<const std::string>(std::move(shown));
}

// Needs mu_ held. Rows run newest first, so the first running and the first ended pass met are the
// newest of their kind.
HistoryView PassHistory::snapshot(Clock::time_point now) {
  HistoryView v;
  v.version = ++version_;
  v.rows.reserve(passes_.size());
  const Pass* running = nullptr;
  const Pass* ended = nullptr;
  for (Pass& p : passes_) {
    if (p.running) {
      std::string duration = PassDurationText(now - p.start.startedSteady);
      if (duration != p.row->duration) {
        // Published values share the old row, so it is copied and replaced, never edited. When the
        // duration's text is unchanged the pointer stays too, and publish sees equal rows.
        auto row = std::make_shared<PassRow>(*p.row);
        row->duration = std::move(duration);
        p.row = std::move(row);
      }
      if (!running) running = &p;
    } else if (!ended) {
      ended = &p;
    }
    v.rows.push_back(p.row);
  }
  v.pause = pause_;
  // A running pass takes the status line before a pause does, and a pause before the last result;
  // with none of them the line stays empty.
  if (running) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - running->start.startedSteady);
    v.statusLine =
        common::Format("Проход выполняется: %d с", std::max<long long>(0, seconds.count()));
    v.lastState = PassState::kRunning;
  } else if (pause_.paused) {
    v.statusLine = common::Format("Пауза: изменений ждут применения: %d", pause_.pending);
  } else if (ended) {
    v.statusLine = "Последний проход: " + std::string(TimeOfDay(ended->row->start)) + ", " +
                   ended->row->duration + " — " + ended->row->outcome;
  }
  // Independent of the pause: while paused, the state of the last ended pass is still reported.
  if (!running && ended) v.lastState = ended->row->state;
  v.ticking = running != nullptr;
  return v;
}

OutputView PassHistory::outputSnapshot() {
  OutputView out;
  out.version = ++version_;
  out.id = selected_;
  if (Pass* p = find(selected_)) {
    out.text = shownOutput(*p);
    // Marked as shown under the same lock that built the text, so output added afterwards sets the
    // flag again.
    p->unshown = false;
    p->shownAt = Clock::now();
  }
  return out;
}

// Must be called without mu_. A value whose version is not newer than the stored one is discarded,
// so a default HistoryView, with version 0, leaves `view` untouched.
void PassHistory::publish(HistoryView v, const std::optional<OutputView>& out) {
  view.Update([&](HistoryView& current) {
    if (v.version <= current.version) return false;
    // Stored either way, so that older values stay behind; told only when
    // more than the version changed.
    const bool same = v.rows == current.rows && v.statusLine == current.statusLine &&
                      v.pause == current.pause && v.lastState == current.lastState &&
                      v.ticking == current.ticking;
    current = std::move(v);
    return !same;
  });
  if (!out) return;
  output.Update([&](OutputView& current) {
    if (out->version <= current.version) return false;
    current = *out;
    return true;
  });
}

void PassHistory::PassStarted(const watch::PassStart& start) {
  HistoryView v;
  std::optional<OutputView> out;
  {
    std::lock_guard lock(mu_);
    if (find(start.id)) return;  // its end came first
    add(start);
    v = snapshot(Clock::now());
  }
  publish(std::move(v), out);
}

void PassHistory::PassOutput(std::uint64_t id, std::string_view lines, std::string_view partial) {
  std::optional<OutputView> out;
  {
    std::lock_guard lock(mu_);
    Pass* p = find(id);
    // Output for an unknown pass, or for one that has already ended, is ignored.
    if (!p || !p->live) return;
    // Kept as printed: only what is shown gets rewritten and masked.
    p->live->Add(lines, partial);
    p->unshown = true;
    const Clock::time_point now = Clock::now();
    // Limits how often the text is rebuilt. If it was last shown at 0 ms, lines arriving at 40 ms
    // only set `unshown`, and lines at 120 ms are shown; what is held back waits for more output,
    // a Tick or the pass's end.
    if (selected_ == id && now - p->shownAt >= kLiveOutputEvery) out = outputSnapshot();
  }
  if (out) {
    output.Update([&](OutputView& current) {
      if (out->version <= current.version) return false;
      current = *out;
      return true;
    });
  }
}

void PassHistory::PassEnded(const watch::PassEnd& end) {
  // Only the tail that can be shown is masked and kept (with room for a
  // password cut at its start); a copy of the whole text would keep its
  // buffer after the cut.
  std::string text;
  unsigned long long before = 0;
  // An abandoned pass takes its text from the live tail below instead. Masking here, ahead of the
  // lock, keeps that work from holding up other callers.
  if (end.outcome != watch::PassOutcome::kAbandoned) {
    std::string_view whole = end.output;
    const std::size_t room = kShownOutputBytes + 4096;
    if (whole.size() > room) {
      // For 2000000 bytes, `room` is 1052672 and `before` is 947328. If masking keeps the length
      // and the later cut falls on a character start, another 4096 bytes go and p->cut ends at
      // 951424.
      before = whole.size() - room;
      whole.remove_prefix(before);
    }
    text = mask_(whole);
  }
  HistoryView v;
  std::optional<OutputView> out;
  {
    std::lock_guard lock(mu_);
    Pass* p = find(end.start.id);
    // A second end for the same pass changes nothing. Past this point the pass is running, so
    // p->live is set: add fills it, and only this method resets it.
    if (p && !p->running) return;
    if (!p) p = add(end.start);
    if (!p) return;  // older than every row kept
    const bool abandoned = end.outcome == watch::PassOutcome::kAbandoned;
    // erase both tests and forgets an early exit. If there was one, the outcome reads as final at
    // once; otherwise `stopping` stays set until AbandonedPassExited.
    const bool exited = abandoned && exitedEarly_.erase(end.start.id) > 0;
    p->running = false;
    p->stopping = abandoned && !exited;
    p->duration = end.duration;
    auto row = std::make_shared<PassRow>(*p->row);
    row->duration = PassDurationText(end.duration);
    row->outcome = mask_(PassOutcomeText(end, exited));
    row->state = PassStateOf(end);
    p->row = std::move(row);
    if (abandoned) {
      // A pass cut short keeps what it showed, its unfinished line too.
      p->live->CatchUp();
      p->text = p->live->text() + mask_(p->live->partial());
      p->cut = p->live->leftOut();
    }
    // Only after the block above, which still reads the live tail.
    p->live.reset();
    if (!abandoned) {
      // The finished text replaces what was shown while it ran.
      p->cut = before;
      if (text.size() > kShownOutputBytes) {
        const std::size_t from = CharStart(text, text.size() - kShownOutputBytes);
        p->cut += from;
        text.erase(0, from);
      }
      p->text = std::move(text);
    }
    // Runs once the new text is in place and before the snapshots, so a selected output that gives
    // way is already shown as dropped.
    keepBudget();
    v = snapshot(Clock::now());
    if (selected_ == end.start.id) out = outputSnapshot();
  }
  publish(std::move(v), out);
}

void PassHistory::AbandonedPassExited(std::uint64_t id) {
  HistoryView v;
  {
    std::lock_guard lock(mu_);
    Pass* p = find(id);
    if (p == nullptr || p->running) {
      // Its end is still on its way.
      exitedEarly_.insert(id);
      // Only an id whose end never comes stays; the oldest go first.
      while (exitedEarly_.size() > kHistoryRows) exitedEarly_.erase(exitedEarly_.begin());
      return;
    }
    // Set only for an abandoned pass whose exit is still awaited, so a repeated call, or one for a
    // pass that ended otherwise, does nothing.
    if (!p->stopping) return;
    p->stopping = false;
    auto row = std::make_shared<PassRow>(*p->row);
    row->outcome = kPassAbandoned;
    p->row = std::move(row);
    v = snapshot(Clock::now());
  }
  publish(std::move(v), std::nullopt);
}

void PassHistory::PauseChanged(std::uint64_t seq, bool paused, std::int64_t pending) {
  HistoryView v;
  {
    std::lock_guard lock(mu_);
    // Sequence numbers must start above 0 and grow: if 3 (resumed) overtakes 2 (paused), the late
    // 2 is dropped and the pause stays off.
    if (seq <= pauseSeq_) return;
    pauseSeq_ = seq;
    pause_ = {paused, paused ? pending : 0};
    v = snapshot(Clock::now());
  }
  publish(std::move(v), std::nullopt);
}

void PassHistory::Select(std::uint64_t id) {
  OutputView out;
  {
    std::lock_guard lock(mu_);
    // An id without a row selects nothing; the text is then null, which NextOutputStep turns into
    // kClear.
    selected_ = find(id) ? id : 0;
    out = outputSnapshot();
  }
  // The empty HistoryView has version 0 and is discarded, so only the output is published.
  publish({}, out);
}

void PassHistory::Tick(Clock::time_point now) {
  HistoryView v;
  std::optional<OutputView> out;
  {
    std::lock_guard lock(mu_);
    v = snapshot(now);
    // Picks up output that PassOutput held back, and rebuilds the text only when something new was
    // printed.
    if (Pass* p = find(selected_); p && p->unshown) out = outputSnapshot();
  }
  publish(std::move(v), out);
}

}  // namespace ui
