#include "fswatch/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"
#endif
#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_doubles.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using fswatch::kHintSettleLimit;
using fswatch::Op;
using fswatch::Watcher;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Delivery = Watcher::Delivery;

constexpr std::chrono::milliseconds kInterval{20};
// Only to end a hung test; nothing is timed.
constexpr std::chrono::seconds kDeadline{20};

// Tests run as root, for whom permission bits do not apply; without root's
// override they do, for the calling thread (see LosePermissionOverride).
bool DropDacOverride() {
#ifdef __linux__
  return testutil::LosePermissionOverride();
#else
  return false;  // Windows' access rules are no permission bits
#endif
}

bool CanDropDacOverride() {
  bool ok = false;
  std::thread([&] { ok = DropDacOverride(); }).join();
  return ok;
}

// Windows' read-only attribute is the one permission bit it has: 0444 is a
// mode change on both systems.
constexpr unsigned kReadOnly = 0444;

void Write(const std::string& path, const std::string& bytes, unsigned mode = 0644) {
  testutil::WriteFile(path, bytes);
  testutil::SetMode(path, mode);
}

void MakeDir(const std::string& path, unsigned mode = 0755) {
  testutil::MakeDirs(path);
  testutil::SetMode(path, mode);
}

// Sets both times of `path` to `seconds` (a link itself, not its target).
void Touch(const std::string& path, long seconds) { testutil::SetTimes(path, seconds); }

void Rename(const std::string& from, const std::string& to) { testutil::Rename(from, to); }

void Chmod(const std::string& path, unsigned mode) { testutil::SetMode(path, mode); }

void Unlink(const std::string& path) { testutil::RemoveAll(path); }

// `path` with the system's separators, and back to "/" for comparing.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = platform::kPathSeparator;
  }
  return path;
}
std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\' && platform::kNativePathStyle == platform::PathStyle::kWindows) c = '/';
  }
  return path;
}

// root/a.txt, b.txt, sub/f, sub/deep/g, and the hidden .hidden and .git/config.
void MakeTree(const std::string& root) {
  MakeDir(root + "/sub/deep");
  MakeDir(root + "/sub");
  MakeDir(root + "/.git");
  MakeDir(root);
  Write(root + "/a.txt", "alpha");
  Write(root + "/b.txt", "bravo!");
  Write(root + "/sub/f", "foxtrot");
  Write(root + "/sub/deep/g", "golf");
  Write(root + "/.hidden", "h");
  Write(root + "/.git/config", "c");
}

constexpr long kOld = 1'500'000'000;
constexpr long kLater = 1'600'000'000;

// Dates every entry of `root` back, so that nothing a test makes now can share
// a modification time with what was there (the file system's clock is coarse).
void DateBack(const std::string& root) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    Touch(e.path().string(), kOld);
  }
  Touch(root, kOld);
}

// A dated-back tree under a fresh temporary directory, with a staging folder
// beside it.
struct Tree {
  testutil::TempDir tmp;
  std::string root = tmp / "w";
  std::string stage = tmp / "stage";
  Tree() {
    MakeTree(root);
    MakeDir(stage);
    DateBack(root);
  }
  std::string operator/(const std::string& rel) const { return Native(root + "/" + rel); }
  void MoveIn(const std::string& rel, const std::string& bytes) const {
    Write(stage + "/x", bytes);
    Rename(stage + "/x", Native(root + "/" + rel));
  }
};

const char* OpName(Op op) {
  switch (op) {
    case Op::kCreate:
      return "create";
    case Op::kRemove:
      return "remove";
    case Op::kWrite:
      return "write";
    case Op::kChmod:
      return "chmod";
    case Op::kRename:
      return "rename";
    case Op::kMove:
      return "move";
  }
  return "?";
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// A delivery as a line: "write sub/f", "rename a -> b", "create sub/" for a
// directory, "." for the watched path itself, "! <error>" with the watched
// path written ROOT; separators as "/".
std::string Render(const Delivery& d, const std::string& base) {
  if (d.kind == Delivery::Kind::kClosed) return "closed";
  if (d.kind == Delivery::Kind::kError) {
    return "! " + Slashes(ReplaceAll(d.error.Text(), base, "ROOT"));
  }
  auto rel = [&](const std::string& path) {
    if (path == base) return std::string(".");
    std::string r =
        path.rfind(base + platform::kPathSeparator, 0) == 0 ? path.substr(base.size() + 1) : path;
    r = Slashes(r);
    return d.event.isDir ? r + "/" : r;
  };
  std::string line = std::string(OpName(d.event.op)) + " ";
  if (d.event.op == Op::kRename || d.event.op == Op::kMove) line += rel(d.event.oldPath) + " -> ";
  return line + rel(d.event.path);
}

// Closes the watcher when the test has not finished in time, so that a hang
// fails the test instead of stalling the run.
class Watchdog {
 public:
  explicit Watchdog(Watcher& w)
      : thread_([this, &w] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, kDeadline, [&] { return done_; })) {
            fired_ = true;
            lock.unlock();
            w.Close();
          }
        }) {}
  ~Watchdog() { Stop(); }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

constexpr char kMarkerA[] = "cycle marker a";
constexpr char kMarkerB[] = "cycle marker b";

// The system's change notifications as the watcher takes them, with a hand
// for the test: it waits until one has come, drops those of a directory (a
// lost notification), reports them lost, or refuses to place a watch.
class TestHints final : public platform::ChangeHints {
 public:
  explicit TestHints(std::unique_ptr<platform::ChangeHints> system) : system_(std::move(system)) {}

  common::Error AddRoot(const std::string& root) override {
    std::lock_guard lock(mu_);
    if (refused_.contains(root)) return common::Error::New("no room for another watch");
    return system_->AddRoot(root);
  }
  common::Error AddDirectory(const std::string& dir) override {
    std::lock_guard lock(mu_);
    if (refused_.contains(dir)) return common::Error::New("no room for another watch");
    return system_->AddDirectory(dir);
  }
  Batch Take() override {
    std::lock_guard lock(mu_);
    Fetch();
    Batch b = std::move(pending_);
    pending_ = {};
    return b;
  }

