// The Credential Manager, the user's directories, files through UTF-16 paths
// and the parent process's name on Windows.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "config/sync_config_provider.h"
#include "config/stored_password.h"
#include "platform/credentials.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "test_doubles.h"
#include "test_util.h"
#include "win_util.h"

namespace {

using platform::Credentials;
using wintest::EnvGuard;

// Runs against the user's own credential store, where entries outlive the process. The keys lie in
// a fresh temporary directory, and both entries are cleared by the end.
TEST(WinCredentials, StoreReadOverwriteAndClear) {
  testutil::TempDir dir;
  Credentials& store = Credentials::Default();
  const std::string key = dir / ".kv-workspace/kv-workspace.conf";
  const std::string other = dir / "other/.kv-workspace/kv-workspace.conf";
  std::string upper = key;
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // A password never stored reads as empty without an error, the same as a cleared one further
  // down.
  EXPECT_EQ(store.Lookup(key).value, "");
  EXPECT_FALSE(store.Lookup(key).err);
  // Store returns an error object that is true on failure, so ASSERT_FALSE means that storing
  // worked.
  ASSERT_FALSE(store.Store(key, "пароль \"1\" <&>"));
  ASSERT_FALSE(store.Store(other, "second"));
  // Windows compares target names, like paths, ignoring letter case.
  EXPECT_EQ(store.Lookup(upper).value, "пароль \"1\" <&>");
  // The same file typed with "/" or with a trailing separator.
  std::string slashed = key;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  EXPECT_EQ(store.Lookup(slashed).value, "пароль \"1\" <&>");
  EXPECT_EQ(store.Lookup(key + "\\").value, "пароль \"1\" <&>");

  // Written under the upper-case key and read under the first one: this must replace the one
  // entry, not add a second beside it.
  ASSERT_FALSE(store.Store(upper, "replaced"));
  EXPECT_EQ(store.Lookup(key).value, "replaced");
  // Storing an empty password is how an entry is cleared.
  ASSERT_FALSE(store.Store(key, ""));
  const auto cleared = store.Lookup(key);
  EXPECT_FALSE(cleared.err);
  EXPECT_EQ(cleared.value, "");
  EXPECT_FALSE(store.Store(key, "")) << "clearing twice is no error";
  // Clearing one key must leave the others alone.
  EXPECT_EQ(store.Lookup(other).value, "second");
  ASSERT_FALSE(store.Store(other, ""));
}

TEST(WinCredentials, RefusesPasswordsWindowsCannotKeep) {
  testutil::TempDir dir;
  Credentials& store = Credentials::Default();
  const std::string key = dir / "kv-workspace.conf";
  // Windows keeps at most 2560 bytes (Wine more, so the limit is ours).
  const std::string longest(2560, 'p');
  // Exactly at the limit, so still accepted; one byte more, 2561, is refused below.
  ASSERT_FALSE(store.Store(key, longest));
  EXPECT_EQ(store.Lookup(key).value, longest);
  const common::Error err = store.Store(key, longest + "x");
  EXPECT_EQ(err.Text(), "cannot store the password: it is longer than 2560 bytes");
  // The refusal has to come before anything is overwritten.
  EXPECT_EQ(store.Lookup(key).value, longest) << "the old password stays";
  ASSERT_FALSE(store.Store(key, ""));
}

// The settings store on the Windows backends: the key is the settings file's
// path however the user typed the package path.
TEST(WinSettingsStore, PasswordKeyIgnoresSeparatorsAndTrailingSeparator) {
  testutil::TempDir work, user, pkg;
  testutil::UserDirPaths paths(user.path());
  const config::SyncConfigProvider::Options options{work.path(), "", "", &paths};
  // The package path in its least regular form: only "/" as separator, and one at the end.
  std::string typed = pkg.path() + "/";
  for (char& c : typed) c = c == '\\' ? '/' : c;
  {
    // The first provider is gone at the end of this block, so the second one below can get the
    // password only from what was stored.
    config::SyncConfigProvider p(options);
    EXPECT_FALSE(p.Set({"h:26379", "m", "kv-secret-win", typed, "dev"}));
  }
  const std::string file = pkg / ".kv-workspace/kv-workspace.conf";
  EXPECT_TRUE(testutil::Exists(file));
  // The entry holds an encoding made from the first two settings and the password together, not
  // the bare password. It is looked up by the file's path with Windows separators, although the
  // path was typed with "/".
  EXPECT_EQ(Credentials::Default().Lookup(file).value,
            config::EncodeStoredPassword({"h:26379", "m", "kv-secret-win"}));
  // The next process started in the package reads the password back.
  auto next = options;
  // Only the working directory changes; the package path is not given again.
  next.workDir = pkg.path();
  config::SyncConfigProvider p(next);
  EXPECT_EQ(p.Get().RedisPassword, "kv-secret-win");
  // Only the key ignores the separators: the path itself comes back as it was typed.
  EXPECT_EQ(p.Get().Path, typed);
  // Both possible keys are cleared, the package's and the user's. Clearing one that holds nothing
  // is no error.
  Credentials::Default().Store(file, "");
  Credentials::Default().Store(user / "kv-workspace.conf", "");
}

TEST(WinPaths, TemporaryDirectoryFollowsTmpWithoutTrailingSeparator) {
  testutil::TempDir dir;
  const std::string cyrillic = dir / "Иван";
  testutil::MakeDirs(cyrillic);
  {
    // Both variables get the same directory, so the result does not depend on which is asked
    // first. The separator at the end must be gone from the result.
    EnvGuard tmp("TMP", cyrillic + "\\");
    EnvGuard temp("TEMP", cyrillic + "\\");
    auto [got, err] = platform::Paths::Default().UserTempDirectory();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(got, cyrillic);
  }
  // Outside the block the directory depends on the machine, so only its form and its existence can
  // be checked.
  auto [got, err] = platform::Paths::Default().UserTempDirectory();
  ASSERT_FALSE(err);
  EXPECT_TRUE(platform::IsAbsolutePath(got)) << got;
  EXPECT_FALSE(got.ends_with("\\")) << got;
  EXPECT_TRUE(testutil::Exists(got)) << got;
}

TEST(WinPaths, WorkingDirectoryIsUtf8) {
  testutil::TempDir dir;
  const std::string cyrillic = dir / "Иван";
  testutil::MakeDirs(cyrillic);
  const std::string old = testutil::CurrentDir();
  testutil::ChangeDir(cyrillic);
  auto [got, err] = platform::Paths::Default().WorkingDirectory();
  // Goes back before any assertion can leave the test: Windows does not remove a directory that is
  // a process's current one.
  testutil::ChangeDir(old);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(got, cyrillic);
}

TEST(WinFiles, CyrillicPathsAndMissingEntries) {
  testutil::TempDir dir;
  platform::Env& fs = platform::Env::Default();
  // Separators are mixed on purpose, "/" here and "\" in the file's path below.
  const std::string pkg = dir / "Иван/пакет";
  const std::string file = pkg + "\\.kv-workspace\\kv-workspace.conf";
  ASSERT_FALSE(fs.MakeDirs(pkg + "/.kv-workspace/", 0777));
  ASSERT_FALSE(fs.WriteFileAtomic(file, "first", 0644));
  // The second write goes over an existing file, which a plain rename on Windows would refuse.
  ASSERT_FALSE(fs.WriteFileAtomic(file, "второй", 0644));
  const common::Result<std::string> read = fs.ReadFile(file, false);
  EXPECT_FALSE(read.err) << read.err.Text();
  EXPECT_EQ(read.value, "второй");
  EXPECT_EQ(testutil::ListFiles(pkg).size(), 1u) << "no temporary file left";
  // Exists returns an error rather than a bool: no error means that the entry is there, and a
  // directory counts too.
  EXPECT_FALSE(fs.Exists(pkg));

  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {{dir / "missing", false},
                        {dir / "missing/deeper", false},
                        {file + "\\through-a-file", false},
                        {file, true}};
  for (const Case& c : cases) {
    const common::Error exists = fs.Exists(c.path);
    EXPECT_EQ(!exists, c.exists) << c.path << ": " << exists.Text();
    if (!c.exists) {
      // Windows has different error codes for a missing file and a missing directory on the way;
      // all three cases must come out as the same ErrNotExist.
      EXPECT_TRUE(exists.Is(platform::ErrNotExist())) << c.path << ": " << exists.Text();
      const common::Result<std::string> r = fs.ReadFile(c.path, true);
      EXPECT_TRUE(r.err.Is(platform::ErrNotExist())) << c.path << ": " << r.err.Text();
    }
  }
  EXPECT_EQ(fs.ReadFile(pkg, true).err.Text(), "read " + pkg + ": is a directory");
  // The message names the file that is in the way, not the directory asked for.
  EXPECT_EQ(fs.MakeDirs(file + "/sub", 0777).Text(), "mkdir " + file + ": not a directory");
}

// Three processes take part: this test starts a copy of kv_test_spawn, which starts KV_TEST_CHILD,
// whose output comes back through the handles that the copy passes on.
TEST(WinParentProcess, NamesTheParentsExecutable) {
  testutil::TempDir dir;
  for (const std::string& name : {std::string("Родитель.exe"), std::string("explorer.exe")}) {
    const std::string parent = dir / name;
    // A process is named after its executable file, so each parent name needs a copy of its own.
    ASSERT_TRUE(wintest::CopyExe(std::string(KV_FIXTURE_DIR) + "/kv_test_spawn.exe", parent));
    platform::ProcessSpec spec;
    spec.program = parent;
    // The copy runs its first argument as the program and hands it the rest.
    spec.args = {KV_TEST_CHILD, "parent"};
    const platform::ProcessOutcome got = platform::ProcessRunner::Default().Run(spec);
    EXPECT_FALSE(got.err) << got.err.Text();
    // The name comes back with its extension and, for the Cyrillic one, in UTF-8.
    EXPECT_EQ(got.output, name + "\n");
  }
}

}  // namespace
