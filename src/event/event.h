// A request from the window to the UI manager, handed over on the window's
// event queue by value.
#pragma once

#include <optional>
#include <string>

namespace event {

// The settings of one synchronisation run, copied from the stored settings at
// the moment of the start request. Holds the password: never logged or shown.
struct SyncEventParams {
  std::string Path;
  std::string Env;
  std::string RedisDsn;
  std::string RedisMaster;
  std::string RedisPassword;

  friend bool operator==(const SyncEventParams&, const SyncEventParams&) = default;
};

inline constexpr const char kStartSync[] = "startSync";
inline constexpr const char kStopSync[] = "stopSync";

struct Event {
  std::string Name;                       // "startSync" or "stopSync"
  std::optional<SyncEventParams> Params;  // set for "startSync" only

  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace event