  // The test's own thread may take the system's notifications first
  // (WaitPending): the wait looks at what it took now and then.
  bool Wait(std::chrono::milliseconds timeout) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        Fetch();
        if (!pending_.dirs.empty() || pending_.lost) return true;
        if (interrupted_) return false;
      }
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::milliseconds::zero()) return false;
      system_->Wait(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                                 std::chrono::milliseconds(1),
                             std::chrono::milliseconds(5)));
    }
  }
  void Interrupt() override {
    {
      std::lock_guard lock(mu_);
      interrupted_ = true;
    }
    system_->Interrupt();
  }

  // Waits until a notification has come since the watcher last took them.
  bool WaitPending() {
    return testutil::PollUntil([&] {
      std::lock_guard lock(mu_);
      Fetch();
      return !pending_.dirs.empty() || pending_.lost;
    });
  }
  void Drop(const std::string& dir) {
    std::lock_guard lock(mu_);
    dropped_.insert(Native(dir));
  }
  void LoseNext() {
    std::lock_guard lock(mu_);
    pending_.lost = true;
  }
  void Refuse(const std::string& dir) {
    std::lock_guard lock(mu_);
    refused_.insert(Native(dir));
  }

 private:
  void Fetch() {
    Batch b = system_->Take();
    for (std::string& dir : b.dirs) {
      if (!dropped_.contains(dir)) pending_.dirs.push_back(std::move(dir));
    }
    pending_.lost = pending_.lost || b.lost;
  }

  std::mutex mu_;
  std::unique_ptr<platform::ChangeHints> system_;
  Batch pending_;
  bool interrupted_ = false;
  std::set<std::string> dropped_, refused_;
};

// Fails the status query of two extra watched paths with the marker texts:
// every cycle then begins with these two errors, in this order. Counts the
// directories read, hands out TestHints and, with `unsupported`, says no file
// system delivers notifications.
class MarkerLister : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  platform::StatResult Stat(const std::string& path) override {
    if (armed.load()) {
      if (path == a) return {{}, common::Error::New(kMarkerA)};
      if (path == b) return {{}, common::Error::New(kMarkerB)};
    }
    return EnvWrapper::Stat(path);
  }
  common::Error ReadDirectory(platform::Directory& dir, const std::string& path,
                              platform::EntrySink& sink) override {
    ++reads;
    if (mount.empty()) return EnvWrapper::ReadDirectory(dir, path, sink);
    // What lies at `mount` and below it is on a file system of its own.
    struct OtherDevice final : platform::EntrySink {
      OtherDevice(platform::EntrySink& to, const MarkerLister& l, const std::string& dir)
          : to(to), l(l), dir(dir) {}
      void Add(std::string_view name, const platform::EntryStatus& status) override {
        platform::EntryStatus st = status;
        // Windows gives no devices (it lists a mount as a link): 1 stands
        // for the tree's own there.
        if (st.device == 0) st.device = 1;
        const std::string path = platform::JoinPath({dir, std::string(name)});
        if (l.OnMount(path)) {
          st.device = 0x4D4E54;
          // What a mount shows at its point is its own root directory.
          if (path == l.mount) st.fileId += 0x4D4E54;
        }
        to.Add(name, st);
      }
      platform::EntrySink& to;
      const MarkerLister& l;
      const std::string& dir;
    } other(sink, *this, path);
    return EnvWrapper::ReadDirectory(dir, path, other);
  }
  std::unique_ptr<platform::ChangeHints> OpenChangeHints() override {
    std::unique_ptr<platform::ChangeHints> system = EnvWrapper::OpenChangeHints();
    if (!system) return nullptr;
    auto made = std::make_unique<TestHints>(std::move(system));
    if (!refuse.empty()) made->Refuse(refuse);
    hints = made.get();
    return made;
  }
  // The test's trees are on a local disk; whether the system trusts its own
  // notifications there is the notifications' test (under Wine it does not).
  bool DeliversChangeHints(const std::string& path) override {
    return !unsupported && !OnMount(path);
  }
  bool OnMount(const std::string& path) const {
    return !mount.empty() && mounted.load() &&
           (path == mount || path.rfind(mount + platform::kPathSeparator, 0) == 0);
  }
  std::string a, b;
  std::atomic<bool> armed{false};
  std::atomic<int> reads{0};
  TestHints* hints = nullptr;  // set once the watcher has asked for notifications
  bool unsupported = false;
  std::string refuse;
  // A directory listed as a mount of a file system that delivers no
  // notifications (its own notifications still come: drop them to see),
  // while `mounted`.
  std::string mount;
  std::atomic<bool> mounted{true};
};

struct PollingOptions {
  int maxEvents = 0;
  bool ignoreHidden = true;
  bool withoutDacOverride = false;  // for the poll thread
  platform::Env* lister = nullptr;
  bool hints = false;        // change notifications used as hints
  bool unsupported = false;  // no file system delivers them
  int verifyEvery = 0;       // cycles between verifying cycles; 0: the default
  std::string refuse = {};   // a directory on which no watch can be placed
  std::string mount = {};    // MarkerLister::mount
  bool mountLater = false;   // mounted only once the test calls Mount
  std::chrono::milliseconds interval = kInterval;
};

// A watcher polling `roots` on its own thread, read by the test one cycle at a
// time. Between two cycles the test thread holds the poll loop still: having
// taken a cycle's first marker, it leaves the second one waiting, and the
// loop can list again only once it is taken. A change made then lands whole in
// the next cycle.
class Polling {
 public:
  explicit Polling(const std::vector<std::string>& roots, PollingOptions opt = {})
      : markers_(opt.lister != nullptr ? *opt.lister : platform::Env::Default()),
        watcher_(markers_),
        base_(roots.front()),
        watchdog_(watcher_) {
    watcher_.SetMaxEvents(opt.maxEvents);
    watcher_.IgnoreHiddenFiles(opt.ignoreHidden);
    watcher_.UseChangeHints(opt.hints);
    if (opt.verifyEvery > 0) watcher_.SetVerificationInterval(kInterval * opt.verifyEvery);
    markers_.unsupported = opt.unsupported;
    if (!opt.refuse.empty()) markers_.refuse = Native(opt.refuse);
    if (!opt.mount.empty()) markers_.mount = Native(opt.mount);
    markers_.mounted = !opt.mountLater;
    markers_.a = markerA_.path();
    markers_.b = markerB_.path();
    EXPECT_FALSE(watcher_.AddRecursive(markers_.a));
    EXPECT_FALSE(watcher_.AddRecursive(markers_.b));
    markers_.armed = true;
    for (const std::string& root : roots) {
      const common::Error err = watcher_.AddRecursive(root);
      EXPECT_FALSE(err) << err.Text();
    }
    poller_ = std::thread([this, drop = opt.withoutDacOverride, interval = opt.interval] {
      if (drop) {
        EXPECT_TRUE(DropDacOverride());
      }
      startErr_ = watcher_.Start(interval);
    });
    ReadUntil(kMarkerA);
  }

  ~Polling() {
    watcher_.Close();
    poller_.join();
    watchdog_.Stop();
    EXPECT_FALSE(startErr_) << startErr_.Text();
  }

  Watcher& watcher() { return watcher_; }
  // The notifications the watcher takes; null where the system gives none or
  // they are not used.
  TestHints* hints() { return markers_.hints; }
  // The directories read so far.
  int reads() const { return markers_.reads.load(); }
  // The file system of PollingOptions::mount is mounted now.
  void Mount() { markers_.mounted = true; }

  // The deliveries of the cycle whose first marker was taken last.
  std::vector<std::string> NextCycle() {
    EXPECT_THAT(ReadUntil(kMarkerB), IsEmpty());
    counts_.clear();
    return ReadUntil(kMarkerA);
  }
  // The changedEntries of the events NextCycle gave last, in their order.
  const std::vector<std::int64_t>& counts() const { return counts_; }

