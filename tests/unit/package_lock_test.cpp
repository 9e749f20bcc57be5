// The lock between processes (Env::LockFile) and the package's lock on it:
// the holder's line, the refusal's text, which spellings meet one lock and
// which files never share one, and real processes holding it, refused by it
// and killed outright while holding it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_doubles.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "test_util.h"
#include "usecase/lock/package_lock.h"

namespace {

using usecase::lock::HeldText;
using usecase::lock::LockFilePath;
using usecase::lock::LockPackage;

constexpr char kHeld[] = "Пакет уже синхронизирует другой процесс kv-workspace";

#ifdef _WIN32
const std::string kHolder = KV_FIXTURE_DIR "/kv_test_lock_holder.exe";
unsigned long OwnId() { return GetCurrentProcessId(); }
#else
const std::string kHolder = KV_FIXTURE_DIR "/kv_test_lock_holder";
unsigned long OwnId() { return static_cast<unsigned long>(getpid()); }
#endif

std::string Sep(const std::string& a, const std::string& b) {
  return a + platform::kPathSeparator + b;
}

// --- The refusal's text, from the holder's line alone.

TEST(PackageLockText, FromTheHoldersLine) {
  const struct {
    const char* line;
    std::optional<unsigned long> pid;
  } cases[] = {
      {"12345 kv-workspace window", 12345},
      {"1 kv-workspace check", 1},
      {"12345", 12345},  // nothing after the id
      {"4294967295 x", 4294967295ul},
      {"12345 ", 12345},
      // Not an id as the lock writes one: the text names none.
      {"", std::nullopt},  // an empty file: its holder is still writing it
      {"0 x", std::nullopt},
      {"012 x", std::nullopt},
      {"4294967296 x", std::nullopt},  // beyond 32 bits
      {"123456789012345678901234567890 x", std::nullopt},
      {"12a x", std::nullopt},
      {" 12 x", std::nullopt},
      {"-12 x", std::nullopt},
      {"+12 x", std::nullopt},
      {"12\tx", std::nullopt},
      {"kv-workspace window", std::nullopt},
      {"\xd9\xa1\xd9\xa2 x", std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(usecase::lock::HolderPid(c.line), c.pid);
    EXPECT_EQ(HeldText(c.line),
              c.pid ? std::string(kHeld) + " (PID " + std::to_string(*c.pid) + ")" : kHeld);
  }
}

TEST(FileLockLine, OneLineWhateverTheHolderSays) {
  const struct {
    const char* holder;
    const char* line;
  } cases[] = {
      {"kv-workspace window", "42 kv-workspace window\n"},
      {"", "42 \n"},
      {"a\nb\r\nc", "42 a b  c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    EXPECT_EQ(platform::HolderLine(42, c.holder), c.line);
  }
  EXPECT_EQ(platform::FirstHolderLine("7 x\r\nmore\n"), "7 x");
  EXPECT_EQ(platform::FirstHolderLine("7 x"), "7 x");
  EXPECT_EQ(platform::FirstHolderLine(std::string(2000, '1')).size(), platform::kHolderLineLimit);
}

// --- The lock in one process: a second FileLock is refused like another
// process.

TEST(FileLock, SecondHolderIsRefusedWithTheFirstsLine) {
  testutil::TempDir dir;
  platform::Env& env = platform::Env::Default();
  const std::string path = dir / "a.lock";
  const std::string line = std::to_string(OwnId()) + " kv-workspace check";

  auto first = env.LockFile(path, "kv-workspace check");
  ASSERT_FALSE(first.err) << first.err.Text();
  ASSERT_NE(first.value, nullptr);
  EXPECT_EQ(first.value->path(), path);
  EXPECT_EQ(testutil::ReadFile(path), line + "\n");

  auto second = env.LockFile(path, "kv-workspace window");
  ASSERT_TRUE(second.err);
  EXPECT_EQ(second.value, nullptr);
  EXPECT_TRUE(second.err.Is(platform::ErrLocked()));
  EXPECT_FALSE(second.err.Is(platform::ErrNotExist()));
  EXPECT_EQ(platform::LockHolder(second.err), line);
  EXPECT_EQ(second.err.Text(), "lock " + path + ": held by another process: " + line);
  // A refused locker leaves the holder's line as it was.
  EXPECT_EQ(testutil::ReadFile(path), line + "\n");

  // Released: the line is cleared, the file stays, and the next one takes it.
  first.value.reset();
  EXPECT_EQ(testutil::ReadFile(path), "");
  auto third = env.LockFile(path, "kv-workspace watch");
  ASSERT_FALSE(third.err) << third.err.Text();
  EXPECT_EQ(testutil::ReadFile(path), std::to_string(OwnId()) + " kv-workspace watch\n");
}

TEST(FileLock, RefusedWithAnEmptyLineWhileTheHolderHasWrittenNone) {
  testutil::TempDir dir;
  const std::string path = dir / "a.lock";
  auto first = platform::Env::Default().LockFile(path, "x");
  ASSERT_FALSE(first.err) << first.err.Text();
  testutil::WriteFile(path, "");  // as between the holder's truncate and its write
  auto second = platform::Env::Default().LockFile(path, "y");
  ASSERT_TRUE(second.err.Is(platform::ErrLocked()));
  EXPECT_EQ(platform::LockHolder(second.err), "");
  EXPECT_EQ(second.err.Text(), "lock " + path + ": held by another process");
}

TEST(FileLock, ErrorsOtherThanHeld) {
  testutil::TempDir dir;
  platform::Env& env = platform::Env::Default();

  auto missing = env.LockFile(dir / "no/such/dir/a.lock", "x");
  EXPECT_TRUE(missing.err.Is(platform::ErrNotExist())) << missing.err.Text();
  EXPECT_FALSE(missing.err.Is(platform::ErrLocked()));
  EXPECT_EQ(platform::LockHolder(missing.err), std::nullopt);

  testutil::MakeDirs(dir / "adir");
  auto directory = env.LockFile(dir / "adir", "x");
  EXPECT_TRUE(directory.err);
  EXPECT_FALSE(directory.err.Is(platform::ErrLocked()));
  EXPECT_FALSE(directory.err.Is(platform::ErrNotExist()));

  // A link at the lock's path is never followed: the holder's line must not
  // land in whatever file it leads to.
  testutil::WriteFile(dir / "precious", "keep me");
  if (testutil::MakeSymlink(dir / "precious", dir / "link.lock")) {
    auto link = env.LockFile(dir / "link.lock", "x");
    EXPECT_TRUE(link.err);
    EXPECT_FALSE(link.err.Is(platform::ErrLocked()));
    EXPECT_EQ(testutil::ReadFile(dir / "precious"), "keep me");
  }
}

TEST(FileLock, OneFileOneLockWhateverItsSpelling) {
  testutil::TempDir dir;
  platform::Env& env = platform::Env::Default();
  testutil::MakeDirs(dir / "pkg");
  testutil::MakeDirs(dir / "other");
  auto held = env.LockFile(dir / "pkg/a.lock", "x");
  ASSERT_FALSE(held.err) << held.err.Text();

  std::vector<std::string> spellings = {Sep(Sep(Sep(dir / "other", ".."), "pkg"), "a.lock"),
                                        Sep(Sep(dir / "pkg", "."), "a.lock")};
  if (testutil::MakeSymlink(dir / "pkg", dir / "linked", true)) {
    spellings.push_back(dir / "linked/a.lock");
  }
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    auto again = env.LockFile(spelling, "y");
    EXPECT_TRUE(again.err.Is(platform::ErrLocked())) << again.err.Text();
  }
  // Another file of the same name, elsewhere, is a lock of its own.
  auto elsewhere = env.LockFile(dir / "other/a.lock", "y");
  EXPECT_FALSE(elsewhere.err) << elsewhere.err.Text();
}

// --- The package's lock.

TEST(PackageLock, RefusesASecondHolderWithTheText) {
  testutil::TempDir dir;
  platform::Env& env = platform::Env::Default();
  testutil::MakeDirs(dir / "pkg");

  auto first = LockPackage(env, dir / "pkg", usecase::lock::kHolderWindow);
  ASSERT_FALSE(first.err) << first.err.Text();
  EXPECT_EQ(LockFilePath(dir / "pkg"), dir / "pkg/.kv-workspace/sync.lock");
  EXPECT_EQ(testutil::ReadFile(dir / "pkg/.kv-workspace/sync.lock"),
            std::to_string(OwnId()) + " kv-workspace window\n");
  // A directory the tool made is one git leaves alone.
  EXPECT_EQ(testutil::ReadFile(dir / "pkg/.kv-workspace/.gitignore"), "*\n");

  auto second = LockPackage(env, dir / "pkg", usecase::lock::kHolderCheck);
  ASSERT_TRUE(second.err);
  EXPECT_EQ(second.err.Text(), std::string(kHeld) + " (PID " + std::to_string(OwnId()) + ")");
  EXPECT_TRUE(second.err.Is(platform::ErrLocked()));

  first.value.reset();
  auto third = LockPackage(env, dir / "pkg", usecase::lock::kHolderCheck);
  EXPECT_FALSE(third.err) << third.err.Text();
}

TEST(PackageLock, TwoPackagesOrTwoCopiesNeverBlockEachOther) {
  testutil::TempDir dir;
  platform::Env& env = platform::Env::Default();
  testutil::MakeDirs(dir / "one");
  testutil::MakeDirs(dir / "two");
  auto one = LockPackage(env, dir / "one", "a");
  ASSERT_FALSE(one.err) << one.err.Text();
  auto two = LockPackage(env, dir / "two", "b");
  EXPECT_FALSE(two.err) << two.err.Text();

  // A copy of a package made while it was held, lock file and all.
  testutil::MakeDirs(dir / "copy/.kv-workspace");
  testutil::CopyRegularFile(dir / "one/.kv-workspace/sync.lock",
                            dir / "copy/.kv-workspace/sync.lock");
  auto copy = LockPackage(env, dir / "copy", "c");
  EXPECT_FALSE(copy.err) << copy.err.Text();
}

TEST(PackageLock, TheSamePackageByAnotherSpellingIsHeld) {
  testutil::TempDir dir;
  platform::Env& env = platform::Env::Default();
  testutil::MakeDirs(dir / "pkg");
  testutil::MakeDirs(dir / "sub");
  auto held = LockPackage(env, dir / "pkg", "a");
  ASSERT_FALSE(held.err) << held.err.Text();
  std::vector<std::string> spellings = {Sep(Sep(dir / "sub", ".."), "pkg")};
  if (testutil::MakeSymlink(dir / "pkg", dir / "linked", true)) {
    spellings.push_back(dir / "linked");
    spellings.push_back(Sep(Sep(dir / "linked", ".."), "pkg"));
  }
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    auto again = LockPackage(env, spelling, "b");
    EXPECT_TRUE(again.err.Is(platform::ErrLocked())) << again.err.Text();
  }
}

TEST(PackageLock, SettingsDirectoryThatCannotBeMadeIsItsOwnError) {
  testutil::TempDir dir;
  testutil::MakeDirs(dir / "pkg");
  testutil::FaultyFileSystem env;
  env.MakeReadOnly(dir.path());
  auto lock = LockPackage(env, dir / "pkg", "a");
  ASSERT_TRUE(lock.err);
  EXPECT_FALSE(lock.err.Is(platform::ErrLocked()));
  EXPECT_NE(lock.err.Text().find("read-only file system"), std::string::npos) << lock.err.Text();
  EXPECT_FALSE(testutil::Exists(dir / "pkg/.kv-workspace"));
}

// --- Real processes on one package.

// A lock holder running on a thread of the test's own; ended (its whole
// tree) when the test is done with it, whatever the test's outcome.
class HolderProcess {
 public:
  explicit HolderProcess(std::vector<std::string> args)
      : control_(std::make_shared<platform::ProcessControl>()) {
    thread_ = std::thread([this, args = std::move(args)] {
      platform::ProcessSpec spec;
      spec.program = kHolder;
      spec.args = args;
      spec.control = control_;
      spec.onOutput = [this](std::string_view bytes) {
        std::lock_guard lock(mu_);
        output_ += bytes;
      };
      platform::ProcessOutcome outcome = platform::Env::Default().Run(spec);
      std::lock_guard lock(mu_);
      outcome_ = std::move(outcome);
    });
  }
  ~HolderProcess() {
    control_->Kill();
    thread_.join();
  }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  std::string output() {
    std::lock_guard lock(mu_);
    return output_;
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return outcome_.has_value();
  }
  // The process id it printed once it held the lock; nothing when it has not
  // said so within the limit (its output says why).
  std::optional<unsigned long> WaitLocked() {
    std::optional<unsigned long> pid;
    testutil::PollUntil([&] {
      const std::string out = output();
      const std::size_t at = out.find("locked ");
      const std::size_t end = out.find('\n', at);
      if (at == std::string::npos || end == std::string::npos) return ended();
      pid = std::stoul(out.substr(at + 7, end - at - 7));
      return true;
    });
    return pid;
  }
  // Ends its whole tree (SIGKILL, or its job terminated) and waits for Run to
  // have reaped it.
  bool KillAndWait() {
    control_->Kill();
    return testutil::PollUntil([&] { return ended(); });
  }

