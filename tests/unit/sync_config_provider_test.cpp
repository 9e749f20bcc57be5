#include "config/sync_config_provider.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "config/settings_file.h"
#include "config/stored_password.h"
#include "platform/paths.h"
#include "test_doubles.h"
#include "test_util.h"

namespace {

using config::SyncConfigProvider;
using config::SyncConfiguration;
using testutil::TempDir;

using TestPaths = testutil::UserDirPaths;
using testutil::MemoryCredentials;

// `path` as the settings file writes it: backslashes (Windows' separators)
// escaped.
std::string JsonPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class SyncConfigProviderTest : public ::testing::Test {
 protected:
  SyncConfigProviderTest() : paths_(userDir_.path()), creds_(paths_) { testutil::MakeDirs(work()); }

  std::string work() const { return root_ / "work"; }
  // The password store uses this full path as a key too, so the tests build it in one place.
  std::string packageFile(const std::string& dir) const {
    return platform::JoinPath({dir, ".kv-workspace", "kv-workspace.conf"});
  }
  std::string userFile() const { return userDir_ / "kv-workspace.conf"; }

  SyncConfigProvider::Options options() { return {work(), "dsn-default", "pw-default", &creds_}; }

  TempDir root_;
  // Must stay declared before paths_, because members are initialised in declaration order and
  // paths_ takes this directory's path.
  TempDir userDir_;
  TestPaths paths_;
  MemoryCredentials creds_;
};

TEST_F(SyncConfigProviderTest, DefaultsWhileNothingIsStored) {
  SyncConfigProvider p(options());
  // With no file found, the path defaults to the work directory itself, and Initialized stays
  // false although Get returns usable values.
  const SyncConfiguration want{"dsn-default", "redis-master-1", "pw-default", work(),
                               "config-tolmarek-factory"};
  EXPECT_EQ(p.Get(), want);
  EXPECT_FALSE(p.Initialized());

  // Defaults are not cached: a file that appears later is picked up.
  testutil::MakeDirs(work() + "/.kv-workspace");
  testutil::WriteFile(packageFile(work()), R"({"envName":"later"})");
  EXPECT_EQ(p.Get().EnvName, "later");
  EXPECT_TRUE(p.Initialized());

  // Once found, the cache is served and the disk is not read again.
  testutil::WriteFile(packageFile(work()), R"({"envName":"changed"})");
  EXPECT_EQ(p.Get().EnvName, "later");
}

TEST_F(SyncConfigProviderTest, FileContentsDecideTheSettings) {
  struct Case {
    const char* name;
    std::string text;
    SyncConfiguration want;
  };
  // A file that was found replaces the defaults entirely: missing or unusable fields become empty,
  // not "dsn-default" or "pw-default". Even an empty file counts, giving five empty fields with
  // Initialized true.
  const Case cases[] = {
      {"empty file counts as found", "", {}},
      {"wrong type empties one field", R"({"path": 5, "envName": "dev"})", {"", "", "", "", "dev"}},
      {"capitalised key", R"({"REDISDSN":"a:1"})", {"a:1", "", "", "", ""}},
      {"password in the file is used",
       R"({"redisPassword":"in-file"})",
       {"", "", "in-file", "", ""}},
  };
  for (const Case& c : cases) {
    // A fresh directory per row keeps the previous row's file from being found. It shadows the
    // fixture's work(), so opts.workDir has to be redirected to it as well.
    TempDir work;
    testutil::MakeDirs(work / ".kv-workspace");
    testutil::WriteFile(packageFile(work.path()), c.text);
    auto opts = options();
    opts.workDir = work.path();
    SyncConfigProvider p(opts);
    EXPECT_EQ(p.Get(), c.want) << c.name;
    EXPECT_TRUE(p.Initialized()) << c.name;
  }
}

TEST_F(SyncConfigProviderTest, PackageCopyWinsOverTheUserCopy) {
  // Both copies exist and disagree, each with its own password in the store.
  testutil::MakeDirs(work() + "/.kv-workspace");
  testutil::WriteFile(
      packageFile(work()),
      R"({"redisDsn":"pkg:26379","path":"/from/package","envName":"from-package"})");
  testutil::WriteFile(userFile(),
                      R"({"redisDsn":"user:26379","path":"/from/user","envName":"from-user"})");
  ASSERT_FALSE(creds_.StoreSecret(packageFile(work()),
                                  config::EncodeStoredPassword({"pkg:26379", "", "pw-package"})));
  ASSERT_FALSE(
      creds_.StoreSecret(userFile(), config::EncodeStoredPassword({"user:26379", "", "pw-user"})));
  SyncConfigProvider p(options());
  EXPECT_EQ(p.Get(),
            (SyncConfiguration{"pkg:26379", "", "pw-package", "/from/package", "from-package"}));
  EXPECT_TRUE(p.Initialized());
}

// The settings file may be changed by a commit to the package's repository:
// the stored password is handed out only while the file names the server it
// was entered for.
TEST_F(SyncConfigProviderTest, StoredPasswordOnlyForItsOwnServer) {
  struct Case {
    const char* name;
    std::string fileDsn, fileMaster;
    std::optional<std::string> storedRaw;  // the store's text, when not what Set wrote
    std::string wantPassword;
    bool withheld;
  };
  const Case cases[] = {
      {"same server", "h:26379", "m", std::nullopt, "pw", false},
      {"DSN changed", "evil:26379", "m", std::nullopt, "", true},
      {"master changed", "h:26379", "evil-master", std::nullopt, "", true},
      {"DSN letter case changed", "H:26379", "m", std::nullopt, "", true},
      {"bound to no server (an earlier version's entry)", "h:26379", "m", "pw", "", true},
      {"nothing stored", "h:26379", "m", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    SyncConfigProvider::Options opts = options();
    opts.workDir = work.path();
    {
      SyncConfigProvider first(opts);
      ASSERT_FALSE(first.Set({"h:26379", "m", "pw", work.path(), "dev"}));
      EXPECT_FALSE(first.PasswordWithheld());
    }
    const std::string file = packageFile(work.path());
    if (c.storedRaw) {
      ASSERT_FALSE(creds_.StoreSecret(file, *c.storedRaw));
    }
    // The file as a commit left it: only the server's fields differ.
    testutil::WriteFile(file, config::EncodeSettingsFile(
                                  {c.fileDsn, c.fileMaster, "", work.path(), "dev"}));

    SyncConfigProvider next(opts);
    EXPECT_EQ(next.Get(),
              (SyncConfiguration{c.fileDsn, c.fileMaster, c.wantPassword, work.path(), "dev"}));
    EXPECT_EQ(next.PasswordWithheld(), c.withheld);
    // Entered again for the new server, it is kept for that one.
    ASSERT_FALSE(next.Set({c.fileDsn, c.fileMaster, "pw2", work.path(), "dev"}));
    EXPECT_FALSE(next.PasswordWithheld());
    EXPECT_EQ(SyncConfigProvider(opts).Get().RedisPassword, "pw2");
  }
}

// The password that output is masked with, read without touching the disk:
// the default while nothing was found, then what was loaded or saved.
TEST_F(SyncConfigProviderTest, CurrentPasswordFollowsWhatIsInEffect) {
  {
    SyncConfigProvider p(options());
    EXPECT_EQ(p.CurrentPassword(), "pw-default");
    ASSERT_FALSE(p.Set({"h:26379", "m", "saved-pw", work(), "dev"}));
    EXPECT_EQ(p.CurrentPassword(), "saved-pw");
  }
  SyncConfigProvider next(options());
  EXPECT_EQ(next.CurrentPassword(), "pw-default") << "nothing loaded yet";
  EXPECT_EQ(next.Get().RedisPassword, "saved-pw");
  EXPECT_EQ(next.CurrentPassword(), "saved-pw");
}

TEST_F(SyncConfigProviderTest, UnreadablePackageCopyFallsBackToUserCopy) {
  // A directory where the file should be cannot be read: the user's copy wins.
  testutil::MakeDirs(packageFile(work()));
  testutil::WriteFile(userFile(), R"({"envName":"from-user-copy"})");
  SyncConfigProvider p(options());
  EXPECT_EQ(p.Get().EnvName, "from-user-copy");
  EXPECT_TRUE(p.Initialized());
}

TEST_F(SyncConfigProviderTest, UserCopyIsNotReadThroughALink) {
  TempDir elsewhere;
  testutil::WriteFile(elsewhere / "planted.conf", R"({"envName":"planted"})");
  if (!testutil::MakeSymlink(elsewhere / "planted.conf", userFile())) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  SyncConfigProvider p(options());
  EXPECT_EQ(p.Get().EnvName, "config-tolmarek-factory");
  // A link in place of the user's copy is treated as if no file were there, so the defaults apply
  // and nothing counts as loaded.
  EXPECT_FALSE(p.Initialized());
}

TEST_F(SyncConfigProviderTest, SetWritesTrimmedSettingsWithoutPassword) {
  SyncConfigProvider p(options());
  TempDir pkg;
  const SyncConfiguration input{" \u3000h:26379\t", "\u00a0m\n", " secret pw ",
                                " " + pkg.path() + " ", "a<b>\u2029"};
  EXPECT_FALSE(p.Set(input));
  const SyncConfiguration trimmed{"h:26379", "m", "secret pw", pkg.path(), "a<b>"};
  EXPECT_EQ(p.Get(), trimmed);
  EXPECT_TRUE(p.Initialized());

  const std::string want =
      "{\n \"redisDsn\": \"h:26379\",\n \"redisMaster\": \"m\",\n \"redisPassword\": \"\",\n"
      " \"path\": \"" +
      JsonPath(pkg.path()) + "\",\n \"envName\": \"a\\u003cb\\u003e\"\n}";
  EXPECT_EQ(testutil::ReadFile(packageFile(pkg.path())), want);
  // Another directory than workDir: the user's copy holds the same bytes.
  EXPECT_EQ(testutil::ReadFile(userFile()), want);

#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(packageFile(pkg.path()).c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
#endif

  // The password sits in the store under both files' paths, bound to the
  // server it was entered for, and nowhere on disk.
  const auto secrets = creds_.secrets();
  const std::string stored = config::EncodeStoredPassword({"h:26379", "m", "secret pw"});
  EXPECT_EQ(secrets.at(packageFile(pkg.path())), stored);
  EXPECT_EQ(secrets.at(userFile()), stored);
  for (const std::string& f : testutil::ListFiles(pkg.path())) {
    EXPECT_EQ(testutil::ReadFile(f)->find("secret pw"), std::string::npos) << f;
  }
}

TEST_F(SyncConfigProviderTest, UserCopyOnlyWhenPathDiffersFromWorkDir) {
  struct Case {
    const char* name;
    std::string path;
    bool userCopy;
  };
  const Case cases[] = {
      {"same path, spaces trimmed", "  " + work() + "  ", false},
      {"trailing separator differs", work() + "/", true},
      {"relative path", "sub", true},
  };
  for (const Case& c : cases) {
    TempDir userDir;
    TestPaths paths(userDir.path());
    MemoryCredentials creds(paths);
    auto opts = options();
    opts.env = &creds;
    SyncConfigProvider p(opts);
    p.Set({"d", "m", "", c.path, "e"});
    EXPECT_EQ(testutil::Exists(userDir / "kv-workspace.conf"), c.userCopy) << c.name;
  }
  EXPECT_TRUE(testutil::Exists(packageFile(work())));
  EXPECT_TRUE(testutil::Exists(packageFile(work() + "/sub")));
}

// The settings directory sits inside the package's repository: a directory
// the store creates is marked for git to leave alone, one that was there
// already (with the user's own rules, or none) is left as it is.
TEST_F(SyncConfigProviderTest, NewSettingsDirectoryIsIgnoredByGit) {
  struct Case {
    const char* name;
    bool dirExists;
    std::optional<std::string> ownIgnore;  // a .gitignore already there
    std::optional<std::string> want;       // the .gitignore after saving
  };
  const Case cases[] = {
      {"created by the store", false, std::nullopt, "*\n"},
      {"there before, without rules", true, std::nullopt, std::nullopt},
      {"there before, with the user's rules", true, "*.log\n", "*.log\n"},
  };
  for (const Case& c : cases) {
    TempDir pkg;
    const std::string dir = pkg / ".kv-workspace";
    if (c.dirExists) testutil::MakeDirs(dir);
    if (c.ownIgnore) testutil::WriteFile(dir + "/.gitignore", *c.ownIgnore);
    SyncConfigProvider p(options());
    p.Set({"d", "m", "", pkg.path(), "e"});
    EXPECT_TRUE(testutil::Exists(packageFile(pkg.path()))) << c.name;
    EXPECT_EQ(testutil::ReadFile(dir + "/.gitignore"), c.want) << c.name;
  }
}

TEST_F(SyncConfigProviderTest, EmptyPathWritesUnderWorkDir) {
  SyncConfigProvider p(options());
  // Blanks trim to an empty path. The package copy then falls back to the work directory, but the
  // empty string is not equal to that directory, so the user's copy is written too. The path
  // itself stays empty in the settings.
  p.Set({"d", "m", "pw", "   ", "e"});
  EXPECT_TRUE(testutil::Exists(packageFile(work())));
  EXPECT_TRUE(testutil::Exists(userFile()));
  EXPECT_EQ(p.Get().Path, "");
}

TEST_F(SyncConfigProviderTest, NextProcessFindsSavedSettings) {
  TempDir pkg;
  {
    // The inner scope ends this provider, so the next one has to rely on the files and the store.
    SyncConfigProvider first(options());
    first.Set({"d", "m", "pw-1", pkg.path(), "e"});
  }
  // Settings for another package come back through the user's copy, the
  // password through the store.
  SyncConfigProvider second(options());
  EXPECT_EQ(second.Get(), (SyncConfiguration{"d", "m", "pw-1", pkg.path(), "e"}));

  // A password kept in an old file is used, and the next save moves it to the store.
  testutil::WriteFile(userFile(), R"({"redisPassword":"legacy","path":"/p"})");
  SyncConfigProvider third(options());
  // The store still holds "pw-1" for this file from the first save, so this also shows that a
  // password in the file takes precedence.
  EXPECT_EQ(third.Get().RedisPassword, "legacy");
  // The path is "/p", which differs from the work directory, so the save rewrites the user's copy
  // with an empty password field.
  third.Set(third.Get());
  EXPECT_EQ(testutil::ReadFile(userFile())->find("legacy"), std::string::npos);
  SyncConfigProvider fourth(options());
  EXPECT_EQ(fourth.Get().RedisPassword, "legacy");
}

TEST_F(SyncConfigProviderTest, FailuresKeepTheNewSettings) {
  TempDir ro;
#ifdef _WIN32
  // A read-only directory takes new files on Windows.
  testutil::WriteFile(ro / "pkg", "a file where a directory should be");
#else
  // Without write permission on the parent, the package directory "pkg" cannot be created.
  ASSERT_EQ(chmod(ro.path().c_str(), 0500), 0);
  if (access((ro / "probe").c_str(), W_OK) == 0 || geteuid() == 0) {
    // root ignores permissions: make the directory unusable another way.
    testutil::WriteFile(ro / "pkg", "a file where a directory should be");
  }
#endif
  const std::string pkg = ro / "pkg";
  paths_.fail = true;
  creds_.failStore = true;
  SyncConfigProvider p(options());
  // The package copy cannot be written and both doubles are set to fail. Only the lost password is
  // returned as an error, yet the new settings are served from the cache for the rest of the run.
  const common::Error err = p.Set({"d", "m", "pw", pkg, "e"});
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Text(), "cannot store the password: store is locked");
  EXPECT_EQ(p.Get(), (SyncConfiguration{"d", "m", "pw", pkg, "e"}));
  EXPECT_TRUE(p.Initialized());
  EXPECT_FALSE(testutil::Exists(packageFile(pkg)));

  // An empty password that cannot be cleared is no loss worth reporting.
  EXPECT_FALSE(p.Set({"d", "m", "", pkg, "e"}));
}

TEST_F(SyncConfigProviderTest, UnreadableStoreGivesEmptyPassword) {
  testutil::MakeDirs(work() + "/.kv-workspace");
  testutil::WriteFile(packageFile(work()), R"({"envName":"e"})");
  creds_.failLookup = true;
  SyncConfigProvider p(options());
  // A failed lookup gives an empty password, not "pw-default", because a settings file was found.
  EXPECT_EQ(p.Get(), (SyncConfiguration{"", "", "", "", "e"}));
}

TEST_F(SyncConfigProviderTest, SaveReplacesTheFileWhole) {
  // A save over an existing file leaves no temporary file behind and keeps the
  // old file intact when the new one cannot be written.
  SyncConfigProvider p(options());
  p.Set({"d", "m", "", work(), "first"});
  const auto before = testutil::ReadFile(packageFile(work()));
  p.Set({"d", "m", "", work(), "second"});
  EXPECT_NE(testutil::ReadFile(packageFile(work())), before);
  // The settings file and the .gitignore of the new directory.
  EXPECT_EQ(testutil::ListFiles(work() + "/.kv-workspace").size(), 2u);

#ifndef _WIN32
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((work() + "/.kv-workspace").c_str(), 0500), 0);
    p.Set({"d", "m", "", work(), "third"});
    EXPECT_NE(testutil::ReadFile(packageFile(work()))->find("second"), std::string::npos);
  }
