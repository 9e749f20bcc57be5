// The five settings of a synchronisation run, as the settings form edits them.
#pragma once

#include <string>

namespace config {

struct SyncConfiguration {
  std::string RedisDsn;       // Sentinel endpoints, host:port joined by commas
  std::string RedisMaster;    // Sentinel master group
  std::string RedisPassword;  // Sentinel password; never written to a file
  std::string Path;           // package directory, absolute or relative to workDir
  std::string EnvName;        // remote environment name

  friend bool operator==(const SyncConfiguration&, const SyncConfiguration&) = default;
};

}  // namespace config
