#include "config/sync_config_provider.h"

#include <mutex>

#include "build_settings.h"
#include "common/utf8.h"
#include "config/settings_file.h"
#include "config/stored_password.h"
#include "config/work_dir.h"
#include "platform/paths.h"

namespace config {

namespace {
constexpr unsigned kFileMode = 0644;
}  // namespace

SyncConfigProvider::SyncConfigProvider(platform::Env& env)
    : SyncConfigProvider(
          Options{workDir(), build::defaultRedisDsn, build::defaultRedisPassword, &env}) {}

// The three service pointers are used but never freed here, so what they point to must outlive the
// provider.
SyncConfigProvider::SyncConfigProvider(Options options) : options_(std::move(options)) {}

std::string SyncConfigProvider::packageDirPath(const std::string& packagePath) const {
  return platform::JoinPath(
      {platform::MakeAbsolute(packagePath, options_.workDir), kSettingsDirName});
}

std::string SyncConfigProvider::packageFilePath(const std::string& packagePath) const {
  return platform::JoinPath({packageDirPath(packagePath), kSettingsFileName});
}

std::optional<std::string> SyncConfigProvider::tmpFilePath() {
  auto [dir, err] = options_.env->UserTempDirectory();
  if (err) return std::nullopt;
  return platform::MakeAbsolute(platform::JoinPath({dir, kSettingsFileName}), options_.workDir);
}

common::Result<std::string> SyncConfigProvider::getFileContent(const std::string& path, bool followLinks) {
  return options_.env->ReadFile(path, followLinks);
}

SyncConfigProvider::Loaded SyncConfigProvider::readSettings(const std::string& path,
                                                            const std::string& text) {
  Loaded loaded{DecodeSettingsFile(text), false};
  SyncConfiguration& found = loaded.conf;
  if (!found.RedisPassword.empty()) return loaded;
  // A store that cannot be read leaves the password empty.
  const std::string secret = options_.env->LookupSecret(path).value;
  if (secret.empty()) return loaded;
  StoredPassword stored;
  if (DecodeStoredPassword(secret, &stored) && stored.RedisDsn == found.RedisDsn &&
      stored.RedisMaster == found.RedisMaster) {
    found.RedisPassword = stored.RedisPassword;
  } else {
    loaded.passwordWithheld = true;
  }
  return loaded;
}

std::pair<SyncConfigProvider::Loaded, bool> SyncConfigProvider::getFromTmp() {
  if (const auto path = tmpFilePath()) {
    // The user's copy is never read through a symbolic link.
    common::Result<std::string> read = getFileContent(*path, /*followLinks=*/false);
    if (!read.err) return {readSettings(*path, read.value), true};
  }
  SyncConfiguration defaults;
  defaults.EnvName = "config-tolmarek-factory";
  defaults.RedisDsn = options_.defaultRedisDsn;
  defaults.RedisMaster = "redis-master-1";
  defaults.RedisPassword = options_.defaultRedisPassword;
  defaults.Path = options_.workDir;
  return {{defaults, false}, false};
}

std::optional<std::string> SyncConfigProvider::saveToTmp(const std::string& text) {
  const auto path = tmpFilePath();
  if (path) options_.env->WriteFileAtomic(*path, text, kFileMode);
  return path;
}

SyncConfiguration SyncConfigProvider::filterConfig(const SyncConfiguration& c) {
  return SyncConfiguration{common::TrimSpace(c.RedisDsn), common::TrimSpace(c.RedisMaster),
                           common::TrimSpace(c.RedisPassword), common::TrimSpace(c.Path),
                           common::TrimSpace(c.EnvName)};
}

SyncConfiguration SyncConfigProvider::Get() {
  {
    std::shared_lock lock(mu);
    if (initialized) return conf;
  }
  Loaded loaded;
  bool found = false;
  const std::string packageFile = packageFilePath(options_.workDir);
  common::Result<std::string> read = getFileContent(packageFile);
  if (!read.err) {
    loaded = readSettings(packageFile, read.value);
    found = true;
  } else {
    std::tie(loaded, found) = getFromTmp();
  }
  std::unique_lock lock(mu);
  if (!initialized) {
    conf = loaded.conf;
    initialized = found;
    passwordWithheld_ = loaded.passwordWithheld;
  }
  return initialized ? conf : loaded.conf;
}

bool SyncConfigProvider::PasswordWithheld() {
  std::shared_lock lock(mu);
  return passwordWithheld_;
}

common::Error SyncConfigProvider::Set(const SyncConfiguration& input) {
  const SyncConfiguration trimmed = filterConfig(input);
  common::Error passwordErr;
  // Only a lost non-empty password is worth telling the user about.
  const std::string secret =
      trimmed.RedisPassword.empty()
          ? std::string()
          : EncodeStoredPassword({trimmed.RedisDsn, trimmed.RedisMaster, trimmed.RedisPassword});
  const auto keep = [&](const std::string& key) {
    common::Error err = options_.env->StoreSecret(key, secret);
    if (err && !passwordErr && !trimmed.RedisPassword.empty()) passwordErr = err;
  };

  SyncConfiguration onDisk = trimmed;
  onDisk.RedisPassword.clear();
  const std::string text = EncodeSettingsFile(onDisk);

  MakeSettingsDir(*options_.env, packageDirPath(trimmed.Path));
  const std::string file = packageFilePath(trimmed.Path);
  options_.env->WriteFileAtomic(file, text, kFileMode);
  keep(file);

  // Settings for another directory than the working directory are found at
  // the next start through the user's copy.
  if (trimmed.Path != options_.workDir) {
    if (const auto tmp = saveToTmp(text)) keep(*tmp);
  }

  std::unique_lock lock(mu);
  conf = trimmed;
  initialized = true;
  passwordWithheld_ = false;
  return passwordErr;
}

std::string SyncConfigProvider::CurrentPassword() {
  std::shared_lock lock(mu);
  return initialized ? conf.RedisPassword : options_.defaultRedisPassword;
}

bool SyncConfigProvider::Initialized() {
  std::shared_lock lock(mu);
  return initialized;
}

}  // namespace config
