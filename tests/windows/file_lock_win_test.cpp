// The lock between processes on Windows: what the share modes and the locked
// byte let others do while it is held, and two processes on a package whose
// path has spaces and Cyrillic, through the Windows Env.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "test_util.h"
#include "usecase/lock/package_lock.h"
#include "win_util.h"

namespace {

using platform::win32::Handle;
using platform::win32::Widen;

const std::string kHolder = KV_FIXTURE_DIR "/kv_test_lock_holder.exe";

TEST(WinFileLock, LineReadableButFileNotRemovableWhileHeld) {
  testutil::TempDir dir;
  const std::string path = dir / "a.lock";
  auto held = platform::Env::Default().LockFile(path, "kv-workspace window");
  ASSERT_FALSE(held.err) << held.err.Text();

  // Another program reads the holder's line: the lock covers no byte of it.
  {
    Handle h(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h) << GetLastError();
    char buf[128];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(buf, n),
              std::to_string(GetCurrentProcessId()) + " kv-workspace window\n");
  }
  // Removed, its name would let a second holder lock a new file.
  EXPECT_FALSE(DeleteFileW(Widen(path).c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  held.value.reset();
  EXPECT_TRUE(DeleteFileW(Widen(path).c_str())) << GetLastError();
}

// The lock belongs to the file: the package through a junction is the same
// package.
TEST(WinFileLock, PackageThroughAJunctionIsHeld) {
  testutil::TempDir dir;
  testutil::MakeDirs(dir / "pkg");
  testutil::MakeDirs(dir / "junction");
  if (const DWORD err = wintest::MakeJunction(dir / "pkg", dir / "junction")) {
    GTEST_SKIP() << "the system makes no junction here: error " << err;
  }
  platform::Env& env = platform::Env::Default();
  auto held = usecase::lock::LockPackage(env, dir / "pkg", "kv-workspace window");
  ASSERT_FALSE(held.err) << held.err.Text();
  auto again = usecase::lock::LockPackage(env, dir / "junction", "kv-workspace check");
  EXPECT_TRUE(again.err.Is(platform::ErrLocked())) << again.err.Text();
}

TEST(WinFileLock, TwoProcessesOnAPackageWithSpacesAndCyrillic) {
  testutil::TempDir dir;
  const std::string pkg = dir / "Мой пакет";
  testutil::MakeDirs(pkg);

  auto control = std::make_shared<platform::ProcessControl>();
  bool firstEnded = false;
  std::string firstOut;
  std::mutex mu;
  std::thread first([&] {
    platform::ProcessSpec spec;
    spec.program = kHolder;
    spec.args = {pkg, "kv-workspace window"};
    spec.control = control;
    spec.onOutput = [&](std::string_view bytes) {
      std::lock_guard lock(mu);
      firstOut += bytes;
    };
    platform::Env::Default().Run(spec);
    std::lock_guard lock(mu);
    firstEnded = true;
  });
  struct End {
    std::shared_ptr<platform::ProcessControl> control;
    std::thread& thread;
    ~End() {
      control->Kill();
      thread.join();
    }
  } end{control, first};

  const auto out = [&] {
    std::lock_guard lock(mu);
    return firstOut;
  };
  ASSERT_TRUE(testutil::PollUntil([&] { return out().find('\n') != std::string::npos; },
                                  std::chrono::seconds(60)))
      << out();
  const std::string line = out().substr(0, out().find('\n'));
  ASSERT_EQ(line.rfind("locked ", 0), 0u) << out();
  const std::string pid = line.substr(7);

  platform::ProcessSpec second;
  second.program = kHolder;
  second.args = {pkg, "kv-workspace check"};
  second.timeout = std::chrono::seconds(120);
  const platform::ProcessOutcome refused = platform::Env::Default().Run(second);
  EXPECT_EQ(refused.exitCode, 3) << refused.output;
  EXPECT_EQ(refused.output,
            "held: Пакет уже синхронизирует другой процесс kv-workspace (PID " + pid + ")\n");

  // Its job ended, the first holder's lock goes with it.
  control->Kill();
  ASSERT_TRUE(testutil::PollUntil(
      [&] {
        std::lock_guard lock(mu);
        return firstEnded;
      },
      std::chrono::seconds(60)));
  auto after = usecase::lock::LockPackage(platform::Env::Default(), pkg, "kv-workspace check");
  EXPECT_FALSE(after.err) << after.err.Text();
}

}  // namespace
