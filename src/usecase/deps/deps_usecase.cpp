#include "usecase/deps/deps_usecase.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "build_settings.h"
#include "common/json_fields.h"
#include "common/utf8.h"
#include "errors/errors.h"
#include "platform/paths.h"
#include "usecase/deps/outdated_report.h"

namespace usecase::deps {

namespace {

using namespace std::chrono_literals;

constexpr const char kFactoryPackage[] = "@kv/factory";

// Nobody sees it: the window is gone.
common::Error ErrLeaving() { return common::Error::New("the tool is leaving"); }

// How long each command may take before it is ended: a hung npm (a registry
// that never answers, a lock held by another npm) must not hold the window's
// work for ever. Installs and updates download; the rest answer at once.
constexpr std::chrono::milliseconds kQueryDeadline = 20s;
constexpr std::chrono::milliseconds kOutdatedDeadline = 60s;
constexpr std::chrono::milliseconds kInstallDeadline = 10min;

// Standard output alone is decoded, so npm's warnings on its error stream (an
// .npmrc key it does not know, say) never spoil a version or a report.
platform::ProcessSpec Query(std::string program, std::vector<std::string> args,
                            std::chrono::milliseconds deadline, std::string workDir = {}) {
  platform::ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.workDir = std::move(workDir);
  spec.timeout = deadline;
  spec.separateStderr = true;
  return spec;
}

platform::ProcessSpec Npm(std::vector<std::string> args, std::chrono::milliseconds deadline,
                          std::string workDir = {}) {
  platform::ProcessSpec spec;
  spec.program = "npm";
  spec.args = std::move(args);
  spec.workDir = std::move(workDir);
  spec.timeout = deadline;
  return spec;
}

// What the child wrote to standard output; all of its output from a runner
// that keeps no stream apart.
const std::string& Stdout(const platform::ProcessOutcome& outcome) {
  return outcome.stdoutOnly ? *outcome.stdoutOnly : outcome.output;
}

// A run ended at its deadline says which command it was ("npm outdated
// --json: timed out after 60 s"); any other error stays as the runner words
// it.
common::Error Named(const platform::ProcessSpec& spec, const common::Error& err) {
  if (!err.Is(platform::ErrTimedOut())) return err;
  std::string command = spec.program;
  for (const std::string& a : spec.args) command += " " + a;
  return common::Errorf("%s: %w", command, err);
}

// The factory version wanted in npm's outdated report; npm exits with 1 when
// something is outdated, so the report is read anyway, unless the run was
// ended before npm could finish it.
common::Result<std::string> AvailableFactoryVersion(const platform::ProcessSpec& spec,
                                                    const platform::ProcessOutcome& outdated) {
  if (outdated.err.Is(platform::ErrTimedOut())) return {{}, Named(spec, outdated.err)};
  auto [report, err] = DecodeOutdatedReport(Stdout(outdated));
  if (err) return {{}, err};
  return {report.factoryWanted, {}};
}

// Missing only when the entry, or a directory on the way, does not exist; a
// status query that fails otherwise counts as present.
bool Missing(platform::Env& env, const std::string& path) {
  return env.Exists(path).Is(platform::ErrNotExist());
}

}  // namespace

DepsUseCase::DepsUseCase(platform::Env& env, std::string registryURL)
    : env_(env), registryURL_(std::move(registryURL)) {}

DepsUseCase::DepsUseCase(platform::Env& env, DependencyChanges& changes) : DepsUseCase(env) {
  changes_ = &changes;
}

std::string DepsUseCase::DefaultRegistryURL() { return build::registryURL; }

platform::ProcessOutcome DepsUseCase::RunChange(const platform::ProcessSpec& spec) const {
  if (changes_ == nullptr) return env_.Run(spec);
  if (!changes_->Begin()) return {"", ErrLeaving()};
  platform::ProcessOutcome outcome = env_.Run(spec);
  changes_->End();
  return outcome;
}

common::Error DepsUseCase::Check(const std::string& packagePath) const {
  for (const char* name : {"src", "package.json", "meta.json"}) {
    if (Missing(env_, platform::JoinPath({packagePath, name}))) {
      return common::Errorf("неверный путь до пакета '%s': не найден package.json", packagePath);
    }
  }
  const std::string modules = platform::JoinPath({packagePath, "node_modules"});
  if (Missing(env_, modules)) {
    const platform::ProcessSpec spec = Npm({"install"}, kInstallDeadline, packagePath);
    platform::ProcessOutcome install = RunChange(spec);
    if (install.err) {
      return common::Errorf("ошибка выполнения npm install: %w", Named(spec, install.err));
    }
    // The tool left while it installed: nothing is to run after it.
    if (changes_ != nullptr && changes_->Leaving()) return ErrLeaving();
  }
  const std::string launcher = platform::JoinPath({modules, ".bin", "kv-configurator"});
  if (Missing(env_, launcher)) {
    return common::Errorf(
        "исполняемый скрипт %s не найден, проверьте что в зависимостях вашего пакета(или "
        "зависимостях зависимостей) имеется @kv/configurator-cli либо @kv/factory",
        launcher);
  }
  return {};
}

// A child started on a thread of its own, which the caller can end when its
// result is no longer wanted (an earlier step failed).
class DepsUseCase::Started {
 public:
  Started(platform::Env& env, platform::ProcessSpec spec) : spec_(std::move(spec)) {
    spec_.control = control_;
    outcome_ = std::async(std::launch::async, [&env, this] { return env.Run(spec_); });
  }
  // Ends the child and waits for its run to return.
  ~Started() {
    control_->Kill();
    if (outcome_.valid()) outcome_.wait();
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  const platform::ProcessSpec& spec() const { return spec_; }
  platform::ProcessOutcome Get() { return outcome_.get(); }

 private:
  platform::ProcessSpec spec_;
  std::shared_ptr<platform::ProcessControl> control_ = std::make_shared<platform::ProcessControl>();
  std::future<platform::ProcessOutcome> outcome_;
};

DepsUseCase::Info DepsUseCase::EnvStat() const { return gather(nullptr); }

DepsUseCase::Info DepsUseCase::Stat(const std::string& packagePath) const {
  return gather(&packagePath);
}

DepsUseCase::Info DepsUseCase::gather(const std::string* packagePath) const {
  Info r;
  auto npm = env_.LookPath("npm");
  r.info.NpmPath = npm.value;
  if (npm.err) return {r.info, common::Errorf("cannot get npm path: %w", npm.err)};

  auto node = env_.LookPath("node");
  r.info.NodePath = node.value;
  if (node.err) return {r.info, common::Errorf("cannot get node path: %w", node.err)};

  // The children run side by side; their results are taken in the order
  // below, and once one step fails the rest are ended and dropped, as if the
  // steps had run one after another.
  Started nodeVersion(env_, Query("node", {"--version"}, kQueryDeadline));
  Started npmVersion(env_, Query("npm", {"--version"}, kQueryDeadline));
  // A registry that does not answer in time is as unavailable as one that
  // refuses.
  platform::ProcessSpec pingSpec = Npm({"ping", "--registry", registryURL_}, kQueryDeadline);
  pingSpec.captureOutput = false;
  Started ping(env_, std::move(pingSpec));
  std::optional<Started> outdated;
  if (packagePath != nullptr) {
    outdated.emplace(env_, Query("npm", {"outdated", "--json"}, kOutdatedDeadline, *packagePath));
  }

  platform::ProcessOutcome v = nodeVersion.Get();
  if (v.err) {
    return {r.info,
            common::Errorf("cannot get node version: %w", Named(nodeVersion.spec(), v.err))};
  }
  r.info.NodeVersion = common::TrimSpace(Stdout(v));

  v = npmVersion.Get();
  if (v.err) {
    return {r.info, common::Errorf("cannot get npm version: %w", Named(npmVersion.spec(), v.err))};
  }
  r.info.NpmVersion = common::TrimSpace(Stdout(v));

  if (ping.Get().err) return {r.info, errors::ErrNpmRegistryUnavailable()};
  r.info.NpmRegistryConnected = true;
  if (packagePath == nullptr) return r;

  state::DepsInfo& info = r.info;
  PackageInfo packet = getPackageInfo(platform::JoinPath({*packagePath, "package.json"}));
  if (packet.err) return {info, common::Errorf("cannot get packet information: %w", packet.err)};
  info.PacketName = packet.name;
  info.PacketVersion = packet.version;

  PackageInfo studio = getPackageInfo(platform::JoinPath(
      {*packagePath, "node_modules", "@kv", "configurator-cli", "package.json"}));
  if (studio.err) return {info, common::Errorf("cannot get Kovral.Studio version: %w", studio.err)};
  info.StudioVersion = studio.version;

  PackageInfo factory = getPackageInfo(
      platform::JoinPath({*packagePath, "node_modules", "@kv", "factory", "package.json"}));
  if (factory.err) {
    return {info, common::Errorf("cannot get Kovral.Factory version: %w", factory.err)};
  }
  info.FactoryVersion = factory.version;

  auto [wanted, err] = AvailableFactoryVersion(outdated->spec(), outdated->Get());
  info.FactoryAvailableVersion = wanted;
  if (err) return {info, common::Errorf("cannot fetch available factory version: %w", err)};
  return {info, {}};
}

DepsUseCase::PackageInfo DepsUseCase::getPackageInfo(const std::string& file) const {
  common::Result<std::string> read = env_.ReadFile(file, /*followLinks=*/true);
  if (read.err.Is(platform::ErrNotExist())) {
    return {{}, {}, common::Error::New("open " + file + ": no such file or directory")};
  }
  if (read.err) return {{}, {}, read.err};
  std::vector<std::string> values;
  common::Error err = common::DecodeJsonFields(read.value, {"name", "version"}, values,
                                               common::JsonFieldTypes::kStrict);
  if (err) return {{}, {}, err};
  return {values[0], values[1], {}};
}

common::Error DepsUseCase::UpdateFactoryVersion(const std::string& packagePath) const {
  const platform::ProcessSpec spec =
      Npm({"update", kFactoryPackage, "--save"}, kInstallDeadline, packagePath);
  platform::ProcessOutcome update = RunChange(spec);
  if (!update.err) return {};
  return common::Errorf("ошибка обновления версии зависимого пакета @kv/factory: %w\n%s",
                        Named(spec, update.err), update.output);
}

}  // namespace usecase::deps
