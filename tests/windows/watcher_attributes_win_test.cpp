// The watcher on Windows counts only the read-only, directory and
// reparse-point attributes as a file's mode: backup, sync and indexing tools
// flip the others (archive, not content indexed, offline, pinned) without
// touching the content, and that must not start a synchronisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fswatch/watcher.h"
#include "platform/directory_lister.h"
#include "platform/win32/wide.h"
#include "test_util.h"

namespace {

using fswatch::Watcher;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Delivery = Watcher::Delivery;

constexpr char kMarkerA[] = "cycle marker a";
constexpr char kMarkerB[] = "cycle marker b";
// Only to end a hung test; nothing is timed.
constexpr std::chrono::seconds kDeadline{60};

// Fails the status query of two extra watched paths with the marker texts, so
// every cycle begins with these two errors, in this order.
class MarkerLister : public platform::DirectoryListerWrapper {
 public:
  MarkerLister() : DirectoryListerWrapper(platform::DirectoryLister::Default()) {}
  platform::StatResult Stat(const std::string& path) override {
    if (armed.load()) {
      if (path == a) return {{}, common::Error::New(kMarkerA), false};
      if (path == b) return {{}, common::Error::New(kMarkerB), false};
    }
    return DirectoryListerWrapper::Stat(path);
  }
  std::string a, b;
  std::atomic<bool> armed{false};
};

// A watcher polling `root` on its own thread, read one cycle at a time: having
// taken a cycle's first marker, the test leaves the second waiting, so the
// loop cannot list again, and a change made then lands whole in the next
// cycle.
class Cycles {
 public:
  explicit Cycles(const std::string& root) : watcher_(markers_), root_(root) {
    markers_.a = markerA_.path();
    markers_.b = markerB_.path();
    EXPECT_FALSE(watcher_.AddRecursive(markers_.a));
    EXPECT_FALSE(watcher_.AddRecursive(markers_.b));
    markers_.armed = true;
    const common::Error err = watcher_.AddRecursive(root);
    EXPECT_FALSE(err) << err.Text();
    poller_ = std::thread([this] { startErr_ = watcher_.Start(std::chrono::milliseconds(20)); });
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, kDeadline, [&] { return done_; })) {
        fired_ = true;
        lock.unlock();
        watcher_.Close();
      }
    });
    ReadUntil(kMarkerA);
  }

  ~Cycles() {
    watcher_.Close();
    poller_.join();
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    EXPECT_FALSE(startErr_) << startErr_.Text();
  }

  // Makes `change` while the loop is held, checks that the cycle listed
  // before it was quiet and returns the deliveries of the cycle that saw it.
  std::vector<std::string> Step(const std::function<void()>& change) {
    change();
    EXPECT_THAT(NextCycle(), IsEmpty()) << "a cycle before the change";
    return NextCycle();
  }

 private:
  std::vector<std::string> NextCycle() {
    EXPECT_THAT(ReadUntil(kMarkerB), IsEmpty());
    return ReadUntil(kMarkerA);
  }

  std::vector<std::string> ReadUntil(const char* marker) {
    std::vector<std::string> got;
    for (;;) {
      const Delivery d = watcher_.Next();
      if (d.kind == Delivery::Kind::kClosed) {
        std::lock_guard lock(mu_);
        ADD_FAILURE() << "the watcher closed during a cycle"
                      << (fired_ ? " (the test ran out of time)" : "");
        return got;
      }
      if (d.kind == Delivery::Kind::kError) {
        if (d.error.Text() == marker) return got;
        got.push_back("! " + d.error.Text());
        continue;
      }
      const std::string name = d.event.path.substr(root_.size() + 1);
      got.push_back((d.event.op == fswatch::Op::kChmod ? "chmod " : "other ") + name);
    }
  }

  testutil::TempDir markerA_;
  testutil::TempDir markerB_;
  MarkerLister markers_;
  Watcher watcher_;
  std::string root_;
  std::thread poller_;
  std::thread watchdog_;
  common::Error startErr_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
};

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(platform::win32::Widen(path).c_str());
}

// Turns `bit` over; false when the system does not keep it (Wine keeps only
// some attributes, and reports archive on every file).
bool Flip(const std::string& path, DWORD bit) {
  const DWORD before = Attributes(path);
  EXPECT_NE(before, INVALID_FILE_ATTRIBUTES) << path;
  // FILE_ATTRIBUTE_DIRECTORY is no attribute SetFileAttributesW takes.
  const DWORD settable = (before ^ bit) & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(SetFileAttributesW(platform::win32::Widen(path).c_str(),
                                 settable == 0 ? FILE_ATTRIBUTE_NORMAL : settable))
      << GetLastError();
  return (Attributes(path) & bit) == ((before ^ bit) & bit);
}

TEST(WinWatcherAttributes, OnlyReadOnlyCountsAsAModeChange) {
  testutil::TempDir tmp;
  const std::string root = tmp / "w";
  testutil::MakeDirs(tmp / "w/sub");
  testutil::WriteFile(tmp / "w/a.txt", "alpha");
  const std::string file = tmp / "w/a.txt";
  const std::string sub = tmp / "w/sub";
  Cycles cycles(root);

  struct Case {
    const char* name;
    const std::string& path;
    DWORD bit;
  };
  const Case quiet[] = {
      {"archive", file, FILE_ATTRIBUTE_ARCHIVE},
      {"not content indexed", file, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
      {"offline", file, FILE_ATTRIBUTE_OFFLINE},
      {"system", file, FILE_ATTRIBUTE_SYSTEM},
      {"temporary", file, FILE_ATTRIBUTE_TEMPORARY},
      {"directory not content indexed", sub, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
      {"directory system", sub, FILE_ATTRIBUTE_SYSTEM},
  };
  std::vector<std::string> unkept;
  for (const Case& c : quiet) {
    bool kept = false;
    EXPECT_THAT(cycles.Step([&] { kept = Flip(c.path, c.bit); }), IsEmpty()) << c.name;
    if (!kept) unkept.push_back(c.name);
    // Back again, which must be as quiet.
    if (kept) {
      EXPECT_THAT(cycles.Step([&] { Flip(c.path, c.bit); }), IsEmpty()) << c.name;
    }
  }
  EXPECT_LT(unkept.size(), std::size(quiet)) << "the system kept none of the attributes";
  for (const std::string& name : unkept) {
    std::printf("the system does not keep the attribute: %s\n", name.c_str());
  }

  bool kept = false;
  EXPECT_THAT(cycles.Step([&] { kept = Flip(file, FILE_ATTRIBUTE_READONLY); }),
              ElementsAre("chmod a.txt"));
  EXPECT_TRUE(kept);
  EXPECT_THAT(cycles.Step([&] { Flip(file, FILE_ATTRIBUTE_READONLY); }),
              ElementsAre("chmod a.txt"));
}

}  // namespace
