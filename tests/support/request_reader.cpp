/*
 * Drains the queue on its own thread and keeps the request names under mu_, while CaughtUp sends a
 * marker through the same queue to learn how far the reader has come.
 */
#include "request_reader.h"

#include <optional>
#include <utility>

namespace testutil {

namespace {
// No request of the window's names such a package.
const event::SyncEventParams kMarker{"\x01 test-reader-marker", "", "", "", ""};
}  // namespace

RequestReader::RequestReader(std::shared_ptr<ui::EventQueue> queue) : queue_(std::move(queue)) {
  thread_ = std::thread([this] {
    while (auto ev = queue_->Receive()) {
      std::lock_guard lock(mu_);
      const auto* start = std::get_if<event::StartSync>(&*ev);
      if (start != nullptr && start->Params == kMarker) {
        // Counted but kept out of requests_, so a test does not see the markers.
        ++markersTaken_;
      } else {
        requests_.emplace_back(event::Name(*ev));
        if (start != nullptr) lastParams_ = start->Params;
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
    // Each call waits for its own number: if a first call timed out, its late marker only brings
    // the count to 1, and the second call still waits for 2.
    marker = ++markersSent_;
  }
  // Not Send: it would wait for the reader without a limit.
  queue_->Enqueue(event::StartSync{kMarker});
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return markersTaken_ >= marker; });
}

}  // namespace testutil
