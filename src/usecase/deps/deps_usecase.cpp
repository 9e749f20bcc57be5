#include "usecase/deps/deps_usecase.h"

#include "build_settings.h"
#include "common/json_fields.h"
#include "common/utf8.h"
#include "errors/errors.h"
#include "platform/paths.h"
#include "usecase/deps/outdated_report.h"

namespace usecase::deps {

namespace {

constexpr const char kFactoryPackage[] = "@kv/factory";

platform::ProcessSpec Npm(std::vector<std::string> args, std::string workDir = {}) {
  platform::ProcessSpec spec;
  spec.program = "npm";
  spec.args = std::move(args);
  spec.workDir = std::move(workDir);
  return spec;
}

// Missing only when the entry, or a directory on the way, does not exist; a
// status query that fails otherwise counts as present.
bool Missing(platform::Env& env, const std::string& path) {
  return env.Exists(path).Is(platform::ErrNotExist());
}

}  // namespace

DepsUseCase::DepsUseCase(platform::Env& env, std::string registryURL)
    : env_(env), registryURL_(std::move(registryURL)) {}

std::string DepsUseCase::DefaultRegistryURL() { return build::registryURL; }

common::Error DepsUseCase::Check(const std::string& packagePath) const {
  for (const char* name : {"src", "package.json", "meta.json"}) {
    if (Missing(env_, platform::JoinPath({packagePath, name}))) {
      return common::Errorf("неверный путь до пакета '%s': не найден package.json", packagePath);
    }
  }
  const std::string modules = platform::JoinPath({packagePath, "node_modules"});
  if (Missing(env_, modules)) {
    platform::ProcessOutcome install = env_.Run(Npm({"install"}, packagePath));
    if (install.err) return common::Errorf("ошибка выполнения npm install: %w", install.err);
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

DepsUseCase::Info DepsUseCase::EnvStat() const {
  Info r;
  auto npm = env_.LookPath("npm");
  r.info.NpmPath = npm.value;
  if (npm.err) return {r.info, common::Errorf("cannot get npm path: %w", npm.err)};

  auto node = env_.LookPath("node");
  r.info.NodePath = node.value;
  if (node.err) return {r.info, common::Errorf("cannot get node path: %w", node.err)};

  platform::ProcessSpec nodeVersion;
  nodeVersion.program = "node";
  nodeVersion.args = {"--version"};
  platform::ProcessOutcome v = env_.Run(nodeVersion);
  if (v.err) return {r.info, common::Errorf("cannot get node version: %w", v.err)};
  r.info.NodeVersion = common::TrimSpace(v.output);

  v = env_.Run(Npm({"--version"}));
  if (v.err) return {r.info, common::Errorf("cannot get npm version: %w", v.err)};
  r.info.NpmVersion = common::TrimSpace(v.output);

  platform::ProcessSpec ping = Npm({"ping", "--registry", registryURL_});
  ping.captureOutput = false;
  if (env_.Run(ping).err) return {r.info, errors::ErrNpmRegistryUnavailable()};
  r.info.NpmRegistryConnected = true;
  return r;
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

common::Result<std::string> DepsUseCase::getAvailableFactoryVersion(
    const std::string& packagePath) const {
  // npm exits with 1 when something is outdated; the report is read anyway.
  platform::ProcessOutcome outdated = env_.Run(Npm({"outdated", "--json"}, packagePath));
  auto [report, err] = DecodeOutdatedReport(outdated.output);
  if (err) return {{}, err};
  return {report.factoryWanted, {}};
}

DepsUseCase::Info DepsUseCase::Stat(const std::string& packagePath) const {
  Info r = EnvStat();
  if (r.err) return r;
  state::DepsInfo& info = r.info;

  PackageInfo packet = getPackageInfo(platform::JoinPath({packagePath, "package.json"}));
  if (packet.err) return {info, common::Errorf("cannot get packet information: %w", packet.err)};
  info.PacketName = packet.name;
  info.PacketVersion = packet.version;

  PackageInfo studio = getPackageInfo(
      platform::JoinPath({packagePath, "node_modules", "@kv", "configurator-cli", "package.json"}));
  if (studio.err) return {info, common::Errorf("cannot get Kovral.Studio version: %w", studio.err)};
  info.StudioVersion = studio.version;

  PackageInfo factory = getPackageInfo(
      platform::JoinPath({packagePath, "node_modules", "@kv", "factory", "package.json"}));
  if (factory.err) {
    return {info, common::Errorf("cannot get Kovral.Factory version: %w", factory.err)};
  }
  info.FactoryVersion = factory.version;

  auto [wanted, err] = getAvailableFactoryVersion(packagePath);
  info.FactoryAvailableVersion = wanted;
  if (err) return {info, common::Errorf("cannot fetch available factory version: %w", err)};
  return {info, {}};
}

common::Error DepsUseCase::UpdateFactoryVersion(const std::string& packagePath) const {
  platform::ProcessOutcome update =
      env_.Run(Npm({"update", kFactoryPackage, "--save"}, packagePath));
  if (!update.err) return {};
  return common::Errorf("ошибка обновления версии зависимого пакета @kv/factory: %w\n%s",
                        update.err, update.output);
}

}  // namespace usecase::deps
