// A pass's output while it runs, for showing as it arrives: every complete
// line rewritten as the finished text will have it, the incomplete last line
// as it stands. It is fed the pieces the runner has already masked
// (ProcessSpec::maskSecret), so a password cut across two reads never reaches
// it in halves; the rewritten lines are masked again, as JSON escapes decoded
// can form the password.
//
// One reader feeds it (the runner's thread); the sink is called on that
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace usecase::sync {

// A line longer than this is shown as it stands, not rewritten: the live view
// keeps a bounded tail, and the finished text has the whole line.
inline constexpr std::size_t kLiveLineLimit = std::size_t{1} << 20;

class LiveOutput {
 public:
  // `done`: the rewritten text of the lines completed by the latest piece,
  // each with its line feed; `partial`: the incomplete last line so far.
  using Sink = std::function<void(std::string_view done, std::string_view partial)>;

  // `secret`: what the decoded lines are masked for.
  LiveOutput(std::string secret, Sink sink);

  // Takes the next masked bytes and tells the sink what they changed, if
  // anything.
  void Feed(std::string_view masked);

 private:
  std::string secret_;
  Sink sink_;
  std::string partial_;  // masked, not yet ended by a line feed
  bool cut_ = false;     // partial_ lost its start to kLiveLineLimit
};

}  // namespace usecase::sync
