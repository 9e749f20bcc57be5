// The package inspection and the configurator pass with real npm against the
// loopback registry that scripts/test starts (tests/fixtures/registry): a
// sample package depending on @kv/factory ^1.0.0, locked at 1.0.0, with 1.1.0
// published, and the scriptable configurator of @kv/configurator-cli.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "errors/errors.h"
#include "test_util.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/sync/sync_usecase.h"

namespace {

using usecase::deps::DepsUseCase;
using Clock = std::chrono::steady_clock;

// An unset variable and one set to nothing both give an empty string, so callers need a single
// test.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

class RegistryTest : public ::testing::Test {
 protected:
  // Either branch keeps the test body from running. With KV_TEST_REQUIRE_REGISTRY set to 1 a
  // missing registry fails, so a run that must cover these tests cannot pass by skipping them.
  void SetUp() override {
    url_ = Env("KV_TEST_REGISTRY_URL");
    if (url_.empty()) {
      if (Env("KV_TEST_REQUIRE_REGISTRY") == "1") FAIL() << "the test registry is not running";
      GTEST_SKIP() << "no test registry (scripts/test e2e starts one)";
    }
  }

  // A sample package in a fresh directory, with its dependencies installed or not.
  std::string Sample(bool installed) {
    // The counter gives each call its own directory, pkg1, then pkg2, so two samples in one test
    // do not share files.
    const std::string dir = root_ / ("pkg" + std::to_string(++samples_));
    std::vector<std::string> argv = {KV_SOURCE_DIR "/tests/fixtures/registry/make-sample-package",
                                     dir};
    if (installed) argv.push_back("--installed");
    const auto r = testutil::RunProcess(argv);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
  }

  DepsUseCase Deps() const {
    return DepsUseCase(platform::Env::Default(), url_);
  }

  std::string url_;
  testutil::TempDir root_;
  int samples_ = 0;
};

TEST_F(RegistryTest, CheckInstallsMissingDependencies) {
  const std::string pkg = Sample(false);
  ASSERT_FALSE(testutil::Exists(pkg + "/node_modules"));
  // An error converts to true, so EXPECT_FALSE means success. The second Check is evaluated only
  // if the first has failed, to print its text.
  EXPECT_FALSE(Deps().Check(pkg)) << Deps().Check(pkg).Text();
  EXPECT_TRUE(testutil::Exists(pkg + "/node_modules/.bin/kv-configurator"));
  EXPECT_TRUE(testutil::Exists(pkg + "/node_modules/@kv/factory/package.json"));
}

TEST_F(RegistryTest, EmptyNodeModulesNamesTheLauncher) {
  const std::string pkg = Sample(false);
  // The directory exists but holds nothing, so Check must report the missing launcher rather than
  // install; the count of zero files at the end shows that nothing was installed.
  testutil::MakeDirs(pkg + "/node_modules");
  EXPECT_EQ(Deps().Check(pkg).Text(),
            "исполняемый скрипт " + pkg +
                "/node_modules/.bin/kv-configurator не найден, проверьте что в зависимостях вашего "
                "пакета(или зависимостях зависимостей) имеется @kv/configurator-cli либо "
                "@kv/factory");
  EXPECT_EQ(testutil::ListFiles(pkg + "/node_modules").size(), 0u);
}

TEST_F(RegistryTest, StatThenUpdateThenStat) {
  const std::string pkg = Sample(true);
  const DepsUseCase deps = Deps();
  auto r = deps.Stat(pkg);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.info.PacketName, "sample-lowcode-package");
  EXPECT_EQ(r.info.PacketVersion, "0.3.1");
  EXPECT_EQ(r.info.StudioVersion, "1.0.0");
  EXPECT_EQ(r.info.FactoryVersion, "1.0.0");
  EXPECT_EQ(r.info.FactoryAvailableVersion, "1.1.0");
  EXPECT_EQ(r.info.NodePath, platform::Env::Default().LookPath("node").value);
  EXPECT_EQ(r.info.NpmPath, platform::Env::Default().LookPath("npm").value);
  EXPECT_TRUE(r.info.NodeVersion.starts_with("v")) << r.info.NodeVersion;
  EXPECT_FALSE(r.info.NpmVersion.empty());
  // The version has to arrive without the line break that ends a command's output.
  EXPECT_EQ(r.info.NpmVersion.find('\n'), std::string::npos);
  EXPECT_TRUE(r.info.NpmRegistryConnected);

  ASSERT_FALSE(deps.UpdateFactoryVersion(pkg));
  r = deps.Stat(pkg);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.info.FactoryVersion, "1.1.0");
  // Once 1.1.0 is installed there is nothing newer to offer, so the available version is empty.
  // The range in package.json must have moved too, not just node_modules.
  EXPECT_EQ(r.info.FactoryAvailableVersion, "");
  EXPECT_NE(testutil::ReadFile(pkg + "/package.json")->find("^1.1.0"), std::string::npos);
}

