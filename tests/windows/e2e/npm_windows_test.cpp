// The package inspection and the configurator pass with Windows Node.js and
// npm, run under Wine against the loopback registry: npm's own .cmd launchers
// and the .cmd shims it makes in node_modules\.bin, a package whose path has
// spaces and Cyrillic letters. tests/fixtures/windows-node/run-e2e lays out
// node.exe and npm, starts the registry and names both in the environment:
//   KV_TEST_WINDOWS_NODE_DIR      the directory holding node.exe and npm.cmd
//   KV_TEST_WINDOWS_REGISTRY_DIR  the registry's directory (run\npmrc, the sample's lock)
//   KV_TEST_REGISTRY_URL          the registry's address
// in Windows' form. Without them each test skips, or fails when
// KV_TEST_REQUIRE_WINDOWS_NODE=1.

// winsock2.h before anything that includes windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "test_util.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/sync/sync_usecase.h"
#include "win_util.h"

namespace {

using usecase::deps::DepsUseCase;
using wintest::EnvGuard;
using Clock = std::chrono::steady_clock;

std::optional<std::string> GetEnv(const char* name) {
  const std::wstring wname = platform::win32::Widen(name);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), n));
  return platform::win32::Narrow(value);
}

std::string Join(const std::string& dir, const std::string& name) {
  return platform::JoinPath({dir, name});
}

// Writes `bytes` to `path`, making its directory first.
void Put(const std::string& path, const std::string& bytes) {
  testutil::MakeDirs(path.substr(0, path.find_last_of('\\')));
  testutil::WriteFile(path, bytes);
}

// A loopback address where nothing listens: a port bound, read and closed.
std::string DeadRegistryURL() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return {};
  std::string url;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/repository/npm-group";
  }
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return url;
}

class WindowsNpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nodeDir_ = GetEnv("KV_TEST_WINDOWS_NODE_DIR").value_or("");
    registryDir_ = GetEnv("KV_TEST_WINDOWS_REGISTRY_DIR").value_or("");
    url_ = GetEnv("KV_TEST_REGISTRY_URL").value_or("");
    if (nodeDir_.empty() || registryDir_.empty() || url_.empty()) {
      const std::string why =
          "no Windows Node.js or no test registry: KV_TEST_WINDOWS_NODE_DIR, "
          "KV_TEST_WINDOWS_REGISTRY_DIR and KV_TEST_REGISTRY_URL name them "
          "(tests/fixtures/windows-node/run-e2e sets them)";
      if (GetEnv("KV_TEST_REQUIRE_WINDOWS_NODE") == "1") FAIL() << why;
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(testutil::Exists(Join(nodeDir_, "node.exe"))) << nodeDir_;
    ASSERT_TRUE(testutil::Exists(Join(nodeDir_, "npm.cmd"))) << nodeDir_;
    const std::string npmrc = Join(registryDir_, "run\\npmrc");
    ASSERT_TRUE(testutil::Exists(npmrc)) << "is the registry running?";

    // Wine makes PATH itself; the children find node.exe and npm.cmd first.
    // npm reads its settings and keeps its cache where these say, in
    // Windows' form: the Unix paths the registry's env.sh names mean nothing
    // to it.
    guards_.emplace_back("PATH", nodeDir_ + ";" + GetEnv("PATH").value_or(""));
    guards_.emplace_back("NPM_CONFIG_USERCONFIG", npmrc);
    guards_.emplace_back("npm_config_cache", root_ / "npm cache");
  }

  // A fresh sample package bound to the registry, under a path with spaces
  // and Cyrillic letters; its dependencies are not installed.
  std::string Sample() {
    const std::string dir =
        root_ / ("пакеты с пробелами/образец пакета " + std::to_string(++samples_));
    const std::string from =
        wintest::Native(KV_SOURCE_DIR "/tests/fixtures/registry/sample-package");
    for (const std::string& file : testutil::ListFiles(from)) {
      Put(dir + wintest::Native(file).substr(from.size()), *testutil::ReadFile(file));
    }
    const auto lock = testutil::ReadFile(Join(registryDir_, "run\\sample-package-lock.json"));
    EXPECT_TRUE(lock) << "the registry's sample lock is missing";
    Put(Join(dir, "package-lock.json"), lock.value_or(""));
    Put(Join(dir, ".npmrc"), "registry=" + url_ + "/\n@kv:registry=" + url_ + "/\n");
    return dir;
  }

  // A sample whose dependencies the tool's own check has installed.
  std::string InstalledSample() {
    const std::string pkg = Sample();
    const common::Error err = Deps().Check(pkg);
    EXPECT_FALSE(err) << err.Text();
    return pkg;
  }

  DepsUseCase Deps(std::string url = {}) const {
    return DepsUseCase(platform::Env::Default(), url.empty() ? url_ : url);
  }

  std::string nodeDir_, registryDir_, url_;
  testutil::TempDir root_;
  std::deque<EnvGuard> guards_;  // EnvGuard cannot move
  int samples_ = 0;
};