  // Makes `change` while the loop is held, checks that the cycle listed
  // before it was quiet and returns the deliveries of the cycle that saw it.
  // With `notified` false, no change notification is waited for (the change
  // gives none, or the watcher does not use them).
  std::vector<std::string> Step(const std::function<void()>& change, bool notified = true) {
    change();
    // Where notifications arrive later than the change (Windows), the cycle
    // that takes them waits for them to have come.
    if (notified && hints() != nullptr) {
      EXPECT_TRUE(hints()->WaitPending()) << "no change notification came";
    }
    EXPECT_THAT(NextCycle(), IsEmpty()) << "a cycle before the change";
    return NextCycle();
  }

 private:
  std::vector<std::string> ReadUntil(const char* marker) {
    std::vector<std::string> got;
    for (;;) {
      const Delivery d = watcher_.Next();
      if (d.kind == Delivery::Kind::kClosed) {
        ADD_FAILURE() << "the watcher closed during a cycle"
                      << (watchdog_.fired() ? " (the test ran out of time)" : "");
        return got;
      }
      if (d.kind == Delivery::Kind::kError && d.error.Text() == marker) return got;
      if (d.kind == Delivery::Kind::kEvent) {
        EXPECT_GE(d.changedEntries, 1) << Render(d, base_);
        counts_.push_back(d.changedEntries);
      }
      got.push_back(Render(d, base_));
    }
  }

  testutil::TempDir markerA_;
  testutil::TempDir markerB_;
  MarkerLister markers_;
  Watcher watcher_{platform::Env::Default()};
  std::string base_;
  std::vector<std::int64_t> counts_;
  Watchdog watchdog_;
  std::thread poller_;
  common::Error startErr_;
};

// Counts the status queries, which every cycle begins with.
class CountingLister : public platform::EnvWrapper {
 public:
  CountingLister() : EnvWrapper(platform::Env::Default()) {}
  platform::StatResult Stat(const std::string& path) override {
    ++stats;
    return EnvWrapper::Stat(path);
  }
  std::atomic<int> stats{0};
};

struct Scenario {
  const char* name;
  std::function<void(const Tree&)> change;
  std::vector<std::string> want;
  bool ignoreHidden = true;
  std::function<void(const Tree&)> setup = nullptr;
};

TEST(WatcherTest, ReportsEachKindOfChangeOnceAndTakesItIntoTheBaseline) {
  const long t = kLater;
  const Scenario scenarios[] = {
      {"file created",
       [](const Tree& w) { w.MoveIn("new.txt", "november"); },
       {"create new.txt", "write ."}},
      {"file deleted", [](const Tree& w) { Unlink(w / "a.txt"); }, {"remove a.txt", "write ."}},
      {"modification time", [&](const Tree& w) { Touch(w / "a.txt", t); }, {"write a.txt"}},
      {"mode only", [](const Tree& w) { Chmod(w / "a.txt", kReadOnly); }, {"chmod a.txt"}},
      {"mode and modification time",
       [&](const Tree& w) {
         Chmod(w / "a.txt", kReadOnly);
         Touch(w / "a.txt", t);
       },
       {"write a.txt"}},
      {"renamed in its directory",
       [](const Tree& w) { Rename(w / "a.txt", w / "z.txt"); },
       {"rename a.txt -> z.txt", "write ."}},
      {"moved to another directory",
       [](const Tree& w) { Rename(w / "a.txt", w / "sub/a.txt"); },
       {"move a.txt -> sub/a.txt", "write .", "write sub/"}},
      {"directory renamed with its contents",
       [](const Tree& w) { Rename(w / "sub", w / "sub2"); },
       {"rename sub/ -> sub2/", "move sub/f -> sub2/f", "move sub/deep/ -> sub2/deep/",
        "move sub/deep/g -> sub2/deep/g", "write ."}},
      {"alike files moved past each other",
       [](const Tree& w) {
         Rename(w / "p", w / "sub/deep/p");
         Rename(w / "sub/deep/q", w / "q");
       },
       {"move p -> sub/deep/p", "move sub/deep/q -> q", "write .", "write sub/deep/"},
       true,
       [](const Tree& w) {
         Write(w / "p", "same");
         Write(w / "sub/deep/q", "same");
         DateBack(w.root);
       }},
      {"tree moved in",
       [](const Tree& w) {
         MakeDir(w.stage + "/n/inner");
         Write(w.stage + "/n/x", "x-ray");
         Write(w.stage + "/n/inner/y", "yankee");
         Rename(w.stage + "/n", w / "n");
       },
       {"create n/", "create n/x", "create n/inner/", "create n/inner/y", "write ."}},
      {"tree deleted",
       [](const Tree& w) { std::filesystem::remove_all(w / "sub"); },
       {"remove sub/", "remove sub/f", "remove sub/deep/", "remove sub/deep/g", "write ."}},
      {"directory replaced by a file",
       [](const Tree& w) {
         std::filesystem::remove_all(w / "sub/deep");
         Write(w / "sub/deep", "now a file");
       },
       {"write sub/deep", "remove sub/deep/g", "write sub/"}},
      {"directory replaced by another",
       [](const Tree& w) {
         MakeDir(w.stage + "/deep");
         Write(w.stage + "/deep/h", "hotel");
         std::filesystem::remove_all(w / "sub/deep");
         Rename(w.stage + "/deep", w / "sub/deep");
       },
       {"write sub/deep/", "remove sub/deep/g", "create sub/deep/h", "write sub/"}},
      {"file replaced by a directory",
       [](const Tree& w) {
         Unlink(w / "a.txt");
         MakeDir(w / "a.txt");
         Write(w / "a.txt/in", "india");
       },
       {"write a.txt/", "create a.txt/in", "write ."}},
      {"symbolic link to a directory, not followed",
       [](const Tree& w) {
         if (!testutil::MakeSymlink("sub", w / "link", /*isDir=*/true)) {
           // Without links on this system, a plain entry takes its place.
           Write(w / "link", "no links here");
         }
       },
       {"create link", "write ."}},
      {"hidden file changed", [&](const Tree& w) { Touch(w / ".hidden", t); }, {}},
      {"hidden file changed, hidden files watched",
       [&](const Tree& w) { Touch(w / ".hidden", t); },
       {"write .hidden"},
       false},
      {"file created in a hidden directory", [](const Tree& w) { w.MoveIn(".git/x", "x"); }, {}},
      {"file created in a hidden directory, hidden files watched",
       [](const Tree& w) { w.MoveIn(".git/x", "x"); },
       {"create .git/x", "write .git/"},
       false},
      {"large directory: one entry gone, one new",
       [](const Tree& w) {
         Unlink(w / "big/f150");
         w.MoveIn("big/new", std::string(100, 'n'));
       },
       {"remove big/f150", "create big/new", "write big/"},
       true,
       [](const Tree& w) {
         MakeDir(w / "big");
         for (int i = 0; i < 300; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "big/f%03d", i);
           Write(w / name, std::string(static_cast<std::size_t>(i % 7 + 1), 'b'));
         }
         DateBack(w.root);
       }},
  };
  // The same events whether a cycle lists everything or what the system's
  // change notifications name.
  for (bool hints : {false, true}) {
    for (const Scenario& s : scenarios) {
      SCOPED_TRACE(std::string(s.name) + (hints ? ", with hints" : ", listing everything"));
      Tree w;
      if (s.setup) s.setup(w);
      Polling p({w.root}, {.ignoreHidden = s.ignoreHidden, .hints = hints});
      // A change expected to give nothing may give no notification either
      // (in a hidden directory, which has no watch).
      EXPECT_THAT(p.Step([&] { s.change(w); }, /*notified=*/!s.want.empty()),
                  UnorderedElementsAreArray(s.want));
      EXPECT_THAT(p.NextCycle(), IsEmpty()) << "the cycle after";
    }
  }
}