#endif
}

TEST_F(SyncConfigProviderTest, SetRacingGetIsNeverLost) {
  // A Get that loads from disk while a Set completes must not overwrite it.
  testutil::MakeDirs(work() + "/.kv-workspace");
  testutil::WriteFile(packageFile(work()), R"({"envName":"on-disk"})");
  for (int i = 0; i < 200; ++i) {
    SyncConfigProvider p(options());
    // Both threads spin on this flag so that Get and Set start as close together as possible.
    std::atomic<bool> go{false};
    std::thread reader([&] {
      while (!go) {
      }
      p.Get();
    });
    std::thread writer([&] {
      while (!go) {
      }
      p.Set({"d", "m", "", work(), "saved"});
    });
    go = true;
    reader.join();
    writer.join();
    // Whichever thread ran first, the saved value must be the one served, so a Get that finishes
    // late may not put back what it had loaded.
    ASSERT_EQ(p.Get().EnvName, "saved") << "iteration " << i;
  }
}

TEST_F(SyncConfigProviderTest, SetTrimsUnicodeWhiteSpace) {
  const SyncConfiguration in{"\t\n\v\f\r x \u0085",
                             "\u00a0\u1680\u2000\u200ay\u2028\u2029\u202f\u205f\u3000",
                             "\u200bz\u200b", " \xff ", ""};
  const SyncConfiguration want{"x", "y", "\u200bz\u200b", "\xff", ""};
  SyncConfigProvider p(options());
  p.Set(in);
  EXPECT_EQ(p.Get(), want);
}

// The store keeps the password byte for byte, whatever it holds, beside the
// server it was entered for.
TEST(StoredPassword, KeepsThePasswordByteForByte) {
  static constexpr char kOddBytes[] = "bad \xff utf-8 \xed\xa0\x80 and nul \0 end";
  const config::StoredPassword cases[] = {
      {"h:26379", "m", "plain"},
      {"h:26379,\"q\"", "m\nx", "line\nfeed and \"quotes\" {}"},
      {"h:26379", "m", std::string(kOddBytes, sizeof kOddBytes - 1)},
      {"", "", ""},
  };
  for (const config::StoredPassword& p : cases) {
    config::StoredPassword got;
    ASSERT_TRUE(config::DecodeStoredPassword(config::EncodeStoredPassword(p), &got)) << p.RedisDsn;
    EXPECT_EQ(got, p);
  }
  config::StoredPassword ignored;
  EXPECT_FALSE(config::DecodeStoredPassword("plain password", &ignored));
}

}  // namespace