 private:
  std::shared_ptr<platform::ProcessControl> control_;
  std::mutex mu_;
  std::string output_;
  std::optional<platform::ProcessOutcome> outcome_;
  std::thread thread_;
};

// A second process on the package, run to its end.
platform::ProcessOutcome SecondHolder(const std::string& pkg, const std::string& holder) {
  platform::ProcessSpec spec;
  spec.program = kHolder;
  spec.args = {pkg, holder};
  spec.timeout = std::chrono::seconds(60);
  return platform::Env::Default().Run(spec);
}

TEST(PackageLockProcesses, SecondProcessIsRefusedWithTheFirstsId) {
  testutil::TempDir dir;
  testutil::MakeDirs(dir / "pkg");
  testutil::MakeDirs(dir / "other");
  HolderProcess first({dir / "pkg", "kv-workspace window"});
  const auto pid = first.WaitLocked();
  ASSERT_TRUE(pid) << first.output();
  EXPECT_EQ(testutil::ReadFile(LockFilePath(dir / "pkg")),
            std::to_string(*pid) + " kv-workspace window\n");

  const platform::ProcessOutcome second = SecondHolder(dir / "pkg", "kv-workspace check");
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_EQ(second.output, "held: " + std::string(kHeld) + " (PID " + std::to_string(*pid) + ")\n");

  // Another package is free meanwhile, and so is this one to no process
  // while the first lives: the test's own process is refused too.
  HolderProcess elsewhere({dir / "other", "kv-workspace check"});
  EXPECT_TRUE(elsewhere.WaitLocked()) << elsewhere.output();
  auto own = LockPackage(platform::Env::Default(), dir / "pkg", "kv-workspace check");
  EXPECT_TRUE(own.err.Is(platform::ErrLocked())) << own.err.Text();
}

TEST(PackageLockProcesses, HolderKilledOutrightLeavesNoLock) {
  testutil::TempDir dir;
  testutil::MakeDirs(dir / "pkg");
  HolderProcess first({dir / "pkg", "kv-workspace window"});
  ASSERT_TRUE(first.WaitLocked()) << first.output();
  ASSERT_TRUE(first.KillAndWait()) << "the holder did not end";

  // What the killed holder wrote is still there, but the lock went with it.
  HolderProcess next({dir / "pkg", "kv-workspace check"});
  const auto pid = next.WaitLocked();
  ASSERT_TRUE(pid) << next.output();
  EXPECT_EQ(testutil::ReadFile(LockFilePath(dir / "pkg")),
            std::to_string(*pid) + " kv-workspace check\n");
}

#ifdef __linux__
// The process `pid` has ended: gone, or a zombie its new parent has yet to
// reap.
bool Gone(unsigned long pid) {
  const auto stat = testutil::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

TEST(PackageLockProcesses, ChildOfAKilledHolderDiesWithIt) {
  testutil::TempDir dir;
  testutil::MakeDirs(dir / "pkg");
  const std::string pidFile = dir / "child.pid";
  HolderProcess first(
      {dir / "pkg", "kv-workspace window", KV_TEST_CHILD, "pidfile", pidFile, "sleep", "120000"});
  ASSERT_TRUE(first.WaitLocked()) << first.output();
  std::optional<unsigned long> child;
  ASSERT_TRUE(testutil::PollUntil([&] {
    const auto text = testutil::ReadFile(pidFile);
    if (!text || text->empty() || text->back() != '\n') return false;
    child = std::stoul(*text);
    return true;
  })) << first.output();
  // Should the child outlive the test, it is ended all the same.
  struct Reap {
    unsigned long pid;
    ~Reap() {
      if (!Gone(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
    }
  } reap{*child};
  ASSERT_FALSE(Gone(*child));

  // The holder's own group is killed; the child leads a group of its own, so
  // only its binding to its parent can end it.
  ASSERT_TRUE(first.KillAndWait());
  EXPECT_TRUE(testutil::PollUntil([&] { return Gone(*child); }))
      << "the child of a killed holder is still running";

  HolderProcess next({dir / "pkg", "kv-workspace check"});
  EXPECT_TRUE(next.WaitLocked()) << next.output();
}
#endif

}  // namespace
