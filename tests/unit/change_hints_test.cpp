// The system's change notifications as the watcher gets them through Env:
// real directories, real inotify on Linux, ReadDirectoryChangesW under Wine.
// Take never waits, so the tests take again and again until what they expect
// has arrived, within a deadline.
#include "platform/change_hints.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/paths.h"
#include "test_util.h"

namespace {

using platform::ChangeHints;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// Everything a ChangeHints has handed over since the last Reset.
struct Seen {
  std::set<std::string> dirs;
  bool lost = false;

  std::string Describe() const {
    std::string text = lost ? "lost; dirs:" : "dirs:";
    for (const std::string& d : dirs) text += " " + d;
    return text;
  }
};

// A watched tree: root/f, root/g, root/a/h, root/a/b/gone/, root/Иван/, and
// root/s/t/, where Settle's marks go; f and g have the shortest names, which
// make the shortest records Windows writes. Watched as the watcher does it:
// the root added, then each directory added and listed.
class Tree {
 public:
  testutil::TempDir tmp;
  const std::string root = platform::CleanPath(tmp / "root");
  std::unique_ptr<ChangeHints> hints;
  Seen seen;

  Tree() {
    for (const char* dir : {"a/b/gone", "Иван", "s/t"}) testutil::MakeDirs(P(dir));
    for (const char* file : {"f", "g", "a/h"}) testutil::WriteFile(P(file), "x");
  }

  // `rel` below the root, "/" separated; the root itself for "".
  std::string P(const std::string& rel) const {
    return rel.empty() ? root : platform::JoinPath({root, rel});
  }

  // Opens the hints and watches every directory; false (with the failure
  // recorded) when that fails.
  bool Watch() {
    hints = platform::Env::Default().OpenChangeHints();
    if (hints == nullptr) {
      ADD_FAILURE() << "this system gives no change notifications";
      return false;
    }
    // The watcher adds a root again before each full listing.
    for (int i = 0; i < 2; ++i) {
      if (common::Error err = hints->AddRoot(root)) {
        ADD_FAILURE() << err.Text();
        return false;
      }
    }
    return Add({"", "a", "a/b", "a/b/gone", "Иван", "s", "s/t"});
  }

  // Adds and lists each directory below the root, in order.
  bool Add(std::initializer_list<const char*> rels) {
    platform::Env& env = platform::Env::Default();
    struct Ignore : platform::EntrySink {
      void Add(std::string_view, const platform::EntryStatus&) override {}
    } sink;
    for (const char* rel : rels) {
      const std::string dir = P(rel);
      common::Error err;
      if (*rel != '\0') err = hints->AddDirectory(dir);
      platform::OpenResult open;
      if (!err) open = env.OpenDirectory(nullptr, {}, dir);
      if (!err) err = open.err;
      if (!err) err = env.ReadDirectory(*open.dir, dir, sink);
      if (err) {
        ADD_FAILURE() << err.Text();
        return false;
      }
    }
    return true;
  }

  void Take() {
    const ChangeHints::Batch batch = hints->Take();
    std::set<std::string> once;
    for (const std::string& d : batch.dirs) {
      EXPECT_TRUE(once.insert(d).second) << d << " twice in one batch";
      seen.dirs.insert(d);
    }
    seen.lost = seen.lost || batch.lost;
  }

  // Takes until `done` holds; false when the deadline passes first.
  bool TakeUntil(const std::function<bool()>& done) {
    return testutil::PollUntil(
        [&] {
          Take();
          return done();
        },
        kDeadline);
  }
  bool TakeUntilDir(const std::string& dir) {
    return TakeUntil([&] { return seen.dirs.count(dir) > 0; });
  }

  // Makes a change below s/t and takes until it arrives: whatever happened
  // before it has arrived too, since the system reports in order. The mark's
  // own directories are then forgotten.
  bool Settle() {
    testutil::WriteFile(P("s/t/mark" + std::to_string(++marks_)), "");
    const bool arrived = TakeUntilDir(P("s/t"));
    seen.dirs.erase(P("s/t"));
    seen.dirs.erase(P("s"));  // Windows: s/t's own time changed
    return arrived;
  }

  void Reset() { seen = {}; }

