/*
 * Drives a running child until it has exited and its output is drained, and keeps a bounded copy
 * of that output. ReadUntilDrained asks WaitSchedule how long each wait may last and reports reads
 * and the exit back to it. The bytes read go to RunOutput, which masks the secret if there is one,
 * hands them to the callback and stores them in CapturedOutput until Finish. ProcessControl
 * carries a kill to the child, even one that came before Attach.
 */
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Room for "\n[... N bytes left out ...]\n" with N of up to 20 digits.
constexpr std::size_t kMarkerRoom = 64;
// Most outputs (npm's, a pass's) stay far below this.
constexpr std::size_t kGrowToFullFrom = std::size_t{1} << 20;

}  // namespace

// The callback runs under the lock, so Detach cannot return in the middle of a kill: a child
// reaped only after Detach still owns its id here. The callback must not call back into this
// object, as the mutex is not recursive.
void ProcessControl::Kill() {
  std::lock_guard<std::mutex> lock(mu_);
  if (killed_) return;
  killed_ = true;
  if (end_) end_();
}

bool ProcessControl::Killed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return killed_;
}

// False means that an earlier Kill was carried out here, on the attaching thread, and that nothing
// was stored.
bool ProcessControl::Attach(std::function<void()> end) {
  std::lock_guard<std::mutex> lock(mu_);
  if (killed_) {
    end();
    return false;
  }
  end_ = std::move(end);
  return true;
}

void ProcessControl::Detach() {
  std::lock_guard<std::mutex> lock(mu_);
  end_ = nullptr;
}

const common::Error& ErrTimedOut() {
  static const common::Error err = common::Error::New("timed out");
  return err;
}

common::Error TimedOut(std::chrono::milliseconds timeout) {
  const long long ms = timeout.count();
  std::string seconds = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    char frac[8];
    // 1500 ms gives ".500", trimmed to ".5" for "1.5 s"; the remainder is not zero, so trimming
    // stops before the point.
    std::snprintf(frac, sizeof frac, ".%03lld", ms % 1000);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    seconds += f;
  }
  return common::Error::Wrap("timed out after " + seconds + " s", ErrTimedOut());
}

CapturedOutput::CapturedOutput(std::size_t headBytes, std::size_t tailBytes)
    : headBytes_(headBytes), tailBytes_(tailBytes) {}

void CapturedOutput::Append(std::string_view bytes) {
  if (head_.size() < headBytes_) {
    const std::size_t n = std::min(bytes.size(), headBytes_ - head_.size());
    const std::size_t need = head_.size() + n;
    if (need > head_.capacity()) {
      // Doubled while small; past kGrowToFullFrom grown once to all that Take
      // needs, so a long output is never copied again (room not yet written
      // costs address space, not memory).
      std::size_t cap = std::max(need, 2 * head_.capacity());
      if (cap > kGrowToFullFrom) cap = std::max(need, headBytes_ + tailBytes_ + kMarkerRoom);
      head_.reserve(cap);
    }
    head_.append(bytes.data(), n);
    bytes.remove_prefix(n);
  }
  if (bytes.empty()) return;
  if (tailBytes_ == 0) {
    dropped_ += bytes.size();
    return;
  }
  // Allocated only once the head has overflowed, so short outputs never pay for the tail.
  if (ring_.empty()) ring_.resize(tailBytes_);
  if (bytes.size() >= tailBytes_) {
    // The new bytes replace the whole ring: with a tail of 4, 3 bytes held and 6 arriving, 3 + 2 =
    // 5 are dropped.
    dropped_ += ringUsed_ + (bytes.size() - tailBytes_);
    std::memcpy(ring_.data(), bytes.data() + bytes.size() - tailBytes_, tailBytes_);
    ringAt_ = 0;
    ringUsed_ = tailBytes_;
    return;
  }
  const std::size_t n = bytes.size();
  // With a tail of 8, ringAt_ 0, 6 bytes held and 4 arriving, over is 2 and end is 6: two bytes go
  // to 6 and 7, two wrap to 0 and 1, and the oldest byte is then at 2.
  const std::size_t over = ringUsed_ + n > tailBytes_ ? ringUsed_ + n - tailBytes_ : 0;
  const std::size_t end = (ringAt_ + ringUsed_) % tailBytes_;
  const std::size_t first = std::min(n, tailBytes_ - end);
  std::memcpy(ring_.data() + end, bytes.data(), first);
  std::memcpy(ring_.data(), bytes.data() + first, n - first);
  dropped_ += over;
  ringUsed_ = std::min(tailBytes_, ringUsed_ + n);
  ringAt_ = (ringAt_ + over) % tailBytes_;
}

std::string CapturedOutput::Take() {
  std::string text = std::move(head_);
  if (dropped_ > 0) {
    text += "\n[... " + std::to_string(dropped_) + (dropped_ == 1 ? " byte" : " bytes") +
            " left out ...]\n";
  }
  const std::size_t first = std::min(ringUsed_, tailBytes_ - ringAt_);
  text.append(ring_, ringAt_, first);
  text.append(ring_, 0, ringUsed_ - first);
  head_.clear();
  ring_.clear();
  ring_.shrink_to_fit();
  ringAt_ = ringUsed_ = 0;
  dropped_ = 0;
  return text;
}

