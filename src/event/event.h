// A request from the window to the UI manager, handed over on the window's
// event queue by value: start a run with the settings it carries, or stop the
// current one. A start always carries its settings and a stop never does.
#pragma once

#include <string>
#include <string_view>
#include <variant>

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

struct StartSync {
  SyncEventParams Params;

  friend bool operator==(const StartSync&, const StartSync&) = default;
};

struct StopSync {
  friend bool operator==(const StopSync&, const StopSync&) = default;
};

using Event = std::variant<StartSync, StopSync>;

// The requests' names, for whoever prints or records requests. A request type
// without a name here does not compile.
constexpr std::string_view Name(const StartSync&) { return "startSync"; }
constexpr std::string_view Name(const StopSync&) { return "stopSync"; }
inline std::string_view Name(const Event& ev) {
  return std::visit([](const auto& request) { return Name(request); }, ev);
}

}  // namespace event
