// A pass's output while it runs, for showing as it arrives: masked as it
// streams, every complete line rewritten as the finished text will have it,
// the incomplete last line as it stands.
//
// One reader feeds it (the runner's thread); the sink is called on that
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/mask.h"

namespace usecase::sync {

// A line longer than this is shown as it stands, not rewritten: the live view
// keeps a bounded tail, and the finished text has the whole line.
inline constexpr std::size_t kLiveLineLimit = std::size_t{1} << 20;

class LiveOutput {
 public:
  // `done`: the rewritten text of the lines completed by the latest piece,
  // each with its line feed; `partial`: the incomplete last line so far.
  using Sink = std::function<void(std::string_view done, std::string_view partial)>;

  LiveOutput(std::string secret, Sink sink);

  // Takes the next raw bytes and tells the sink what they changed, if
  // anything.
  void Feed(std::string_view raw);

 private:
  std::string secret_;
  common::MaskStream mask_;
  Sink sink_;
  std::string partial_;  // masked, not yet ended by a line feed
  bool cut_ = false;     // partial_ lost its start to kLiveLineLimit
};

}  // namespace usecase::sync
