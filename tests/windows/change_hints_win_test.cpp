// What only the Windows change notifications have: the wake-up on each open
// root's completion event, the directory handle let go as soon as its root
// goes (Wine, like Windows, keeps a removed directory "delete pending" while
// a handle is open on it, its name taken), and the 8.3 short names a record
// may carry.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/change_hints.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/win32/long_path.h"
#include "platform/win32/wide.h"
#include "test_util.h"

namespace {

using platform::ChangeHints;
using platform::win32::Widen;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;
constexpr auto kForever = std::chrono::hours(1);

std::shared_ptr<ChangeHints> OpenHints() {
  return std::shared_ptr<ChangeHints>(platform::Env::Default().OpenChangeHints());
}

// Runs `work` on a thread of its own, so a call that never returns fails the
// test by its deadline instead of holding it; the thread keeps what it needs.
template <typename T>
class OnThread {
 public:
  explicit OnThread(std::function<T()> work) {
    auto promise = std::make_shared<std::promise<T>>();
    result_ = promise->get_future();
    auto started = started_;
    std::thread([work = std::move(work), promise, started] {
      started->store(true);
      promise->set_value(work());
    }).detach();
  }
  bool started() const { return started_->load(); }
  // The result, or nothing when `work` has not returned within the deadline.
  std::optional<T> Result() {
    if (result_.wait_for(kDeadline) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
  std::future<T> result_;
};

// Everything taken, until a condition holds.
struct Taken {
  std::set<std::string> dirs;
  bool lost = false;

  void Add(const ChangeHints::Batch& batch) {
    dirs.insert(batch.dirs.begin(), batch.dirs.end());
    lost = lost || batch.lost;
  }
  bool Until(ChangeHints& hints, const std::function<bool()>& done) {
    return testutil::PollUntil([&] {
      Add(hints.Take());
      return done();
    });
  }
  std::string Describe() const {
    std::string text = lost ? "lost; dirs:" : "dirs:";
    for (const std::string& d : dirs) text += " " + d;
    return text;
  }
};

TEST(WinChangeHints, WaitTimesOutWithNothingToTake) {
  testutil::TempDir tmp;
  std::shared_ptr<ChangeHints> hints = OpenHints();
  ASSERT_NE(hints, nullptr);
  EXPECT_FALSE(hints->Wait(0ms)) << "no root";
  EXPECT_FALSE(hints->Wait(20ms)) << "no root";
  testutil::MakeDirs(tmp / "root");
  ASSERT_FALSE(hints->AddRoot(tmp / "root"));
  EXPECT_FALSE(hints->Wait(0ms)) << "nothing changed";
  EXPECT_FALSE(hints->Wait(20ms)) << "nothing changed";
}

// A completed read keeps waking Wait until Take hands it over; a Wait that
// wakes always has something for Take.
TEST(WinChangeHints, WaitWakesForAChangeUntilItIsTaken) {
  testutil::TempDir tmp;
  const std::string root = tmp / "root";
  testutil::MakeDirs(root);
  std::shared_ptr<ChangeHints> hints = OpenHints();
  ASSERT_NE(hints, nullptr);
  ASSERT_FALSE(hints->AddRoot(root));

  testutil::WriteFile(tmp / "root/new.json", "{}");
  ASSERT_TRUE(hints->Wait(kDeadline)) << "the change woke no Wait";
  EXPECT_TRUE(hints->Wait(0ms)) << "not taken yet";
  OnThread<bool> again([hints] { return hints->Wait(kForever); });
  EXPECT_EQ(again.Result(), std::optional<bool>(true)) << "not taken yet";

  Taken taken;
  bool settled = testutil::PollUntil([&] {
    if (!hints->Wait(0ms)) return true;
    const ChangeHints::Batch batch = hints->Take();
    EXPECT_TRUE(!batch.dirs.empty() || batch.lost) << "Wait woke for nothing";
    taken.Add(batch);
    return false;
  });
  EXPECT_TRUE(settled) << "Wait goes on waking: " << taken.Describe();
  EXPECT_EQ(taken.dirs, std::set<std::string>{root}) << taken.Describe();
  EXPECT_FALSE(taken.lost);
}

TEST(WinChangeHints, InterruptEndsAWaitUnderWayAndEveryLaterOne) {
  testutil::TempDir tmp;
  testutil::MakeDirs(tmp / "root");
  std::shared_ptr<ChangeHints> hints = OpenHints();
  ASSERT_NE(hints, nullptr);
  ASSERT_FALSE(hints->AddRoot(tmp / "root"));

  OnThread<bool> waiting([hints] { return hints->Wait(kForever); });
  ASSERT_TRUE(testutil::PollUntil([&] { return waiting.started(); }));
  hints->Interrupt();
  EXPECT_EQ(waiting.Result(), std::optional<bool>(false));

  OnThread<bool> later([hints] { return hints->Wait(kForever); });
  EXPECT_EQ(later.Result(), std::optional<bool>(false));
  // A change waiting to be taken does not outweigh it; Take still hands it
  // over.
  testutil::WriteFile(tmp / "root/new.json", "{}");
  Taken taken;
  ASSERT_TRUE(taken.Until(*hints, [&] { return taken.dirs.count(tmp / "root") > 0; }))
      << taken.Describe();
  testutil::WriteFile(tmp / "root/more.json", "{}");
  OnThread<bool> withChange([hints] { return hints->Wait(kForever); });
  EXPECT_EQ(withChange.Result(), std::optional<bool>(false));
}

// A Wait under way holds nothing AddRoot or Take need: they run beside it.
TEST(WinChangeHints, AddRootAndTakeRunBesideAWait) {
  testutil::TempDir tmp;
  std::shared_ptr<ChangeHints> hints = OpenHints();
  ASSERT_NE(hints, nullptr);
  testutil::MakeDirs(tmp / "first");
  ASSERT_FALSE(hints->AddRoot(tmp / "first"));
  OnThread<bool> waiting([hints] { return hints->Wait(kForever); });
  ASSERT_TRUE(testutil::PollUntil([&] { return waiting.started(); }));

  const std::string root = tmp / "second";
  testutil::MakeDirs(root);
  OnThread<std::string> beside([hints, root] {
    if (common::Error err = hints->AddRoot(root)) return err.Text();
    testutil::WriteFile(platform::JoinPath({root, "new.json"}), "{}");
    Taken taken;
    if (!taken.Until(*hints, [&] { return taken.dirs.count(root) > 0; })) {
      return "not reported: " + taken.Describe();
    }
    return std::string("ok");
  });
  EXPECT_EQ(beside.Result(), std::optional<std::string>("ok"));
  hints->Interrupt();
  EXPECT_EQ(waiting.Result(), std::optional<bool>(false)) << "the Wait went on after Interrupt";
}

// More roots than the system waits on at once: Wait still wakes for the first
// ones, and every root's changes are still taken.
TEST(WinChangeHints, MoreRootsThanOneWaitTakes) {
  testutil::TempDir tmp;
  std::shared_ptr<ChangeHints> hints = OpenHints();
  ASSERT_NE(hints, nullptr);
  constexpr int kRoots = MAXIMUM_WAIT_OBJECTS + 6;
  std::vector<std::string> roots;
  for (int i = 0; i < kRoots; ++i) {
    roots.push_back(tmp / ("r" + std::string(i < 10 ? "0" : "") + std::to_string(i)));
    testutil::MakeDirs(roots.back());
    const common::Error err = hints->AddRoot(roots.back());
    ASSERT_FALSE(err) << err.Text();
  }
  testutil::WriteFile(platform::JoinPath({roots.front(), "new.json"}), "{}");
  EXPECT_TRUE(hints->Wait(kDeadline)) << "a change in the first root woke no Wait";
  testutil::WriteFile(platform::JoinPath({roots.back(), "new.json"}), "{}");
  Taken taken;
  EXPECT_TRUE(taken.Until(*hints, [&] {
    return taken.dirs.count(roots.front()) > 0 && taken.dirs.count(roots.back()) > 0;
  })) << taken.Describe();
  EXPECT_FALSE(taken.lost);
}

// The directory of a root that went is let go in the Take that sees it: what
// went is gone for good (a removal completes, a directory moved away can be
// removed at once), the root's name is free again, and the directory above it
// can be renamed. A directory made there anew is watched once added.
TEST(WinChangeHints, RootThatWentIsLetGoAtOnce) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "renamed away");
    testutil::TempDir tmp;
    const std::string pkg = tmp / "pkg";
    const std::string root = tmp / "pkg/src";
    const std::string away = tmp / "away";
    testutil::MakeDirs(tmp / "pkg/src/forms");
    testutil::WriteFile(tmp / "pkg/src/forms/order.json", "{}");
    std::shared_ptr<ChangeHints> hints = OpenHints();
    ASSERT_NE(hints, nullptr);
    ASSERT_FALSE(hints->AddRoot(root));