// With hints a quiet cycle reads no directory; without them, or on a file
// system that delivers none, it reads all of them. Either way a change is
// seen in the next cycle.
TEST(WatcherTest, HintsSpareTheListingOfQuietDirectories) {
  struct Case {
    const char* name;
    bool hints;
    bool unsupported;
    bool quietReads;  // a quiet cycle reads directories
  };
  const Case cases[] = {
      {"hints", true, false, false},
      {"no hints", false, false, true},
      {"a file system without notifications", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree w;
    Polling p({w.root}, {.hints = c.hints, .unsupported = c.unsupported});
    if (c.hints && p.hints() == nullptr) GTEST_SKIP() << "no change notifications here";
    for (int i = 0; i < 3; ++i) {
      const int before = p.reads();
      EXPECT_THAT(p.NextCycle(), IsEmpty());
      EXPECT_EQ(p.reads() - before > 0, c.quietReads) << "quiet cycle " << i;
    }
    EXPECT_THAT(p.Step([&] { Write(w / "sub/deep/g", "golf, longer"); },
                       /*notified=*/c.hints && !c.unsupported),
                ElementsAre("write sub/deep/g"));
  }
}

// Hints that cannot be trusted, or that missed a change, give way to a full
// listing; a tree whose hints missed a change is listed in full from then on.
TEST(WatcherTest, UntrustedHintsGiveWayToFullListings) {
  {
    SCOPED_TRACE("notifications lost");
    Tree w;
    Polling p({w.root}, {.hints = true});
    if (p.hints() == nullptr) GTEST_SKIP() << "no change notifications here";
    p.hints()->Drop(w / "sub");
    EXPECT_THAT(p.Step([&] {
      Write(w / "sub/f", "foxtrot, longer");
      p.hints()->LoseNext();
    }),
                ElementsAre("write sub/f"));
  }
  {
    SCOPED_TRACE("a watch that cannot be placed");
    Tree w;
    ::testing::internal::CaptureStderr();
    Polling p({w.root}, {.hints = true, .refuse = w / "sub/deep"});
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (p.hints() == nullptr) GTEST_SKIP() << "no change notifications here";
    EXPECT_THAT(
        log, ::testing::HasSubstr("change notifications cannot be placed under " + Native(w.root)));
    const int before = p.reads();
    EXPECT_THAT(p.NextCycle(), IsEmpty());
    EXPECT_GT(p.reads(), before) << "the tree is not listed in full";
    EXPECT_THAT(p.Step([&] { Write(w / "sub/deep/g", "golf, longer"); }, /*notified=*/false),
                ElementsAre("write sub/deep/g"));
  }
  {
    SCOPED_TRACE("a notification missed, found by the verifying cycle");
    Tree w;
    Polling p({w.root}, {.hints = true, .verifyEvery = 4});
    if (p.hints() == nullptr) GTEST_SKIP() << "no change notifications here";
    p.hints()->Drop(w / "sub");
    ::testing::internal::CaptureStderr();
    Write(w / "sub/f", "foxtrot, longer");
    std::vector<std::string> seen;
    for (int cycle = 0; cycle < 5 && seen.empty(); ++cycle) seen = p.NextCycle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(seen, ElementsAre("write sub/f")) << "the verifying cycle did not see it";
    EXPECT_THAT(log, ::testing::HasSubstr("change notifications missed a change in"));
    // From now on the tree is listed in full: the next change is seen at
    // once although its notification is still dropped.
    EXPECT_THAT(p.Step([&] { Write(w / "sub/f", "foxtrot, longer still"); }, /*notified=*/false),
                ElementsAre("write sub/f"));
  }
}

// Where the tree follows hints, a notification ends the sleep between two
// cycles: with an hour's interval each change is still seen at once.
TEST(WatcherTest, ANotificationEndsTheSleep) {
  Tree w;
  Polling p({w.root}, {.hints = true, .interval = std::chrono::hours(1)});
  if (p.hints() == nullptr) GTEST_SKIP() << "no change notifications here";
  // A cycle's deliveries: the two markers, then its events.
  auto next = [&] { return Render(p.watcher().Next(), w.root); };
  ASSERT_EQ(next(), std::string("! ") + kMarkerB) << "the first cycle";
  for (const std::string rel : {"sub/deep/g", "sub/f"}) {
    Write(w / rel, "longer than before");
    ASSERT_EQ(next(), std::string("! ") + kMarkerA) << "no cycle after the change of " << rel;
    ASSERT_EQ(next(), std::string("! ") + kMarkerB);
    EXPECT_EQ(next(), "write " + rel);
  }
}

// Lists every entry named `name` with one fixed file id, as ext4 gives a
// directory made at once after another one was removed.
class SameFileId : public platform::EnvWrapper {
 public:
  explicit SameFileId(std::string name)
      : EnvWrapper(platform::Env::Default()), name_(std::move(name)) {}
  common::Error ReadDirectory(platform::Directory& dir, const std::string& path,
                              platform::EntrySink& sink) override {
    struct Pin final : platform::EntrySink {
      Pin(platform::EntrySink& to, const std::string& name) : to(to), name(name) {}
      void Add(std::string_view n, const platform::EntryStatus& status) override {
        platform::EntryStatus s = status;
        if (n == name) s.fileId = 4242;
        to.Add(n, s);
      }
      platform::EntrySink& to;
      const std::string& name;
    } pin(sink, name_);
    return EnvWrapper::ReadDirectory(dir, path, pin);
  }

 private:
  std::string name_;
};

// A directory removed and made again at once under its name (a checkout, a
// generator) is a new directory that may have the old one's file id: with
// hints it is listed and watched all the same, so what is made in it starts
// no wait for the verifying cycle.
TEST(WatcherTest, DirectoryMadeAgainUnderItsNameIsListedAndWatched) {
  for (const bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "the old directory's file id" : "as the file system gives it");
    Tree w;
    MakeDir(w / "sub/again");
    DateBack(w.root);
    SameFileId sameId("again");
    Polling p({w.root}, {.lister = pinned ? &sameId : nullptr, .hints = true});
    if (p.hints() == nullptr) GTEST_SKIP() << "no change notifications here";
    EXPECT_THAT(p.Step([&] {
      Unlink(w / "sub/again");
      MakeDir(w / "sub/again");
      Write(w / "sub/again/f2", "f2");
    }),
                Contains("create sub/again/f2"));
    EXPECT_THAT(p.Step([&] { Write(w / "sub/again/f3", "f3"); }), Contains("create sub/again/f3"))
        << "the new directory is not watched";
  }
}

