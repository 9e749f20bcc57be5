// A pass's output while it runs, for showing as it arrives. LiveOutput cuts
// the masked stream into complete lines and the incomplete last line, on the
// runner's thread, and rewrites nothing: a configurator may print a gigabyte
// of which a view keeps the last megabyte. LiveTail, on the view's side,
// keeps the last lines printed and rewrites them as the finished text will
// have them only when it is asked for the text, so that a burst costs one
// rewrite of what can still be shown however long it is. Both are fed the
// pieces the runner has already masked (ProcessSpec::maskSecret), so a
// password cut across two reads never reaches them in halves.
//
// Threads: neither is thread-safe. One reader feeds a LiveOutput (the
// runner's thread) and its sink is called on that thread; a LiveTail belongs
// to whoever locks it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace usecase::sync {

// The incomplete last line keeps at most its last this many bytes: a line
// without end cannot grow the memory, and the finished text has it whole.
inline constexpr std::size_t kLiveLineLimit = std::size_t{1} << 20;

class LiveOutput {
 public:
  // `lines`: the complete lines since the last call, each with its line
  // feed, as printed (masked, not rewritten); `partial`: the incomplete last
  // line so far (its last kLiveLineLimit bytes).
  using Sink = std::function<void(std::string_view lines, std::string_view partial)>;

  explicit LiveOutput(Sink sink);

  // Takes the next masked bytes and tells the sink what they changed, if
  // anything: once, or twice when they end a line begun before them (first
  // that line alone), so that the bytes on their way are never copied.
  void Feed(std::string_view masked);

 private:
  Sink sink_;
  std::string partial_;  // not yet ended by a line feed
};

// Complete lines, each with its line feed, as the finished text has them
// (the rewrite of parse_output.h, line by line).
std::string RewriteLines(std::string_view lines);

// The tail of a running pass's output as a view shows it: the rewritten,
// masked text of its last complete lines and, apart, the incomplete last
// line as printed. Of the lines added it keeps at least the last `keep`
// bytes as printed; those before them are dropped unrewritten once twice
// that much waits, and leftOut counts them as printed. The text rewritten
// keeps its last `keep` bytes, from the start of a character.
class LiveTail {
 public:
  // `mask` hides the password in each rewritten piece (JSON escapes decoded
  // can form it).
  using Mask = std::function<std::string(std::string_view)>;
  LiveTail(std::size_t keep, Mask mask);

  // What LiveOutput's sink was given. Cheap: nothing is rewritten here.
  void Add(std::string_view lines, std::string_view partial);

  // Rewrites the lines added since the last call that can still be shown.
  void CatchUp();

  // Since the last CatchUp: the rewritten lines, and how many bytes went
  // before them (rewritten ones cut, and lines dropped as printed).
  const std::string& text() const { return text_; }
  unsigned long long leftOut() const { return leftOut_; }
  // The incomplete last line as printed, not masked by `mask`.
  const std::string& partial() const { return partial_; }

 private:
  std::size_t keep_;
  Mask mask_;
  std::string text_;
  unsigned long long leftOut_ = 0;
  std::string lines_;  // added since the last CatchUp, as printed
  std::string partial_;
};

}  // namespace usecase::sync
