// A pass runs the package's launcher with the run's settings in its
// environment. The launcher here is a shell script standing in for the real
// configurator (the end-to-end tests use the real one from the registry).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "test_util.h"
#include "usecase/sync/sync_usecase.h"

// The launchers here are shell scripts; the Windows counterparts (.cmd
// launchers through cmd.exe) are in tests/windows/.
#ifndef _WIN32
namespace {

using usecase::sync::SyncUseCase;

class SyncExecTest : public ::testing::Test {
 protected:
  void Launcher(const std::string& body) {
    testutil::MakeDirs(pkg_ / "node_modules/.bin");
    const std::string file = pkg_ / "node_modules/.bin/kv-configurator";
    testutil::WriteFile(file, "#!/bin/sh\n" + body);
    chmod(file.c_str(), 0755);
  }
  event::SyncEventParams Params() const {
    return {pkg_.path(), "dev-factory", "h1:26379,h2:26379", "mymaster", "pa ss=word"};
  }

  testutil::TempDir pkg_;
  SyncUseCase sync_{platform::Env::Default()};
};

TEST_F(SyncExecTest, HandsTheSettingsOverOnceEach) {
  // What the configurator saw goes to a file as well: the output shown is
  // masked where it holds the password.
  Launcher(
      "{\n"
      "for v in NODE_ENV REDIS_MODE REDIS_SENTINELS REDIS_SENTINEL_MASTER "
      "REDIS_SENTINEL_PASSWORD RESOURCES_PATH ENV_NAME node_env KEEP_ME; do\n"
      "  echo \"$v $(env | grep -c \"^$v=\") $(printenv $v)\"\n"
      "done\n"
      "echo \"args $# $1\"\n"
      "echo \"cwd $PWD\"\n"
      "} | tee \"$RESOURCES_PATH/seen\"\n");
  setenv("NODE_ENV", "development", 1);
  setenv("node_env", "lower", 1);
  setenv("KEEP_ME", "inherited", 1);
  setenv("REDIS_SENTINEL_PASSWORD", "parent-secret", 1);
  const auto r = sync_.Exec(Params());
  unsetenv("NODE_ENV");
  unsetenv("node_env");
  unsetenv("KEEP_ME");
  unsetenv("REDIS_SENTINEL_PASSWORD");
  ASSERT_FALSE(r.err) << r.err.Text();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const auto seen = [&](const std::string& password) {
    return "NODE_ENV 1 production\n"
           "REDIS_MODE 1 sentinel\n"
           "REDIS_SENTINELS 1 h1:26379,h2:26379\n"
           "REDIS_SENTINEL_MASTER 1 mymaster\n"
           "REDIS_SENTINEL_PASSWORD 1 " +
           password +
           "\n"
           "RESOURCES_PATH 1 " +
           pkg_.path() +
           "\n"
           "ENV_NAME 1 dev-factory\n"
           "node_env 1 lower\n"
           "KEEP_ME 1 inherited\n"
           "args 1 apply-lowcode\n"
           "cwd " +
           std::string(cwd) + "\n";
  };
  EXPECT_EQ(testutil::ReadFile(pkg_ / "seen"), seen("pa ss=word"));
  EXPECT_EQ(r.output, seen("********"));
}

TEST_F(SyncExecTest, EmptySettingsStillGiveEachEntry) {
  Launcher("env | grep -E '^(REDIS_SENTINELS|ENV_NAME|REDIS_SENTINEL_PASSWORD)=' | sort\n");
  auto params = Params();
  params.RedisDsn.clear();
  params.Env.clear();
  params.RedisPassword.clear();
  const auto r = sync_.Exec(params);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.output, "ENV_NAME=\nREDIS_SENTINELS=\nREDIS_SENTINEL_PASSWORD=\n");
}

TEST_F(SyncExecTest, OutputIsRewrittenAlsoOnFailure) {
  Launcher(
      "echo '{\"message\":\"Ошибка валидации "
      "ресурсов\",\"validationErrors\":[{\"level\":\"error\"}]}'\n"
      "echo 'Error: boom' >&2\n"
      "exit 2\n");
  const auto r = sync_.Exec(Params());
  EXPECT_EQ(r.err.Text(), "exit status 2");
  EXPECT_EQ(
      r.output,
      "Ошибка валидации ресурсов:\n {\n\t resourceType: ,\n\t resourcePath: ,\n\t path: ,\n\t "
      "message: ,\n\t level: error\n}\nError: boom\n");
}

// A configurator that prints its password, on either stream, raw or inside
// a JSON message (escaped there), shows none of it.
TEST_F(SyncExecTest, PrintedPasswordIsMasked) {
  Launcher(
      "echo \"plain $REDIS_SENTINEL_PASSWORD\"\n"
      "echo \"on stderr $REDIS_SENTINEL_PASSWORD\" >&2\n"
      "printf '%s\\n' '{\"message\":\"auth p\\u0061 ss=word failed\"}'\n"
      "exit 3\n");
  const auto r = sync_.Exec(Params());
  EXPECT_EQ(r.err.Text(), "exit status 3");
  EXPECT_EQ(r.output,
            "plain ********\n"
            "on stderr ********\n"
            "auth ******** failed\n");
}

// The findings come with the text, from the same decoding, and keep the
// password out as the text does, escaped or not.
TEST_F(SyncExecTest, FindingsComeWithTheTextMasked) {
  Launcher(
      "printf '%s\\n' '{\"message\":\"Ошибка валидации ресурсов\",\"validationErrors\":["
      "{\"resourceType\":\"form\",\"resourcePath\":\"src/a.json\",\"path\":\"$.x\","
      "\"message\":\"pa ss=word \\u0070a ss=word\",\"level\":\"error\"},null]}'\n"
      "exit 1\n");
  const auto r = sync_.Exec(Params());
  EXPECT_EQ(r.err.Text(), "exit status 1");
  ASSERT_TRUE(r.findings);
  const std::vector<usecase::sync::ValidationError> want{
      {"form", "src/a.json", "$.x", "******** ********", "error"}, {}};
  EXPECT_EQ(*r.findings, want);
  EXPECT_EQ(r.findingsLeftOut, 0u);
  EXPECT_NE(r.output.find("message: ******** ********,"), std::string::npos) << r.output;
}

TEST_F(SyncExecTest, MissingLauncher) {
  const auto r = sync_.Exec(Params());
  EXPECT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find(pkg_.path() + "/node_modules/.bin/kv-configurator"),
            std::string::npos)
      << r.err.Text();
  EXPECT_EQ(r.output, "");
}

}  // namespace
#endif  // _WIN32