TEST_F(WindowsNpmTest, CheckInstallsMissingDependenciesWithCmdShims) {
  const std::string pkg = Sample();
  ASSERT_FALSE(testutil::Exists(Join(pkg, "node_modules")));
  const auto start = Clock::now();
  const common::Error err = Deps().Check(pkg);
  std::printf("npm install through the check: %.1f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());
  ASSERT_FALSE(err) << err.Text();

  const std::string bin = Join(pkg, "node_modules\\.bin");
  const auto shim = testutil::ReadFile(Join(bin, "kv-configurator.cmd"));
  ASSERT_TRUE(shim) << "npm made no .cmd shim in " << bin;
  // cmd-shim's launcher: node.exe beside it or on PATH, then the package's script.
  EXPECT_NE(shim->find("%dp0%\\..\\@kv\\configurator-cli\\bin\\kv-configurator.js"),
            std::string::npos)
      << *shim;
  EXPECT_TRUE(testutil::Exists(Join(pkg, "node_modules\\@kv\\factory\\package.json")));
  EXPECT_TRUE(testutil::Exists(Join(pkg, "node_modules\\@kv\\configurator-cli\\package.json")));
  // A second check finds everything in place and installs nothing.
  EXPECT_FALSE(Deps().Check(pkg));
}

TEST_F(WindowsNpmTest, ProbeFindsNodeAndNpmAndPingsTheRegistry) {
  const auto start = Clock::now();
  const auto r = Deps().EnvStat();
  std::printf("probe: %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.info.NodePath, Join(nodeDir_, "node.exe"));
  EXPECT_EQ(r.info.NpmPath, Join(nodeDir_, "npm.cmd"));
  // Exactly the version, nothing a batch interpreter echoed around it.
  const std::regex version(R"(\d+\.\d+\.\d+)");
  EXPECT_TRUE(r.info.NodeVersion.starts_with("v") &&
              std::regex_match(r.info.NodeVersion.substr(1), version))
      << r.info.NodeVersion;
  EXPECT_TRUE(std::regex_match(r.info.NpmVersion, version)) << r.info.NpmVersion;
  EXPECT_TRUE(r.info.NpmRegistryConnected);
}

TEST_F(WindowsNpmTest, ProbeAgainstAStoppedRegistryIsUnavailable) {
  const std::string dead = DeadRegistryURL();
  ASSERT_FALSE(dead.empty()) << "no free loopback port";
  const auto r = Deps(dead).EnvStat();
  EXPECT_EQ(r.err, errors::ErrNpmRegistryUnavailable()) << r.err.Text();
  EXPECT_FALSE(r.info.NpmRegistryConnected);
  EXPECT_FALSE(r.info.NodeVersion.empty());
  EXPECT_FALSE(r.info.NpmVersion.empty());
}

TEST_F(WindowsNpmTest, PassRunsTheConfiguratorThroughItsShim) {
  const std::string pkg = InstalledSample();
  ASSERT_TRUE(testutil::Exists(Join(pkg, "node_modules\\.bin\\kv-configurator.cmd")));
  const std::string record = Join(pkg, ".kv-test\\runs.jsonl");
  const std::string script = Join(pkg, ".kv-test\\configurator.json");
  // 43 bytes of UTF-8; its sha256 is what the fixture records.
  const std::string password = "Пароль с пробелами и ё 42";
  const std::string passwordSha256 =
      "5a60f720eb14c47094c482a1ccb66a5214c21a961449beb185919ad6b0434c29";

  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: the fixture's default run
    std::string wantOutput;
    std::string wantErr;
  };
  const Case cases[] = {
      {"default run", std::nullopt, "Готово\n", ""},
      {"findings and exit 3", R"({
        "lines": [
          {"stream": "stdout", "text": "{\"message\":\"Готово\"}"},
          {"stream": "stdout", "text": "plain line"},
          {"stream": "stdout", "text": "{\"message\":\"Ошибка валидации ресурсов\",\"validationErrors\":[{\"resourceType\":\"form\",\"level\":\"warn\"}]}"}
        ],
        "exitCode": 3})",
       "Готово\nplain line\nОшибка валидации ресурсов:\n {\n\t resourceType: form,\n\t "
       "resourcePath: ,\n\t path: ,\n\t message: ,\n\t level: warn\n}\n",
       "exit status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::RemoveAll(Join(pkg, ".kv-test"));
    if (c.script) Put(script, *c.script);

    const usecase::sync::SyncUseCase sync(platform::Env::Default());
    const auto r = sync.Exec({pkg, "dev-factory", "h1:26379,h2:26379", "mymaster", password});
    EXPECT_EQ(r.err.Text(), c.wantErr) << r.output;
    EXPECT_EQ(r.output, c.wantOutput);

    const auto runs = testutil::ReadFile(record);
    ASSERT_TRUE(runs) << "the configurator did not run: " << r.output;
    ASSERT_EQ(std::count(runs->begin(), runs->end(), '\n'), 1) << *runs;
    const auto run = nlohmann::json::parse(*runs);
    EXPECT_EQ(run["argv"], nlohmann::json::array({"apply-lowcode"}));
    const std::pair<const char*, std::string> want[] = {
        {"NODE_ENV", "production"},
        {"REDIS_MODE", "sentinel"},
        {"REDIS_SENTINELS", "h1:26379,h2:26379"},
        {"REDIS_SENTINEL_MASTER", "mymaster"},
        {"RESOURCES_PATH", pkg},
        {"ENV_NAME", "dev-factory"},
    };
    for (const auto& [name, value] : want) {
      EXPECT_EQ(run["env"][name]["count"], 1) << name;
      EXPECT_EQ(run["env"][name]["value"], value) << name;
    }
    const auto& secret = run["env"]["REDIS_SENTINEL_PASSWORD"];
    EXPECT_EQ(secret["count"], 1);
    EXPECT_EQ(secret["length"], password.size());
    EXPECT_EQ(secret["sha256"], passwordSha256);
    // The fixture records a hash, never the password.
    EXPECT_EQ(runs->find(password), std::string::npos);
  }
}

TEST_F(WindowsNpmTest, PanelShowsTheWantedFactoryAndTheUpdateClearsIt) {
  const std::string pkg = InstalledSample();
  const DepsUseCase deps = Deps();
  auto r = deps.Stat(pkg);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.info.PacketName, "sample-lowcode-package");
  EXPECT_EQ(r.info.PacketVersion, "0.3.1");
  EXPECT_EQ(r.info.StudioVersion, "1.0.0");
  EXPECT_EQ(r.info.FactoryVersion, "1.0.0");
  EXPECT_EQ(r.info.FactoryAvailableVersion, "1.1.0");
  EXPECT_TRUE(r.info.NpmRegistryConnected);

  const common::Error err = deps.UpdateFactoryVersion(pkg);
  ASSERT_FALSE(err) << err.Text();
  r = deps.Stat(pkg);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.info.FactoryVersion, "1.1.0");
  EXPECT_EQ(r.info.FactoryAvailableVersion, "");
  EXPECT_NE(testutil::ReadFile(Join(pkg, "package.json"))->find("\"^1.1.0\""), std::string::npos);
}

}  // namespace