    if (removed) {
      testutil::RemoveAll(root);
      // Wine keeps the directory while the handle is open, as Windows does,
      // but tells no one it is to go.
      if (platform::RunsUnderWine() && testutil::Exists(root)) {
        std::cout << "skipped: Wine tells no pending removal\n";
        continue;
      }
    } else {
      ASSERT_TRUE(MoveFileExW(Widen(root).c_str(), Widen(away).c_str(), 0)) << GetLastError();
    }
    Taken taken;
    ASSERT_TRUE(taken.Until(*hints, [&] { return taken.lost; }))
        << "the root went unnoticed: " << taken.Describe();
    EXPECT_FALSE(hints->Wait(0ms)) << "a closed watch woke a Wait";
    if (removed) {
      EXPECT_FALSE(testutil::Exists(root)) << "still delete pending: the handle is open";
    } else {
      testutil::RemoveAll(away);
      EXPECT_FALSE(testutil::Exists(away)) << "still delete pending: the handle is open";
    }

    // Made and removed again under the root's name; the package renamed.
    ASSERT_TRUE(CreateDirectoryW(Widen(root).c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(RemoveDirectoryW(Widen(root).c_str())) << GetLastError();
    EXPECT_FALSE(testutil::Exists(root));
    const std::string moved = tmp / "moved";
    ASSERT_TRUE(MoveFileExW(Widen(pkg).c_str(), Widen(moved).c_str(), 0)) << GetLastError();
    ASSERT_TRUE(MoveFileExW(Widen(moved).c_str(), Widen(pkg).c_str(), 0)) << GetLastError();

    testutil::MakeDirs(root);
    ASSERT_FALSE(hints->AddRoot(root));
    taken = {};
    testutil::WriteFile(tmp / "pkg/src/new.json", "{}");
    EXPECT_TRUE(taken.Until(*hints, [&] { return taken.dirs.count(root) > 0; }))
        << taken.Describe();
    EXPECT_FALSE(taken.lost) << taken.Describe();
  }
}

// AddRoot on what is no directory fails naming it and keeps nothing open: the
// file can go and a directory take its name at once, and be watched.
TEST(WinChangeHints, AddRootOnNoDirectoryHoldsNothing) {
  testutil::TempDir tmp;
  std::shared_ptr<ChangeHints> hints = OpenHints();
  ASSERT_NE(hints, nullptr);
  for (const char* name : {"missing", "file"}) {
    SCOPED_TRACE(name);
    const std::string path = tmp / name;
    if (std::string(name) == "file") testutil::WriteFile(path, "x");
    const common::Error err = hints->AddRoot(path);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find(path), std::string::npos) << err.Text();
    EXPECT_FALSE(hints->Wait(0ms));
    EXPECT_TRUE(hints->Take().dirs.empty());

    if (testutil::Exists(path)) {
      ASSERT_TRUE(DeleteFileW(Widen(path).c_str())) << GetLastError();
      EXPECT_FALSE(testutil::Exists(path)) << "still delete pending: a handle is open";
    }
    ASSERT_TRUE(CreateDirectoryW(Widen(path).c_str(), nullptr)) << GetLastError();
    ASSERT_FALSE(hints->AddRoot(path));
    testutil::WriteFile(platform::JoinPath({path, "new.json"}), "{}");
    Taken taken;
    EXPECT_TRUE(taken.Until(*hints, [&] { return taken.dirs.count(path) > 0; }))
        << taken.Describe();
  }
}

// The short form of `path` as the system makes it; empty where it keeps
// none.
std::wstring ShortForm(const std::string& path) {
  const std::wstring full = platform::win32::ExtendedPath(path);
  std::wstring out;
  if (!platform::win32::GrowingCall(
          &out, [&full](wchar_t* b, DWORD n) { return GetShortPathNameW(full.c_str(), b, n); })) {
    return {};
  }
  return platform::win32::WithoutExtendedPrefix(out);
}

// The elements of `path` after its first `skip` ones.
std::wstring After(const std::wstring& path, std::size_t skip) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < skip && at != std::wstring::npos; ++i) {
    at = path.find(L'\\', at + 1);
  }
  return at == std::wstring::npos ? std::wstring() : path.substr(at + 1);
}

