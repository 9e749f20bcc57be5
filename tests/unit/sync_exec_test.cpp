// A pass runs the package's launcher with the run's settings in its
// environment. The launcher here is a shell script standing in for the real
// configurator (the end-to-end tests use the real one from the registry).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/process.h"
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
    // Without the execute bit the script could not be started as a program.
    chmod(file.c_str(), 0755);
  }
  // The password contains a space and an equals sign, so it would come out damaged if the value
  // were split at either one.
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
  // A variable that is missing prints no line, so the expected text distinguishes an empty value
  // from an absent one. Sorting removes the dependence on the order of the environment.
  Launcher("env | grep -E '^(REDIS_SENTINELS|ENV_NAME|REDIS_SENTINEL_PASSWORD)=' | sort\n");
  auto params = Params();
  params.RedisDsn.clear();
  params.Env.clear();
  params.RedisPassword.clear();
  const auto r = sync_.Exec(params);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.output, "ENV_NAME=\nREDIS_SENTINELS=\nREDIS_SENTINEL_PASSWORD=\n");
}

// A failing exit must not suppress the rewriting of the JSON line. Fields absent from the entry
// are printed with empty values, and the line from standard error follows in the same output.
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

// The output is bounded by what the runner keeps (its first and last bytes);
// a password printed across either cut is masked before anything is left
// out, so neither half of it is shown.
TEST_F(SyncExecTest, PasswordAcrossTheBoundsOfTheOutputIsMasked) {
  constexpr std::size_t kHead = platform::kOutputHeadBytes, kTail = platform::kOutputTailBytes;
  struct Case {
    const char* name;
    std::size_t before, after;  // bytes around the password ("pa ss=word")
    std::string want;           // the output as shown, its line feed left off
  };
  const Case cases[] = {
      // Four bytes of the masked password end the head: the rest is left out.
      {"across the head's end", kHead - 4, kTail + 100,
       std::string(kHead - 4, 'a') + "****\n[... 104 bytes left out ...]\n" +
           std::string(kTail - 1, 'c')},
      // The tail starts four bytes into the masked password.
      {"across the tail's start", kHead + 100, kTail - 4,
       std::string(kHead, 'a') + "\n[... 104 bytes left out ...]\n****" +
           std::string(kTail - 5, 'c')},
  };
  for (const Case& c : cases) {
    Launcher("head -c " + std::to_string(c.before) + " /dev/zero | tr '\\0' a\n" +
             "printf '%s' \"$REDIS_SENTINEL_PASSWORD\"\n" + "head -c " +
             std::to_string(c.after - 1) + " /dev/zero | tr '\\0' c\n" + "echo\n");
    const auto r = sync_.Exec(Params());
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    ASSERT_EQ(r.output.size(), c.want.size() + 1) << c.name;
    // Where the cuts are, shown when it differs; the whole compared after.
    const std::size_t around = std::min(c.before, kHead) - 16;
    EXPECT_EQ(r.output.substr(around, 64), c.want.substr(around, 64)) << c.name;
    EXPECT_TRUE(r.output == c.want + "\n") << c.name;
    EXPECT_EQ(r.output.find("word"), std::string::npos) << c.name;
    EXPECT_EQ(r.output.find("pa s"), std::string::npos) << c.name;
  }
}

TEST_F(SyncExecTest, MissingLauncher) {
  const auto r = sync_.Exec(Params());
  EXPECT_TRUE(r.err);
  // The error has to name the launcher's path, so the user can see which package is incomplete.
  EXPECT_NE(r.err.Text().find(pkg_.path() + "/node_modules/.bin/kv-configurator"),
            std::string::npos)
      << r.err.Text();
  EXPECT_EQ(r.output, "");
}

}  // namespace
#endif  // _WIN32
