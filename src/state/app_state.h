// The window's view of the system. Plain values: whoever receives one owns a
// copy. The one AppState lives in the window, which is its only writer.
#pragma once

#include <string>

namespace state {

// Tool and package information: filled by the start-up probe (the last five
// fields) and by the package inspection (all of them). On an error the fields
// gathered before the failure are set and the rest stay empty.
struct DepsInfo {
  std::string FactoryVersion;
  std::string FactoryAvailableVersion;
  std::string StudioVersion;
  std::string PacketName;
  std::string PacketVersion;
  std::string NodePath;
  std::string NodeVersion;
  std::string NpmPath;
  std::string NpmVersion;
  bool NpmRegistryConnected = false;

  friend bool operator==(const DepsInfo&, const DepsInfo&) = default;
};

struct AppState {
  std::string SyncStatus;        // the status panel's synchronisation text
  std::string ValidationStatus;  // the last validation status text; empty until the first
  std::string AppVersion;        // buildVersion; empty when the build sets none
  DepsInfo Deps;

  friend bool operator==(const AppState&, const AppState&) = default;
};

}  // namespace state