std::size_t ElementCount(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
}

TEST(WinShortNames, RecordDirectoriesAreSpelledInFull) {
  testutil::TempDir tmp;
  const std::string root = tmp / "a long root name";
  const std::string deep = tmp / "a long root name/a long directory name/and another one";
  testutil::MakeDirs(deep);
  testutil::MakeDirs(tmp / "a long root name/x~y, a long name");
  testutil::MakeDirs(tmp / "a long root name/AB~1");
  const std::wstring shortDeep = ShortForm(deep);
  const std::wstring shortRel = After(shortDeep, ElementCount(root) + 1);
  const std::wstring shortRoot = ShortForm(root);

  struct Case {
    const char* what;
    std::string root;
    std::wstring rel;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {"no short name", root, L"a long directory name\\and another one", deep},
      {"no short name, and not there", root, L"gone\\x", platform::JoinPath({root, "gone\\x"})},
      {"a short name gone", root, L"NOSUCH~1", std::nullopt},
      {"below a short name gone", root, L"a long directory name\\NOSUCH~1\\x", std::nullopt},
      {"a long name with a tilde", root, L"x~y, a long name",
       tmp / "a long root name/x~y, a long name"},
      // Cannot be told from a short name the system did not expand: listed
      // in full, never missed.
      {"a long name that looks short", root, L"AB~1", std::nullopt},
  };
  if (shortRel.find(L'~') != std::wstring::npos) {
    cases.push_back({"short names", root, shortRel, deep});
    cases.push_back({"a short name after a long one", root,
                     L"a long directory name\\" + After(shortRel, 1), deep});
    // The root keeps the spelling it is watched by.
    cases.push_back({"below a root spelled short", platform::win32::Narrow(shortRoot), shortRel,
                     platform::JoinPath({platform::win32::Narrow(shortRoot),
                                         "a long directory name\\and another one"})});
  } else {
    std::cout << "this system makes no short names: " << platform::win32::Narrow(shortDeep) << "\n";
  }
  for (const Case& c : cases) {
    EXPECT_EQ(platform::win32::LongRecordDirectory(c.root, c.rel), c.want)
        << c.what << ": " << platform::win32::Narrow(c.rel);
  }
}

}  // namespace
