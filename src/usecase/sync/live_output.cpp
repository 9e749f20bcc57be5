#include "usecase/sync/live_output.h"

#include <algorithm>
#include <utility>

#include "usecase/sync/parse_output.h"

namespace usecase::sync {

namespace {

// Where a tail of `text` may begin at or before `from`: not inside a UTF-8
// sequence, so a view never starts with half a character.
std::size_t CharStart(std::string_view text, std::size_t from) {
  while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  return from;
}

// Where the line that holds byte `at` of `lines` begins.
std::size_t LineStart(std::string_view lines, std::size_t at) {
  const std::size_t feed = at == 0 ? std::string_view::npos : lines.rfind('\n', at - 1);
  return feed == std::string_view::npos ? 0 : feed + 1;
}

// Appends `more` to `to`, growing it to no more than `most` bytes of room
// where that is enough: the string's own doubling would take almost twice.
void Append(std::string& to, std::string_view more, std::size_t most) {
  const std::size_t needed = to.size() + more.size();
  if (needed > to.capacity()) to.reserve(std::max(needed, std::min(most, 2 * to.capacity())));
  to.append(more);
}

}  // namespace

LiveOutput::LiveOutput(Sink sink) : sink_(std::move(sink)) {}

void LiveOutput::Feed(std::string_view masked) {
  if (masked.empty()) return;
  const std::size_t lastFeed = masked.rfind('\n');
  if (lastFeed == std::string_view::npos) {
    partial_ += masked;
    if (partial_.size() > kLiveLineLimit) partial_.erase(0, partial_.size() - kLiveLineLimit);
    sink_({}, partial_);
    return;
  }
  // The line begun before these bytes is the only one that has to be joined.
  std::string first;
  std::string_view lines = masked.substr(0, lastFeed + 1);
  if (!partial_.empty()) {
    const std::size_t firstFeed = masked.find('\n');
    first = std::move(partial_);
    first.append(masked, 0, firstFeed + 1);
    lines.remove_prefix(firstFeed + 1);
  }
  std::string_view rest = masked.substr(lastFeed + 1);
  if (rest.size() > kLiveLineLimit) rest.remove_prefix(rest.size() - kLiveLineLimit);
  partial_.assign(rest);
  if (first.empty()) {
    sink_(lines, partial_);
  } else if (lines.empty()) {
    sink_(first, partial_);
  } else {
    sink_(first, {});
    sink_(lines, partial_);
  }
}

std::string RewriteLines(std::string_view lines) {
  if (lines.empty()) return {};
  // Lines are rewritten one by one in the finished text too, so a run of
  // them rewrites as each would; each keeps its line feed.
  lines.remove_suffix(1);
  std::string rewritten = parseCommandOutput(lines);
  rewritten += '\n';
  return rewritten;
}

LiveTail::LiveTail(std::size_t keep, Mask mask) : keep_(keep), mask_(std::move(mask)) {}

void LiveTail::Add(std::string_view lines, std::string_view partial) {
  // Dropped in steps, so that a long output is not moved on every piece,
  // and before the new lines join, so that the buffer never outgrows twice
  // what is kept.
  if (lines_.size() + lines.size() > 2 * keep_) {
    // What went before the dropped lines would leave a gap: it goes too.
    leftOut_ += text_.size();
    text_.clear();
    if (lines.size() >= keep_) {
      const std::size_t from = LineStart(lines, lines.size() - keep_);
      leftOut_ += lines_.size() + from;
      lines_.clear();
      lines.remove_prefix(from);
    } else {
      const std::size_t from = LineStart(lines_, lines_.size() + lines.size() - keep_);
      leftOut_ += from;
      lines_.erase(0, from);
    }
  }
  Append(lines_, lines, 2 * keep_);
  partial_.assign(partial);
}

void LiveTail::CatchUp() {
  if (lines_.empty()) return;
  std::string_view lines = lines_;
  if (lines.size() > keep_) {
    const std::size_t from = LineStart(lines, lines.size() - keep_);
    leftOut_ += text_.size() + from;
    text_.clear();
    lines.remove_prefix(from);
  }
  std::string rewritten = RewriteLines(lines);
  if (mask_) rewritten = mask_(rewritten);
  lines_.clear();
  // Called a few times a second at most: the text is cut to what is kept
  // each time, not in steps.
  if (text_.size() + rewritten.size() > keep_) {
    const std::size_t drop = text_.size() + rewritten.size() - keep_;
    const std::size_t from = drop >= text_.size() ? text_.size() : CharStart(text_, drop);
    leftOut_ += from;
    text_.erase(0, from);
  }
  if (text_.empty()) {
    text_ = std::move(rewritten);
  } else {
    text_ += rewritten;
  }
  if (text_.size() > keep_) {
    const std::size_t from = CharStart(text_, text_.size() - keep_);
    leftOut_ += from;
    text_.erase(0, from);
  }
}

}  // namespace usecase::sync
