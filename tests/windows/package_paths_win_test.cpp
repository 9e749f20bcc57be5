// Package paths typed the Windows ways ("C:pkg", "Z:pkg", "\pkg") land where
// the system puts them, in the settings store, its credential keys and the
// watcher alike.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "config/sync_config_provider.h"
#include "fswatch/watcher.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"
#include "test_doubles.h"
#include "test_util.h"

namespace {

// A fresh directory on drive Z: (Wine's view of /), removed at the end.
class ZDir {
 public:
  ZDir() {
    wchar_t name[MAX_PATH];
    // With 0 as its third argument, GetTempFileNameW picks an unused name and creates an empty
    // file there, which has to go before a directory can take that name.
    GetTempFileNameW(L"Z:\\tmp", L"kvz", 0, name);
    DeleteFileW(name);
    CreateDirectoryW(name, nullptr);
    path_ = platform::win32::Narrow(name);
  }
  ~ZDir() { testutil::RemoveAll(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(WinPackagePaths, SettingsGoWhereTheSystemPutsThePackage) {
  testutil::TempDir tmp;
  testutil::TempDir user;
  ZDir z;
  if (z.path().rfind("Z:\\", 0) != 0) GTEST_SKIP() << "no drive Z: here";
  const std::string work = tmp / "work";
  testutil::MakeDirs(work);
  // "C:pkg" and "pkg" are expected under work, which can only hold when work is on drive C:.
  ASSERT_EQ(work.rfind("C:\\", 0), 0u) << work;
  // Declared after tmp and z, so it is destroyed before either directory is removed.
  testutil::DriveDirs dirs(work, z.path());

  struct Case {
    std::string typed;
    std::string dir;  // where the package is
  };
  // The last case climbs out and back in: with z at Z:\tmp\kvz1.tmp it types "Z:..\kvz1.tmp\zpkg",
  // which must come out as Z:\tmp\kvz1.tmp\zpkg.
  const Case cases[] = {
      {"C:pkg", work + "\\pkg"},
      {"pkg", work + "\\pkg"},
      {"Z:pkg", z.path() + "\\pkg"},
      {"Z:..\\" + z.path().substr(z.path().rfind('\\') + 1) + "\\zpkg", z.path() + "\\zpkg"},
  };
  for (const Case& c : cases) {
    testutil::UserDirPaths paths(user.path());
    testutil::MemoryCredentials creds(paths);
    config::SyncConfigProvider provider({work, "dsn", "", &creds});
    config::SyncConfiguration conf{"dsn", "master", "secret", c.typed, "env"};
    EXPECT_FALSE(provider.Set(conf)) << c.typed;
    const std::string file = c.dir + "\\.kv-workspace\\kv-workspace.conf";
    EXPECT_TRUE(testutil::Exists(file)) << c.typed << " -> " << file;
    // The secret is looked up by the full path of the settings file; one stored under the text as
    // typed would count 0.
    EXPECT_EQ(creds.secrets().count(file), 1u) << c.typed;
  }
}

TEST(WinPackagePaths, WatcherTakesDrivePathsAsTheSystemDoes) {
  testutil::TempDir tmp;
  ZDir z;
  if (z.path().rfind("Z:\\", 0) != 0) GTEST_SKIP() << "no drive Z: here";
  testutil::MakeDirs(tmp / "work/pkg");
  testutil::MakeDirs(z.path() + "\\zpkg");
  testutil::DriveDirs dirs(tmp / "work", z.path());
  // The two names differ on purpose of place: pkg is made only under work and zpkg only under z,
  // so resolving against the other drive's directory would name a missing one.
  for (const char* typed : {"C:pkg", "Z:zpkg"}) {
    fswatch::Watcher w(platform::Env::Default());
    const common::Error err = w.AddRecursive(typed);
    EXPECT_FALSE(err) << typed << ": " << err.Text();
  }
}

}  // namespace