RunOutput::RunOutput(const ProcessSpec& spec, std::size_t headBytes, std::size_t tailBytes)
    : spec_(spec), both_(headBytes, tailBytes), stdout_(headBytes, tailBytes) {
  if (!spec.maskSecret.empty()) {
    maskBoth_.emplace(spec.maskSecret);
    maskStdout_.emplace(spec.maskSecret);
  }
}

void RunOutput::Add(std::string_view bytes, bool fromStdout) {
  if (!maskBoth_) {
    if (fromStdout) stdout_.Append(bytes);
    return Give(bytes);
  }
  if (fromStdout) stdout_.Append(maskStdout_->Feed(bytes));
  Give(maskBoth_->Feed(bytes));
}

void RunOutput::Finish(ProcessOutcome& outcome) {
  // What the maskers give back at the end must be appended before Take, which empties the
  // captures.
  if (maskBoth_) Give(maskBoth_->Finish());
  if (maskStdout_) stdout_.Append(maskStdout_->Finish());
  outcome.output = both_.Take();
  if (spec_.captureOutput && spec_.separateStderr) outcome.stdoutOnly = stdout_.Take();
}

void RunOutput::Give(std::string_view bytes) {
  if (bytes.empty()) return;
  if (spec_.onOutput) spec_.onOutput(bytes);
  both_.Append(bytes);
}

WaitSchedule::WaitSchedule(Clock::time_point start, std::chrono::milliseconds timeout)
    : deadline_(start + timeout), hasDeadline_(timeout.count() > 0) {}

bool WaitSchedule::TimeUp(Clock::time_point now) {
  // True at most once, so the tree is ended once for the timeout; after the exit the deadline no
  // longer counts.
  if (exited_ || !hasDeadline_ || timedOut_ || now < deadline_) return false;
  timedOut_ = true;
  return true;
}

std::optional<std::chrono::milliseconds> WaitSchedule::WaitFrom(Clock::time_point now) const {
  std::optional<std::chrono::milliseconds> wait;
  const auto sooner = [&](Clock::time_point when) {
    // Rounded up: 0.4 ms left would otherwise become a wait of 0, and the loop would spin until
    // the moment came.
    const std::chrono::milliseconds ms =
        when <= now ? std::chrono::milliseconds(0)
                    : std::chrono::ceil<std::chrono::milliseconds>(when - now);
    if (!wait || ms < *wait) wait = ms;
  };
  if (!exited_ && hasDeadline_ && !timedOut_) sooner(deadline_);
  if (exited_) {
    sooner(lastData_ + kOutputDrainGrace);
    sooner(exitAt_ + kOutputDrainLimit);
  }
  return wait;
}

void WaitSchedule::Data(Clock::time_point now) { lastData_ = now; }

void WaitSchedule::Exited(Clock::time_point now) {
  exited_ = true;
  // The exit counts as data, so pipes still held open by a descendant get a full grace period from
  // here, however long the child was silent.
  exitAt_ = lastData_ = now;
}

// Open pipes delay the end only so far: silence for kOutputDrainGrace is enough, and
// kOutputDrainLimit after the exit stops even a steady writer.
bool WaitSchedule::Done(Clock::time_point now, bool pipesOpen) const {
  return exited_ &&
         (!pipesOpen || now - lastData_ >= kOutputDrainGrace || now - exitAt_ >= kOutputDrainLimit);
}

bool ReadUntilDrained(RunningChild& child, std::chrono::milliseconds timeout,
                      const std::function<WaitSchedule::Clock::time_point()>& now) {
  WaitSchedule schedule(now(), timeout);
  for (;;) {
    WaitSchedule::Clock::time_point at = now();
    if (schedule.TimeUp(at)) child.EndTree();
    // After a false Await nothing is read; the next round takes a fresh time, so interrupted waits
    // cannot push the deadline back.
    if (!child.Await(schedule.WaitFrom(at), !schedule.exited())) continue;
    at = now();
    if (child.ReadReady()) schedule.Data(at);
    if (!schedule.exited() && child.HasExited()) schedule.Exited(at);
    if (schedule.Done(at, child.PipesOpen())) return schedule.timedOut();
  }
}

bool HasNulByte(const ProcessSpec& spec) {
  if (HasNul(spec.program) || HasNul(spec.workDir)) return true;
  for (const std::string& a : spec.args) {
    if (HasNul(a)) return true;
  }
  for (const auto& [name, value] : spec.env) {
    if (HasNul(name) || HasNul(value)) return true;
  }
  return false;
}

std::string ExitStatusText(unsigned long long code) {
  char buf[48];
  if (code < 65536) {
    std::snprintf(buf, sizeof buf, "exit status %llu", code);
  } else {
    std::snprintf(buf, sizeof buf, "exit status 0x%llx", code);
  }
  return buf;
}

}  // namespace platform
