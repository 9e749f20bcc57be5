// SyncConfigProvider keeps the five synchronisation settings for the whole
// process: it loads them on first use (the package copy of the settings file
// under the working directory, else the user's copy, else the built-in
// defaults) and saves them when the user applies the settings form.
//
// Thread-safe: a readers-writer lock guards the cached settings and the
// initialised flag, and no file or credential-store access happens under it.
// A Set that finishes while a Get is loading from disk is never overwritten by
// that Get.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "common/result.h"
#include "config/settings_dir.h"
#include "config/sync_configuration.h"
#include "platform/env.h"

namespace config {

inline constexpr const char kSettingsFileName[] = "kv-workspace.conf";

class SyncConfigProvider {
 public:
  // Everything the store touches outside itself; tests point these at their
  // own directories and a fault-injecting Env.
  struct Options {
    std::string workDir;  // absolute
    std::string defaultRedisDsn;
    std::string defaultRedisPassword;
    platform::Env* env;  // files, the user's directory, the credential store
  };

  // The process's store: the captured workDir and the build's defaults.
  explicit SyncConfigProvider(platform::Env& env);
  explicit SyncConfigProvider(Options options);

  SyncConfigProvider(const SyncConfigProvider&) = delete;
  SyncConfigProvider& operator=(const SyncConfigProvider&) = delete;

  // A copy of the settings, loaded on first use. While no settings file exists
  // and nothing was saved, every call looks at the disk again and gives the
  // defaults.
  SyncConfiguration Get();

  // Trims the five fields, writes both copies of the settings file as
  // needed (without the password), keeps the password in the credential store
  // and caches the trimmed settings. File failures are ignored: the settings
  // stay in effect for this process. The error tells the caller that a
  // non-empty password could not be kept in the credential store, so it will
  // be missing at the next start.
  common::Error Set(const SyncConfiguration& conf);

  // True once settings were found on disk or saved.
  bool Initialized();

  // The password a run would get now, without looking at the disk or the
  // credential store: the cached one, or the built-in default while no
  // settings were found (which Get would give then too).
  std::string CurrentPassword();

  // True when the settings in effect were read from a file naming another
  // Sentinel DSN or master than the one the stored password was entered for
  // (or the store holds a password bound to no server): the password was
  // left out, and the user must enter it again. Cleared by Set.
  bool PasswordWithheld();

 private:
  // The file's bytes; ErrNotExist when it does not exist.
  common::Result<std::string> getFileContent(const std::string& path, bool followLinks = true);
  // Settings read from a file, and whether a stored password was left out
  // because it was entered for another server.
  struct Loaded {
    SyncConfiguration conf;
    bool passwordWithheld = false;
  };
  // The user's copy and true, or the built-in defaults and false.
  std::pair<Loaded, bool> getFromTmp();
  // Writes the user's copy; a failed write is ignored. Gives the copy's path,
  // or nothing when the user's directory is not available.
  std::optional<std::string> saveToTmp(const std::string& text);
  // `conf` with White_Space trimmed from both ends of every field.
  static SyncConfiguration filterConfig(const SyncConfiguration& conf);

  // The settings directory and the package copy's path for a package
  // directory, absolute (relative ones are taken against workDir).
  std::string packageDirPath(const std::string& packagePath) const;
  std::string packageFilePath(const std::string& packagePath) const;

  // Reads and decodes one settings file; the password comes from the
  // credential store when the file holds none and the store's entry was
  // entered for the server the file names.
  Loaded readSettings(const std::string& path, const std::string& text);
  std::optional<std::string> tmpFilePath();

  Options options_;
  std::shared_mutex mu;
  bool initialized = false;
  SyncConfiguration conf;
  bool passwordWithheld_ = false;
};

}  // namespace config
