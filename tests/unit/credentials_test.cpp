// The credential store against a real Secret Service. scripts/test runs the
// tests inside a private D-Bus session with an unlocked gnome-keyring and sets
// KV_TEST_REQUIRE_SECRET_SERVICE=1; run by hand without a session bus, these
// tests are skipped.
#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "config/stored_password.h"
#include "config/sync_config_provider.h"
#include "test_doubles.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Credentials, StoreLookupAndClear) {
  REQUIRE_SECRET_SERVICE();
  testutil::TempDir dir;
  platform::Credentials& store = platform::Credentials::Default();
  const std::string key = dir / ".kv-workspace/kv-workspace.conf";
  const std::string other = dir / "other/.kv-workspace/kv-workspace.conf";

  auto missing = store.Lookup(key);
  EXPECT_FALSE(missing.err) << missing.err.Text();
  EXPECT_EQ(missing.value, "");

  ASSERT_FALSE(store.Store(key, "пароль \"1\" <&>"));
  ASSERT_FALSE(store.Store(other, "second"));
  EXPECT_EQ(store.Lookup(key).value, "пароль \"1\" <&>");
  EXPECT_EQ(store.Lookup(other).value, "second");

  ASSERT_FALSE(store.Store(key, "replaced"));
  EXPECT_EQ(store.Lookup(key).value, "replaced");

  ASSERT_FALSE(store.Store(key, ""));
  auto cleared = store.Lookup(key);
  EXPECT_FALSE(cleared.err);
  EXPECT_EQ(cleared.value, "");
  EXPECT_EQ(store.Lookup(other).value, "second");
}

TEST(Credentials, SettingsPasswordLivesOnlyInTheStore) {
  REQUIRE_SECRET_SERVICE();
  testutil::TempDir work, pkg, user;
  testutil::UserDirPaths paths(user.path());
  const config::SyncConfigProvider::Options options{work.path(), "", "", &paths};
  const std::string password = "kv-secret-7f3a9c";
  {
    config::SyncConfigProvider p(options);
    EXPECT_FALSE(p.Set({"h:26379", "m", password, pkg.path(), "dev"}));
  }
  const std::string file = pkg / ".kv-workspace/kv-workspace.conf";
  const auto text = testutil::ReadFile(file);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(" \"redisPassword\": \"\",\n"), std::string::npos);
  for (const std::string& root : {work.path(), pkg.path(), user.path()}) {
    for (const std::string& f : testutil::ListFiles(root)) {
      EXPECT_EQ(testutil::ReadFile(f)->find(password), std::string::npos) << f;
    }
  }
  const std::string stored = config::EncodeStoredPassword({"h:26379", "m", password});
  EXPECT_EQ(platform::Credentials::Default().Lookup(file).value, stored);
  EXPECT_EQ(platform::Credentials::Default().Lookup(user / "kv-workspace.conf").value, stored);

  // The next process reads the password back from the store.
  config::SyncConfigProvider next(options);
  EXPECT_EQ(next.Get().RedisPassword, password);
}

// The Secret Service's failure modes; the Credential Manager is always there.
#ifndef _WIN32
TEST(Credentials, MissingServiceFailsFast) {
  const auto start = Clock::now();
  const auto r = testutil::RunProcess(
      {KV_CREDENTIALS_TOOL, "lookup", "/some/key"}, "",
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}, {"DISPLAY", ""}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot read the password"), std::string::npos) << r.err;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST(Credentials, SilentServiceTimesOut) {
  // A private bus on which the Secret Service's name is owned by a program
  // that never answers: every call gives up after its time limit.
  const auto start = Clock::now();
  const auto r =
      testutil::RunProcess({"/usr/bin/dbus-run-session", "--", KV_SILENT_SECRETS,
                            KV_CREDENTIALS_TOOL, "store", "/some/key", "secret", "1500"});
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot store the password: the credential store did not answer in time"),
            std::string::npos)
      << r.err;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}
#endif

}  // namespace
