#include "usecase/sync/live_output.h"

#include <utility>

#include "common/mask.h"
#include "usecase/sync/parse_output.h"

namespace usecase::sync {

LiveOutput::LiveOutput(std::string secret, Sink sink)
    : secret_(std::move(secret)), sink_(std::move(sink)) {}

void LiveOutput::Feed(std::string_view masked) {
  if (masked.empty()) return;
  const std::size_t lastFeed = masked.rfind('\n');
  if (lastFeed == std::string::npos) {
    partial_ += masked;
    if (partial_.size() > kLiveLineLimit) {
      partial_.erase(0, partial_.size() - kLiveLineLimit);
      cut_ = true;
    }
    sink_({}, partial_);
    return;
  }
  // The lines this piece completes: the held start of the first, then whole
  // ones. Lines are rewritten one by one in the finished text too, so a run
  // of them rewrites as each would.
  std::string lines = std::move(partial_);
  lines.append(masked, 0, lastFeed);
  std::string done;
  if (cut_) {
    // The first line lost its start: shown as it stands, the rest rewritten.
    const std::size_t firstEnd = lines.find('\n');
    done = lines.substr(0, firstEnd);
    if (firstEnd != std::string::npos) {
      done += '\n';
      done += common::MaskSecret(parseCommandOutput(std::string_view(lines).substr(firstEnd + 1)),
                                 secret_);
    }
  } else {
    done = common::MaskSecret(parseCommandOutput(lines), secret_);
  }
  done += '\n';
  partial_.assign(masked, lastFeed + 1);
  cut_ = false;
  if (partial_.size() > kLiveLineLimit) {
    partial_.erase(0, partial_.size() - kLiveLineLimit);
    cut_ = true;
  }
  sink_(done, partial_);
}

}  // namespace usecase::sync