TEST_F(RegistryTest, WarningOnTheErrorStreamLeavesTheReportReadable) {
  // npm warns about an unknown key on standard error; only standard output is
  // decoded, so the versions are read all the same.
  const std::string pkg = Sample(true);
  // Appends to the sample's own .npmrc, so the settings already in it stay in force.
  testutil::WriteFile(pkg + "/.npmrc",
                      *testutil::ReadFile(pkg + "/.npmrc") + "kv-unknown-setting=1\n");
  const auto r = Deps().Stat(pkg);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.info.FactoryVersion, "1.0.0");
  EXPECT_EQ(r.info.FactoryAvailableVersion, "1.1.0");
  EXPECT_FALSE(r.info.NpmVersion.empty());
  // A version has no spaces, so one here would mean that warning text got into it.
  EXPECT_EQ(r.info.NpmVersion.find(' '), std::string::npos) << r.info.NpmVersion;
}

TEST_F(RegistryTest, FailedUpdateCarriesNpmOutput) {
  const std::string pkg = Sample(true);
  // npm cannot parse this and exits with 1. The error must open with the fixed wording and the
  // exit status, then carry npm's own output on the following lines.
  testutil::WriteFile(pkg + "/package.json", "{ not json");
  const auto err = Deps().UpdateFactoryVersion(pkg);
  const std::string prefix =
      "ошибка обновления версии зависимого пакета @kv/factory: exit status 1\n";
  ASSERT_TRUE(err.Text().starts_with(prefix)) << err.Text();
  EXPECT_NE(err.Text().find("npm error"), std::string::npos) << err.Text();
}

TEST_F(RegistryTest, StoppedRegistryIsUnavailable) {
  // A loopback port nobody listens on.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // sin_port stays 0 from the zeroed struct, so the system picks a free port, which getsockname
  // then reads back. The socket never listens and is closed before the probe.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(s);
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/repository/npm-group";

  const auto start = Clock::now();
  const auto r =
      DepsUseCase(platform::Env::Default(), dead).EnvStat();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(r.err, errors::ErrNpmRegistryUnavailable());
  EXPECT_FALSE(r.info.NpmRegistryConnected);
  // The Node version is still filled in, so an unreachable registry does not cost the report its
  // local part.
  EXPECT_FALSE(r.info.NodeVersion.empty());
  // The time is recorded and printed but not checked, so a slow machine does not fail the test.
  RecordProperty("probe_seconds", std::to_string(seconds));
  std::printf("probe against a stopped registry: %.2f s\n", seconds);
}

TEST_F(RegistryTest, PassHandsOverTheSevenEntriesOnce) {
  const std::string pkg = Sample(true);
  testutil::MakeDirs(pkg + "/.kv-test");
  // Scripts a run that mixes JSON and plain lines over both streams and ends with exit code 3,
  // which must come back as the error "exit status 3".
  testutil::WriteFile(pkg + "/.kv-test/configurator.json", R"({
    "lines": [
      {"stream": "stdout", "text": "{\"message\":\"Готово\"}"},
      {"stream": "stderr", "text": "warning: plain"},
      {"stream": "stdout", "text": "{\"message\":\"Ошибка валидации ресурсов\",\"validationErrors\":[{\"resourceType\":\"form\",\"level\":\"warn\"}]}"}
    ],
    "exitCode": 3})");
  // Set to a different value on purpose: the count of 1 and the value "production" below then show
  // that the inherited entry was replaced, not joined by a second one.
  setenv("NODE_ENV", "development", 1);
  const usecase::sync::SyncUseCase sync(platform::Env::Default());
  const std::string password = "e2e-secret-5150";
  const auto r = sync.Exec({pkg, "dev-factory", "h1:26379,h2:26379", "mymaster", password});
  unsetenv("NODE_ENV");
  EXPECT_EQ(r.err.Text(), "exit status 3");
  // JSON lines are reduced to their message and the plain line passes unchanged. The validation
  // error gives only resourceType and level, so the other three fields are printed empty.
  EXPECT_EQ(r.output,
            "Готово\nwarning: plain\nОшибка валидации ресурсов:\n {\n\t resourceType: form,\n\t "
            "resourcePath: ,\n\t path: ,\n\t message: ,\n\t level: warn\n}\n");

  const auto runs = testutil::ReadFile(pkg + "/.kv-test/runs.jsonl");
  ASSERT_TRUE(runs);
  // The file holds one JSON object per line; only the first line, the first recorded run, is
  // parsed.
  const auto run = nlohmann::json::parse(runs->substr(0, runs->find('\n')));
  EXPECT_EQ(run["argv"], nlohmann::json::array({"apply-lowcode"}));
  const std::pair<const char*, std::string> want[] = {
      {"NODE_ENV", "production"},     {"REDIS_MODE", "sentinel"},
      {"REDIS_SENTINELS", "h1:26379,h2:26379"}, {"REDIS_SENTINEL_MASTER", "mymaster"},
      {"RESOURCES_PATH", pkg},        {"ENV_NAME", "dev-factory"},
  };
  for (const auto& [name, value] : want) {
    EXPECT_EQ(run["env"][name]["count"], 1) << name;
    EXPECT_EQ(run["env"][name]["value"], value) << name;
  }
  EXPECT_EQ(run["env"]["REDIS_SENTINEL_PASSWORD"]["count"], 1);
  // Comparing the length shows that the password arrived whole without the fixture having to store
  // it.
  EXPECT_EQ(run["env"]["REDIS_SENTINEL_PASSWORD"]["length"], password.size());
  // The fixture records a hash, never the password.
  EXPECT_EQ(runs->find(password), std::string::npos);
}

}  // namespace