// A file system mounted below a watched root that delivers no notifications
// (a network share, FUSE) is listed in full every cycle; the rest of the tree
// goes on following the hints, and the verifying cycle does not take the
// mount's changes for missed notifications.
TEST(WatcherTest, MountWithoutNotificationsIsListedInFullEveryCycle) {
  Tree w;
  MakeDir(w / "sub/mnt/inner");
  Write(w / "sub/mnt/inner/i", "india");
  DateBack(w.root);
  ::testing::internal::CaptureStderr();
  {
    Polling p({w.root}, {.hints = true, .verifyEvery = 3, .mount = w / "sub/mnt"});
    if (p.hints() == nullptr) {
      ::testing::internal::GetCapturedStderr();
      GTEST_SKIP() << "no change notifications here";
    }
    // Changes on the share made elsewhere give no notification here.
    p.hints()->Drop(w / "sub/mnt");
    p.hints()->Drop(w / "sub/mnt/inner");
    for (int i = 0; i < 4; ++i) {
      const int before = p.reads();
      EXPECT_THAT(p.NextCycle(), IsEmpty());
      // A verifying cycle reads all five directories; the others the mount's
      // two and the one holding it.
      const int read = p.reads() - before;
      EXPECT_TRUE(read == 3 || read == 5) << "quiet cycle " << i << " read " << read;
    }
    EXPECT_THAT(p.Step([&] { Write(w / "sub/mnt/inner/j", "juliett"); }, /*notified=*/false),
                Contains("create sub/mnt/inner/j"));
    EXPECT_THAT(p.Step([&] { Write(w / "sub/mnt/k", "kilo"); }, /*notified=*/false),
                Contains("create sub/mnt/k"));
    for (int i = 0; i < 4; ++i) EXPECT_THAT(p.NextCycle(), IsEmpty());
    // Outside the mount the hints still tell.
    EXPECT_THAT(p.Step([&] { Write(w / "sub/deep/g", "golf, longer"); }),
                ElementsAre("write sub/deep/g"));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("missed a change"))) << log;
}

// What no notification could have told is no missed hint for the verifying
// cycle: the content of a directory made since the last cycle (it had no
// watch yet), or a file system mounted over a directory. The tree goes on
// following the hints.
TEST(WatcherTest, WhatNoNotificationCouldTellIsNoMissedHint) {
  Tree w;
  ::testing::internal::CaptureStderr();
  {
    Polling p({w.root},
              {.hints = true, .verifyEvery = 1, .mount = w / "sub/deep", .mountLater = true});
    if (p.hints() == nullptr) {
      ::testing::internal::GetCapturedStderr();
      GTEST_SKIP() << "no change notifications here";
    }
    EXPECT_THAT(p.Step([&] {
      MakeDir(w / "sub/new");
      Write(w / "sub/new/f", "foxtrot");
    }),
                Contains("create sub/new/f"));
    p.hints()->Drop(w / "sub/deep");
    EXPECT_THAT(p.Step([&] { p.Mount(); }, /*notified=*/false), ElementsAre("write sub/deep/"));
    EXPECT_THAT(p.Step([&] { Write(w / "sub/deep/h", "hotel"); }, /*notified=*/false),
                UnorderedElementsAre("create sub/deep/h", "write sub/deep/"));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("missed a change"))) << log;
}

// Lists every entry whose name starts with "pinned" with one fixed
// modification time (and, with `pinSize`, one fixed size): the clock of a
// coarse file system, or a copy that keeps times.
class PinnedTimes : public platform::EnvWrapper {
 public:
  explicit PinnedTimes(bool pinSize) : EnvWrapper(platform::Env::Default()), pinSize_(pinSize) {}
  common::Error ReadDirectory(platform::Directory& dir, const std::string& path,
                              platform::EntrySink& sink) override {
    struct Pin final : platform::EntrySink {
      Pin(platform::EntrySink& to, bool size) : to(to), size(size) {}
      void Add(std::string_view name, const platform::EntryStatus& status) override {
        platform::EntryStatus s = status;
        if (name.starts_with("pinned")) {
          s.mtimeNs = 1'000'000'000;
          if (size) s.size = 5;
        }
        to.Add(name, s);
      }
      platform::EntrySink& to;
      bool size;
    } pin(sink, pinSize_);
    return EnvWrapper::ReadDirectory(dir, path, pin);
  }

 private:
  bool pinSize_;
};

TEST(WatcherTest, NewContentThatKeepsItsModificationTimeIsAWrite) {
  struct Case {
    const char* name;
    bool pinSize;
    std::function<void(const Tree&)> change;
  };
  const Case cases[] = {
      {"rewritten to another size", false,
       [](const Tree& w) { Write(w / "pinned.txt", "a longer text"); }},
#ifndef _WIN32
      // File ids and change times come with the listing on POSIX only.
      {"replaced by another file of the same size", true,
       [](const Tree& w) {
         Write(w / "pinned.new", "bravo");
         Rename(w / "pinned.new", w / "pinned.txt");
       }},
      {"rewritten in place, same size", true,
       [](const Tree& w) { Write(w / "pinned.txt", "bravo"); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree w;
    Write(w / "pinned.txt", "alpha");
    DateBack(w.root);
    PinnedTimes lister(c.pinSize);
    Polling p({w.root}, {.lister = &lister});
    const std::vector<std::string> got = p.Step([&] { c.change(w); });
    EXPECT_THAT(got, Contains("write pinned.txt"));
    EXPECT_THAT(p.NextCycle(), IsEmpty()) << "the cycle after";
  }
}

#ifndef _WIN32
// A directory's change time moves when it is renamed, and for a moment its
// old name still leads to it: a directory whose change time alone moved gives
// nothing (its entries tell what changed in it), a file's gives a write.
TEST(WatcherTest, ChangeTimeAloneCountsForFilesOnly) {
  for (bool hints : {false, true}) {
    SCOPED_TRACE(hints ? "with hints" : "listing everything");
    Tree w;
    Polling p({w.root}, {.hints = hints});
    // chown to the owner it has moves the change time and nothing else.
    const auto touchStatus = [](const std::string& path) {
      ASSERT_EQ(chown(path.c_str(), getuid(), getgid()), 0) << path;
    };
    EXPECT_THAT(p.Step([&] { touchStatus(w / "sub/deep"); }, /*notified=*/false), IsEmpty());
    EXPECT_THAT(p.Step([&] { touchStatus(w / "sub/f"); }), ElementsAre("write sub/f"));
  }
}
#endif

TEST(WatcherTest, MaxEventsCutsTheCycleAndTheBaselineAbsorbsTheRest) {
  const std::vector<std::string> all = {
      "rename a.txt -> a2.txt", "write b.txt",  "chmod sub/f", "remove sub/deep/g",
      "write sub/deep/",        "create n.txt", "write ."};
  for (const int max : {0, 1, 2}) {
    SCOPED_TRACE("max events " + std::to_string(max));
    Tree w;
    Polling p({w.root}, {.maxEvents = max});
    const std::vector<std::string> got = p.Step([&] {
      Rename(w / "a.txt", w / "a2.txt");
      Touch(w / "b.txt", kLater);
      Chmod(w / "sub/f", kReadOnly);
      Unlink(w / "sub/deep/g");
      w.MoveIn("n.txt", "november");
    });
    // However many are delivered, they stand for all seven.
    const std::vector<std::int64_t> counts = p.counts();
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::int64_t{0}), 7);
    if (max == 0) {
      EXPECT_THAT(got, UnorderedElementsAreArray(all));
    } else {
      ASSERT_EQ(got.size(), static_cast<std::size_t>(max));
      for (const std::string& line : got) EXPECT_THAT(all, ::testing::Contains(line));
      if (max == 2) {
        EXPECT_NE(got[0], got[1]);
      }
    }
    EXPECT_THAT(p.NextCycle(), IsEmpty()) << "the cycle after";
  }
}