 private:
  int marks_ = 0;
};

// Every entry-level change reports the directory holding the entry, and only
// it: a change deep in the tree does not make the watcher list the root.
TEST(ChangeHints, ReportTheDirectoryWhoseEntryChanged) {
  struct Case {
    const char* what;
    std::function<void(const Tree&)> act;
    std::vector<std::string> want;  // below the root, "" for the root
    // Linux: a watched directory that goes names itself too, so that what
    // stands at its path later is listed and watched anew.
    std::vector<std::string> ended = {};
  };
  const Case cases[] = {
      {"file created", [](const Tree& t) { testutil::WriteFile(t.P("new"), "n"); }, {""}},
      {"file written", [](const Tree& t) { testutil::WriteFile(t.P("f"), "more"); }, {""}},
      {"file removed", [](const Tree& t) { testutil::RemoveAll(t.P("f")); }, {""}},
      {"file renamed", [](const Tree& t) { testutil::Rename(t.P("f"), t.P("f2")); }, {""}},
      {"file replaced by a rename",
       [](const Tree& t) { testutil::Rename(t.P("f"), t.P("g")); },
       {""}},
      {"file moved into a subdirectory",
       [](const Tree& t) { testutil::Rename(t.P("f"), t.P("a/f")); },
       {"", "a"}},
      {"file made read-only", [](const Tree& t) { testutil::SetMode(t.P("f"), 0400); }, {""}},
      {"directory created", [](const Tree& t) { testutil::MakeDirs(t.P("new")); }, {""}},
      {"file created two levels down",
       [](const Tree& t) { testutil::WriteFile(t.P("a/b/new"), "n"); },
       {"a/b"}},
      {"file written one level down",
       [](const Tree& t) { testutil::WriteFile(t.P("a/h"), "more"); },
       {"a"}},
      {"empty directory removed",
       [](const Tree& t) { testutil::RemoveAll(t.P("a/b/gone")); },
       {"a/b"},
       {"a/b/gone"}},
      {"directory removed with its contents",
       [](const Tree& t) { testutil::RemoveAll(t.P("a/b")); },
       {"a", "a/b"},
       {"a/b/gone"}},
      {"directory renamed",
       [](const Tree& t) { testutil::Rename(t.P("a/b/gone"), t.P("a/b/went")); },
       {"a/b"},
       {"a/b/gone"}},
      {"file created in a directory with a non-ASCII name",
       [](const Tree& t) { testutil::WriteFile(t.P("Иван/new"), "n"); },
       {"Иван"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    ASSERT_TRUE(t.Watch());
    c.act(t);
    std::set<std::string> want;
    for (const std::string& rel : c.want) want.insert(t.P(rel));
    ASSERT_TRUE(t.TakeUntil([&] {
      for (const std::string& d : want) {
        if (t.seen.dirs.count(d) == 0) return false;
      }
      return true;
    })) << "got "
        << t.seen.Describe();
    ASSERT_TRUE(t.Settle()) << "got " << t.seen.Describe();
    EXPECT_FALSE(t.seen.lost);
#ifdef _WIN32
    // Windows also reports a directory whose own time changed with its
    // contents: the directory holding it is then listed too, and nothing
    // further up.
    for (const std::string& d : t.seen.dirs) {
      const bool parentOfWanted = [&] {
        for (const std::string& w : want) {
          if (w != t.root && platform::JoinPath({w, ".."}) == d) return true;
        }
        return false;
      }();
      EXPECT_TRUE(want.count(d) > 0 || parentOfWanted) << d << " reported; " << t.seen.Describe();
    }
#else
    for (const std::string& rel : c.ended) want.insert(t.P(rel));
    EXPECT_EQ(t.seen.dirs, want);
#endif
  }
}

// The watcher's own listing and reading must not come back as changes, or it
// would list the tree for ever.
TEST(ChangeHints, ListingAndReadingAreNoChange) {
  Tree t;
  ASSERT_TRUE(t.Watch());
  t.Take();
  EXPECT_TRUE(t.seen.dirs.empty()) << t.seen.Describe();
  EXPECT_FALSE(t.seen.lost);

  // The tree is listed again.
  ASSERT_TRUE(t.Add({"", "a", "a/b", "s"}));
  platform::Env& env = platform::Env::Default();
  EXPECT_FALSE(env.Stat(t.P("a/h")).err);
  common::Result<std::string> read = env.ReadFile(t.P("f"), false);
  EXPECT_FALSE(read.err) << read.err.Text();

  ASSERT_TRUE(t.Settle()) << "got " << t.seen.Describe();
  EXPECT_TRUE(t.seen.dirs.empty()) << t.seen.Describe();
  EXPECT_FALSE(t.seen.lost);
}

// A root that goes leaves nothing known; once a directory stands there again
// and is added again, its changes are reported again, and the directory that
// was moved away is no longer the root.
void CheckRootGoneThenAddedAgain(bool moved) {
  Tree t;
  ASSERT_TRUE(t.Watch());
  const std::string away = t.tmp / "away";
  if (moved) {
    testutil::Rename(t.root, away);
  } else {
    testutil::RemoveAll(t.root);
    // Windows may keep a removed directory, emptied, while a handle is open
    // on it: then the root is not gone.
    if (testutil::Exists(t.root)) GTEST_SKIP() << "the system keeps a removed root while watched";
  }
  ASSERT_TRUE(t.TakeUntil([&] { return t.seen.lost; }))
      << "the root went unnoticed; got " << t.seen.Describe();

  testutil::MakeDirs(t.P("s/t"));
  ASSERT_FALSE(t.hints->AddRoot(t.root));
  ASSERT_TRUE(t.Add({"", "s", "s/t"}));
  t.Reset();
  if (moved) testutil::RemoveAll(away);
  testutil::WriteFile(t.P("new"), "n");
  ASSERT_TRUE(t.TakeUntilDir(t.root)) << "got " << t.seen.Describe();
  ASSERT_TRUE(t.Settle()) << "got " << t.seen.Describe();
  EXPECT_FALSE(t.seen.lost) << t.seen.Describe();
}

TEST(ChangeHints, RootRenamedIsLostUntilAddedAgain) { CheckRootGoneThenAddedAgain(true); }
TEST(ChangeHints, RootRemovedIsLostUntilAddedAgain) { CheckRootGoneThenAddedAgain(false); }

// A root replaced before any Take noticed: adding it again watches what is
// there now, and the directory moved away is no longer the root.
TEST(ChangeHints, RootReplacedUnseenIsWatchedAnewWhenAdded) {
  Tree t;
  ASSERT_TRUE(t.Watch());
  const std::string away = t.tmp / "away";
  testutil::Rename(t.root, away);
  testutil::MakeDirs(t.P("s/t"));
  ASSERT_FALSE(t.hints->AddRoot(t.root));
  ASSERT_TRUE(t.Add({"", "s", "s/t"}));

  testutil::RemoveAll(away);
  testutil::WriteFile(t.P("new"), "n");
  ASSERT_TRUE(t.TakeUntilDir(t.root)) << "got " << t.seen.Describe();
  ASSERT_TRUE(t.Settle()) << "got " << t.seen.Describe();
  EXPECT_FALSE(t.seen.lost) << t.seen.Describe();
}

#ifndef _WIN32
// A renamed directory keeps its watch; listed under its new name, it is
// reported under that name.
TEST(ChangeHints, RenamedDirectoryIsReportedUnderItsNewName) {
  Tree t;
  ASSERT_TRUE(t.Watch());
  testutil::Rename(t.P("a"), t.P("c"));
  ASSERT_TRUE(t.TakeUntilDir(t.root)) << "got " << t.seen.Describe();
  t.Reset();
  ASSERT_TRUE(t.Add({"c", "c/b"}));

  testutil::WriteFile(t.P("c/h"), "more");
  testutil::WriteFile(t.P("c/b/new"), "n");
  ASSERT_TRUE(t.TakeUntil([&] { return t.seen.dirs.count(t.P("c/b")) > 0; }))
      << "got " << t.seen.Describe();
  ASSERT_TRUE(t.Settle()) << "got " << t.seen.Describe();
  EXPECT_EQ(t.seen.dirs, (std::set<std::string>{t.P("c"), t.P("c/b")}));
  EXPECT_FALSE(t.seen.lost);
}
#endif

// The poll loop sleeps in Wait: a change ends it, and so does Interrupt from
// another thread, for good.
TEST(ChangeHints, WaitEndsWithAChangeOrAnInterrupt) {
  Tree t;
  ASSERT_TRUE(t.Watch());
  EXPECT_FALSE(t.hints->Wait(0ms)) << "nothing has changed yet";

  testutil::WriteFile(t.P("a/new"), "n");
  EXPECT_TRUE(t.hints->Wait(kDeadline)) << "the change did not end the wait";
  // Waiting takes nothing.
  EXPECT_TRUE(t.hints->Wait(0ms));
  ASSERT_TRUE(t.TakeUntilDir(t.P("a"))) << "got " << t.seen.Describe();
  ASSERT_TRUE(t.Settle()) << "got " << t.seen.Describe();
#ifndef _WIN32
  // inotify queues a change's notifications before the change returns;
  // Windows may hand a file's later records over in a read of their own.
  EXPECT_FALSE(t.hints->Wait(0ms)) << "all was taken, got " << t.seen.Describe();
#endif

  const auto start = std::chrono::steady_clock::now();
  std::thread interrupter([&] { t.hints->Interrupt(); });
  EXPECT_FALSE(t.hints->Wait(3 * kDeadline));
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline)
      << "Interrupt did not end the wait";
  EXPECT_FALSE(t.hints->Wait(3 * kDeadline));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline) << "a later wait did not end";
}

// A watch that cannot be placed is an error that names the path.
TEST(ChangeHints, AddFailsNamingThePath) {
  struct Case {
    const char* what;
    bool root;
    std::string rel;
  };
  const Case cases[] = {
      {"missing root", true, "missing"},
      {"file as the root", true, "f"},
#ifndef _WIN32
      // Windows watches a root's whole tree and places nothing more.
      {"missing directory", false, "a/missing"},
      {"file as a directory", false, "a/h"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    std::unique_ptr<ChangeHints> hints = platform::Env::Default().OpenChangeHints();
    ASSERT_NE(hints, nullptr);
    const std::string path = t.P(c.rel);
    const common::Error err = c.root ? hints->AddRoot(path) : hints->AddDirectory(path);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find(path), std::string::npos) << err.Text();
#ifndef _WIN32
    EXPECT_EQ(err.Text().rfind("inotify_add_watch ", 0), 0u) << err.Text();
#endif
  }
}

#ifdef __linux__
int MaxQueuedEvents() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  int n = 0;
  in >> n;
  return n;
}

