#include "request_reader.h"

#include <optional>
#include <utility>

namespace testutil {

namespace {
// No request of the window's has this name.
constexpr char kMarker[] = "test-reader-marker";
}  // namespace

RequestReader::RequestReader(std::shared_ptr<ui::EventQueue> queue) : queue_(std::move(queue)) {
  thread_ = std::thread([this] {
    while (auto ev = queue_->Receive()) {
      std::lock_guard lock(mu_);
      if (ev->Name == kMarker) {
        ++markersTaken_;
      } else {
        requests_.push_back(ev->Name);
        if (ev->Params) lastParams_ = *ev->Params;
      }
      cv_.notify_all();
    }
  });
}

RequestReader::~RequestReader() {
  queue_->Close();
  thread_.join();
}

std::vector<std::string> RequestReader::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

event::SyncEventParams RequestReader::LastParams() {
  std::lock_guard lock(mu_);
  return lastParams_;
}

bool RequestReader::CaughtUp(std::chrono::milliseconds timeout) {
  int marker = 0;
  {
    std::lock_guard lock(mu_);
    marker = ++markersSent_;
  }
  // Not Send: it would wait for the reader without a limit.
  queue_->Enqueue({kMarker, std::nullopt});
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return markersTaken_ >= marker; });
}

}  // namespace testutil