// A checkout writes many files at once while the watch loop takes one event
// per cycle: that one event still tells how many entries the cycle saw
// change, whether the cycle listed everything or what the hints named.
TEST(WatcherTest, OneDeliveryStandsForEveryEntryTheCycleSawChange) {
  constexpr int kFiles = 40;
  const auto many = [](int i) { return "many/f" + std::to_string(i); };
  struct Case {
    const char* name;
    std::function<void(const Tree&)> change;
    std::int64_t want;
  };
  const Case cases[] = {
      {"a checkout of 40 files",
       [&](const Tree& w) {
         for (int i = 0; i < kFiles; ++i) Write(w / many(i), "checked out, longer");
       },
       kFiles},
      {"one file written", [](const Tree& w) { Touch(w / "a.txt", kLater); }, 1},
      // The directory that gained an entry is a difference of its own.
      {"a tree moved in",
       [](const Tree& w) {
         MakeDir(w.stage + "/n");
         Write(w.stage + "/n/x", "x-ray");
         Rename(w.stage + "/n", w / "n");
       },
       3},
      {"a directory renamed with its contents",
       [](const Tree& w) { Rename(w / "sub", w / "sub2"); }, 5},
  };
  for (const bool hints : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hints ? ", with hints" : ", listing everything"));
      Tree w;
      MakeDir(w / "many");
      for (int i = 0; i < kFiles; ++i) Write(w / many(i), "v1");
      DateBack(w.root);
      Polling p({w.root}, {.maxEvents = 1, .hints = hints});
      EXPECT_THAT(p.Step([&] { c.change(w); }), ::testing::SizeIs(1));
      EXPECT_THAT(p.counts(), ElementsAre(c.want));
      EXPECT_THAT(p.NextCycle(), IsEmpty()) << "the cycle after";
    }
  }
}

// The system's change notifications, with how often the watcher waits for
// them and reads them.
class CountedHints final : public platform::ChangeHintsWrapper {
 public:
  using ChangeHintsWrapper::ChangeHintsWrapper;
  Batch Take() override {
    ++calls;
    return ChangeHintsWrapper::Take();
  }
  bool Wait(std::chrono::milliseconds timeout) override {
    ++calls;
    return ChangeHintsWrapper::Wait(timeout);
  }
  std::atomic<long long> calls{0};
};

// Hands out CountedHints and notes how many calls they had when each cycle
// began: a cycle begins with the status query of the one watched path, on the
// poll loop's thread. The test's trees are on a local disk (see MarkerLister).
class CountingHintsEnv final : public platform::EnvWrapper {
 public:
  CountingHintsEnv() : EnvWrapper(platform::Env::Default()) {}
  std::unique_ptr<platform::ChangeHints> OpenChangeHints() override {
    std::unique_ptr<platform::ChangeHints> system = EnvWrapper::OpenChangeHints();
    if (!system) return nullptr;
    auto counted = std::make_unique<CountedHints>(std::move(system));
    hints = counted.get();
    return counted;
  }
  bool DeliversChangeHints(const std::string&) override { return true; }
  platform::StatResult Stat(const std::string& path) override {
    {
      std::lock_guard lock(mu);
      atStat.push_back(hints != nullptr ? hints->calls.load() : 0);
    }
    return EnvWrapper::Stat(path);
  }
  CountedHints* hints = nullptr;
  std::mutex mu;
  std::vector<long long> atStat;  // guarded by mu
};

// While a process writes without pause, the poll loop reads the notifications
// a bounded number of times per cycle, however many arrive (it used to read
// each one as it came, a core's worth of CPU), and cycles still run: the
// settle ends at its limit.
TEST(WatcherTest, NotificationsThatKeepComingAreReadAFewTimesPerCycle) {
  testutil::TempDir tmp;
  const std::string file = tmp / "busy.txt";
  Write(file, "0");
  CountingHintsEnv env;
  Watcher watcher(env);
  watcher.SetMaxEvents(1);
  ASSERT_FALSE(watcher.AddRecursive(tmp.path()));
  if (env.hints == nullptr) GTEST_SKIP() << "no change notifications here";
  Watchdog watchdog(watcher);
  std::atomic<bool> stop{false};
  std::string writeError;
  std::thread writer([&] {
    try {
      // Its size changes with most writes: every cycle sees a change.
      for (std::size_t i = 0; !stop.load(); ++i) {
        testutil::WriteFile(file, std::string(i % 97, 'w'));
      }
    } catch (const std::exception& e) {
      writeError = e.what();
    }
  });
  common::Error startErr;
  // An hour's interval: only the notifications end the sleeps.
  std::thread poller([&] { startErr = watcher.Start(std::chrono::hours(1)); });
  for (int i = 0; i < 6; ++i) {
    const Delivery d = watcher.Next();
    if (d.kind != Delivery::Kind::kEvent) {
      ADD_FAILURE() << "delivery " << i << ": " << Render(d, tmp.path())
                    << (watchdog.fired() ? " (the test ran out of time)" : "");
      break;
    }
  }
  stop = true;
  writer.join();
  watcher.Close();
  poller.join();
  watchdog.Stop();
  EXPECT_FALSE(startErr) << startErr.Text();
  EXPECT_EQ(writeError, "");
  // The sleep begins with one wait; then come one settle round that reads at
  // once and at most kHintSettleLimit / kHintGather that gathered first, each
  // reading once and waiting once; the cycle reads once more (twice when it
  // verifies). A little to spare.
  const long long perCycle = 2 * (kHintSettleLimit / fswatch::kHintGather + 2) + 2;
  std::lock_guard lock(env.mu);
  // The first query is AddRecursive's; from the first cycle's on, one per
  // cycle.
  ASSERT_GE(env.atStat.size(), 7u);
  for (std::size_t i = 2; i < env.atStat.size(); ++i) {
    EXPECT_LE(env.atStat[i] - env.atStat[i - 1], perCycle)
        << "waits and reads of the notifications from cycle " << i - 1 << " to cycle " << i;
  }
}