// More changes than the system keeps before Take: lost, and the changes after
// it are reported again.
TEST(ChangeHints, QueueOverflowIsLost) {
  const int max = MaxQueuedEvents();
  if (max <= 0 || max > 1'000'000) GTEST_SKIP() << "inotify queue length " << max;
  Tree t;
  ASSERT_TRUE(t.Watch());
  // Two files in turn: the system merges a change repeating the last one.
  const std::string files[] = {t.P("f"), t.P("g")};
  for (int i = 0; i <= max; ++i) ASSERT_EQ(chmod(files[i % 2].c_str(), 0644), 0);
  ASSERT_TRUE(t.TakeUntil([&] { return t.seen.lost; })) << "got " << t.seen.Describe();

  t.Reset();
  testutil::WriteFile(t.P("a/new"), "n");
  ASSERT_TRUE(t.TakeUntilDir(t.P("a"))) << "got " << t.seen.Describe();
  EXPECT_FALSE(t.seen.lost);
}
#endif

TEST(ChangeHints, DeliveredOnlyByLocalDiskFileSystems) {
  testutil::TempDir tmp;
  platform::Env& env = platform::Env::Default();
  struct Case {
    std::string path;
    bool want;
  };
#ifdef _WIN32
  // Under Wine, the test's own world, none are trusted.
  const bool localDisk = !platform::RunsUnderWine();
#else
  const bool localDisk = true;
#endif
  const Case cases[] = {
      {tmp.path(), localDisk},
      {tmp / "missing", false},
#ifdef _WIN32
      {"\\\\server\\share\\pkg", false},
      {"//server/share/pkg", false},
#else
      {"/proc", false},
      {"/sys", false},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(env.DeliversChangeHints(c.path), c.want) << c.path;
}

}  // namespace