TEST(WatcherTest, DeletedWatchedPathIsReportedOnceAndNeverWatchedAgain) {
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "watched file" : "watched directory");
    Tree w;
    const std::string watched = file ? w / "a.txt" : w.root;
    const std::string other = w.tmp / "other";
    MakeDir(other);
    Polling p({watched, other});
    EXPECT_THAT(p.Step([&] { Rename(watched, w.tmp / "gone"); }),
                ElementsAre(std::string("! ") + fswatch::kErrWatchedFileDeleted));
    EXPECT_THAT(p.NextCycle(), IsEmpty());
    EXPECT_THAT(p.Step([&] {
      Rename(w.tmp / "gone", watched);
      Touch(watched, kLater);
    }),
                IsEmpty());
    // The other path is still watched.
    EXPECT_THAT(p.Step([&] { Write(other + "/o", "oscar"); }),
                UnorderedElementsAreArray(
                    {"create " + Slashes(other) + "/o", "write " + Slashes(other) + "/"}));
  }
}

TEST(WatcherTest, WatchedFileReportsItsOwnChanges) {
  Tree w;
  Polling p({w / "a.txt"});
  EXPECT_THAT(p.Step([&] { Touch(w / "a.txt", kLater); }), ElementsAre("write ."));
  EXPECT_THAT(p.Step([&] { Chmod(w / "a.txt", kReadOnly); }), ElementsAre("chmod ."));
  // Its neighbours are not watched.
  EXPECT_THAT(p.Step([&] { Touch(w / "b.txt", kLater); }), IsEmpty());
}

// A listing failure other than the watched path's absence is reported in every
// cycle while it lasts; the part that could not be listed keeps its old
// baseline, so nothing is reported removed, and its changes show once it can
// be listed again.
TEST(WatcherTest, UnreadableDirectoryIsReportedEachCycleAndKeepsItsBaseline) {
  if (!CanDropDacOverride()) GTEST_SKIP() << "permission bits cannot be made to apply";
  struct Case {
    const char* dir;  // relative to the root; "" for the root itself
    unsigned mode;
    const char* file;  // inside it, changed while it cannot be listed
    const char* shown;
    const char* error;
  };
  const Case cases[] = {
      {"", 0, "a.txt", ".", "! open ROOT: permission denied"},
      {"sub", 0, "sub/f", "sub/", "! open ROOT/sub: permission denied"},
      // Readable but not searchable: the names are listed, their status is not.
      {"sub/deep", 0400, "sub/deep/g", "sub/deep/", "! lstat ROOT/sub/deep/g: permission denied"},
  };
  for (bool hints : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.shown) + (hints ? ", with hints" : ", listing everything"));
      Tree w;
      const std::string dir = *c.dir ? w / c.dir : w.root;
      const std::string chmod = std::string("chmod ") + c.shown;
      Polling p({w.root}, {.withoutDacOverride = true, .hints = hints});
      EXPECT_THAT(p.Step([&] { Chmod(dir, c.mode); }), UnorderedElementsAre(chmod, c.error));
      // A change made now falls in the cycle after the next one, and stays
      // unseen while the directory cannot be listed.
      Touch(w / c.file, kLater);
      EXPECT_THAT(p.NextCycle(), ElementsAre(c.error)) << "in every cycle while it lasts";
      EXPECT_THAT(p.NextCycle(), ElementsAre(c.error)) << "the change below is not seen yet";
      Chmod(dir, 0755);
      EXPECT_THAT(p.NextCycle(), ElementsAre(c.error)) << "the cycle before the repair";
      EXPECT_THAT(p.NextCycle(), UnorderedElementsAre(chmod, std::string("write ") + c.file));
      EXPECT_THAT(p.NextCycle(), IsEmpty());
    }
}

// Fails reading one directory after handing over its first two entries.
class FailingRead : public platform::EnvWrapper {
 public:
  explicit FailingRead(std::string path)
      : EnvWrapper(platform::Env::Default()), path_(std::move(path)) {}
  common::Error ReadDirectory(platform::Directory& dir, const std::string& path,
                              platform::EntrySink& sink) override {
    if (!failing || path != path_) return EnvWrapper::ReadDirectory(dir, path, sink);
    struct FirstTwo : platform::EntrySink {
      platform::EntrySink* to;
      int left = 2;
      void Add(std::string_view name, const platform::EntryStatus& s) override {
        if (left > 0) {
          --left;
          to->Add(name, s);
        }
      }
    } firstTwo;
    firstTwo.to = &sink;
    EnvWrapper::ReadDirectory(dir, path, firstTwo);
    return common::Error::New("readdir " + path + ": input/output error");
  }
  std::atomic<bool> failing{false};

 private:
  std::string path_;
};

TEST(WatcherTest, PartlyReadDirectoryKeepsItsBaseline) {
  Tree w;
  MakeDir(w / "big");
  for (int i = 0; i < 10; ++i) Write(w / ("big/f" + std::to_string(i)), "data");
  DateBack(w.root);
  const std::string error = "! readdir ROOT/big: input/output error";
  FailingRead lister(w / "big");
  Polling p({w.root}, {.lister = &lister});
  // A change made between cycles is listed in the cycle after the next one.
  lister.failing = true;
  EXPECT_THAT(p.NextCycle(), IsEmpty());
  Touch(w / "big/f5", kLater);
  EXPECT_THAT(p.NextCycle(), ElementsAre(error));
  EXPECT_THAT(p.NextCycle(), ElementsAre(error)) << "nothing reported removed, f5 not seen";
  lister.failing = false;
  EXPECT_THAT(p.NextCycle(), ElementsAre(error));
  EXPECT_THAT(p.NextCycle(), ElementsAre("write big/f5"));
  EXPECT_THAT(p.NextCycle(), IsEmpty());
}

// Removes a directory just before it is opened, as if it went away between
// its parent's listing and its own.
class VanishingDir : public platform::EnvWrapper {
 public:
  explicit VanishingDir(std::string path)
      : EnvWrapper(platform::Env::Default()), path_(std::move(path)) {}
  platform::OpenResult OpenDirectory(platform::Directory* parent, std::string_view name,
                                     const std::string& path) override {
    if (path == path_ && armed.exchange(false)) std::filesystem::remove_all(path);
    return EnvWrapper::OpenDirectory(parent, name, path);
  }
  std::atomic<bool> armed{false};

 private:
  std::string path_;
};

TEST(WatcherTest, DirectoryGoneWhileListedIsNoError) {
  Tree w;
  VanishingDir lister(w / "sub/deep");
  Polling p({w.root}, {.lister = &lister});
  // Its parent was listed before it went: this cycle sees nothing yet.
  EXPECT_THAT(p.Step([&] { lister.armed = true; }), IsEmpty());
  EXPECT_THAT(p.NextCycle(),
              UnorderedElementsAre("remove sub/deep/", "remove sub/deep/g", "write sub/"));
}

TEST(WatcherTest, AddRecursiveFailsWithTheSystemsMessage) {
  Tree w;
  Watcher watcher(platform::Env::Default());
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
#ifdef _WIN32
      {w / "missing",
       "lstat " + w / "missing" + ": " + platform::win32::SystemMessage(ERROR_FILE_NOT_FOUND)},
      {w / "a.txt/x",
       "lstat " + w / "a.txt/x" + ": " + platform::win32::SystemMessage(ERROR_PATH_NOT_FOUND)},
#else
      {w / "missing", "lstat " + w / "missing" + ": no such file or directory"},
      {w / "a.txt/x", "lstat " + w / "a.txt/x" + ": not a directory"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watcher.AddRecursive(c.path).Text(), c.want);
  }
  if (CanDropDacOverride()) {
    Chmod(w / "sub/deep", 0);
    common::Error err;
    std::thread([&] {
      ASSERT_TRUE(DropDacOverride());
      err = watcher.AddRecursive(w.root);
    }).join();
    EXPECT_EQ(err.Text(), "open " + w / "sub/deep" + ": permission denied");
  }
}

// Makes `dir` this process's working directory for one scope.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir) : old_(testutil::CurrentDir()) {
    testutil::ChangeDir(dir);
  }
  ~CwdGuard() { testutil::ChangeDir(old_); }

 private:
  std::string old_;
};

TEST(WatcherTest, RelativePathIsWatchedAsAbsolute) {
  Tree w;
  Watcher watcher(platform::Env::Default());
  {
    CwdGuard cwd(w.stage);
    ASSERT_FALSE(watcher.AddRecursive("../w/./sub/.."));
  }
  Watchdog watchdog(watcher);
  std::thread poller([&] { EXPECT_FALSE(watcher.Start(kInterval)); });
  Touch(w / "a.txt", kLater);
  const Delivery d = watcher.Next();
  EXPECT_EQ(d.kind, Delivery::Kind::kEvent);
  EXPECT_EQ(d.event.op, Op::kWrite);
  EXPECT_EQ(d.event.path, w / "a.txt");
  watcher.Close();
  poller.join();
}

TEST(WatcherTest, ClosedBeforeStartNeverPolls) {
  Tree w;
  CountingLister lister;
  Watcher watcher(lister);
  ASSERT_FALSE(watcher.AddRecursive(w.root));
  const int stats = lister.stats;
  watcher.Close();
  watcher.Close();
  EXPECT_FALSE(watcher.Start(kInterval));
  EXPECT_EQ(lister.stats, stats);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(watcher.Next().kind, Delivery::Kind::kClosed);
}

TEST(WatcherTest, StartFailsAtOnceForABadIntervalOrASecondLoop) {
  Tree w;
  CountingLister lister;
  Watcher watcher(lister);
  ASSERT_FALSE(watcher.AddRecursive(w.root));
  const int stats = lister.stats;
  EXPECT_EQ(watcher.Start(std::chrono::milliseconds(0)).Text(),
            "poll interval 0ms is not positive");
  EXPECT_EQ(watcher.Start(std::chrono::milliseconds(-5)).Text(),
            "poll interval -5ms is not positive");
  EXPECT_EQ(lister.stats, stats) << "no cycle ran";

  Polling p({w.root});
  EXPECT_EQ(p.watcher().Start(kInterval).Text(), "the watcher is already polling");
  EXPECT_THAT(p.Step([&] { Touch(w / "a.txt", kLater); }), ElementsAre("write a.txt"))
      << "the running loop goes on";
}

TEST(WatcherTest, CloseInterruptsAWaitingHandOver) {
  Tree w;
  Polling p({w.root});
  // The loop now waits to hand over the cycle's second marker; the poll
  // thread is joined at the end, once Start has returned.
  p.watcher().Close();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.watcher().Next().kind, Delivery::Kind::kClosed);
}

// Holds the poll loop inside the listing of one directory until released.
class GatedRead : public platform::EnvWrapper {
 public:
  explicit GatedRead(std::string path)
      : EnvWrapper(platform::Env::Default()), path_(std::move(path)) {}
  common::Error ReadDirectory(platform::Directory& dir, const std::string& path,
                              platform::EntrySink& sink) override {
    if (path == path_) {
      std::unique_lock lock(mu_);
      if (armed_) {
        inside_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
    }
    return EnvWrapper::ReadDirectory(dir, path, sink);
  }
  void Arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  bool WaitInside() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return inside_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool inside_ = false;
  bool released_ = false;
};

TEST(WatcherTest, CloseDuringACycleStopsTheLoopWithoutDeliveringIt) {
  Tree w;
  GatedRead lister(w.root);
  Watcher watcher(lister);
  // Every cycle reads the root then, so the first one meets the gate.
  watcher.UseChangeHints(false);
  ASSERT_FALSE(watcher.AddRecursive(w.root));
  lister.Arm();
  common::Error startErr;
  std::thread poller([&] { startErr = watcher.Start(kInterval); });
  ASSERT_TRUE(lister.WaitInside());
  w.MoveIn("new.txt", "november");  // the cycle in progress will find it
  std::atomic<bool> closeReturned{false};
  std::thread closer([&] {
    watcher.Close();
    closeReturned = true;
  });
  // Next gives kClosed once Close has begun; the cycle is still held.
  EXPECT_EQ(watcher.Next().kind, Delivery::Kind::kClosed);
  EXPECT_FALSE(closeReturned) << "Close returned before the loop stopped";
  lister.Release();
  closer.join();
  poller.join();
  EXPECT_FALSE(startErr);
  EXPECT_EQ(watcher.Next().kind, Delivery::Kind::kClosed);
}

#ifdef _WIN32
// On Windows only the read-only, directory and reparse-point attributes are a
// file's mode: backup, sync and indexing tools flip the others (archive, not
// content indexed, offline, pinned) without touching the content, and that
// must start no synchronisation.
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

TEST(WatcherTest, OnlyTheReadOnlyAttributeCountsAsAModeChange) {
  testutil::TempDir tmp;
  const std::string root = tmp / "w";
  testutil::MakeDirs(tmp / "w/sub");
  testutil::WriteFile(tmp / "w/a.txt", "alpha");
  const std::string file = tmp / "w/a.txt";
  const std::string sub = tmp / "w/sub";
  Polling cycles({root});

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

#endif

}  // namespace
