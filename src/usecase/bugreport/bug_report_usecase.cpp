/*
 * Gathers the report as a list of lines in memory, then creates the settings directory and writes
 * the file in one go. Exec combines the caller's state and log items with the current
 * configuration, constants of the build and a walk of the package directory. A failed lookup of
 * the executable's directory or a walk cut short leaves a gap in the text, while a failure to make
 * the directory or write the file becomes the returned error.
 */
#include "usecase/bugreport/bug_report_usecase.h"

#include <chrono>
#include <utility>

#include "build_settings.h"
#include "common/format.h"
#include "usecase/bugreport/packet_tree.h"

namespace usecase::bugreport {

namespace {

constexpr unsigned kReportMode = 0777;

// The system the program was built for, named as in Go-style platform pairs.
#if defined(_WIN32)
constexpr const char kOS[] = "windows";
#elif defined(__linux__)
constexpr const char kOS[] = "linux";
#elif defined(__APPLE__)
constexpr const char kOS[] = "darwin";
#else
constexpr const char kOS[] = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
// The build's architecture, not the machine's: an amd64 program run under emulation on arm64 still
// reports amd64.
constexpr const char kArch[] = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char kArch[] = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char kArch[] = "386";
#else
constexpr const char kArch[] = "unknown";
#endif

// JoinLines puts one more newline before this, so two blank lines come before the dashes.
constexpr const char kSection[] = "\n\n----------";

// Newlines go between the entries, with none after the last; an entry may hold newlines of its
// own.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::int64_t SystemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

BugReportUseCase::BugReportUseCase(config::SyncConfigProvider& provider, platform::FileSystem& fs,
                                   platform::DirectoryLister& lister, platform::Paths& paths,
                                   Clock clock)
    : provider_(provider), fs_(fs), lister_(lister), paths_(paths), clock_(std::move(clock)) {}

common::Result<std::string> BugReportUseCase::Exec(const state::AppState& state,
                                                   const std::vector<logs::UILog>& items) const {
  // Read once, so the report's location, its path and env-name lines and the tree agree even if
  // the configuration changes meanwhile.
  const config::SyncConfiguration conf = provider_.Get();
  // An empty Path leaves the report relative to the current directory.
  const std::string dir = platform::JoinPath({conf.Path, config::kSettingsDirName});
  const std::string file = platform::JoinPath({dir, common::Format("report_%v.log", clock_())});

  // An unknown directory is no reason to withhold the rest of the report.
  common::Result<std::string> exeDir = paths_.ExecutableDirectory();
  // The report then shows an empty directory instead of whatever came with the error.
  if (exeDir.err) exeDir.value.clear();

  // The versions are those the state already holds; npm and node are not run for the report.
  const state::DepsInfo& deps = state.Deps;
  std::vector<std::string> lines = {
      common::Format("Статус синхронизации: %s", state.SyncStatus),
      common::Format("Статус валидации: %s", state.ValidationStatus),
      "Конфигурация:",
      common::Format("path: %s", conf.Path),
      common::Format("env-name: %s", conf.EnvName),
      common::Format("Пакет: %s", deps.PacketName),
      common::Format("Версия пакета: %s", deps.PacketVersion),
      kSection,
      "\nСистемное окружение:",
      common::Format("Kovral.Workspace version: %s", build::buildVersion),
      common::Format("Kovral.Factory version: %s", deps.FactoryVersion),
      common::Format("Kovral.Factory available version: %s", deps.FactoryAvailableVersion),
      common::Format("Kovral.Studio version: %s", deps.StudioVersion),
      common::Format("nodejs path: %s", deps.NodePath),
      common::Format("nodejs version: %s", deps.NodeVersion),
      common::Format("npm path: %s", deps.NpmPath),
      common::Format("npm version: %s", deps.NpmVersion),
      common::Format("npm registry available: %t", deps.NpmRegistryConnected),
      common::Format("Executable dir: %s", exeDir.value),
      common::Format("OS: %s", kOS),
      common::Format("ARCH: %s", kArch),
      kSection,
      "\nLast logs:",
  };
  for (const logs::UILog& item : items) {
    lines.push_back(common::Format("\nDate: %s\nType: %s\nTitle: %s\nMessage: %s", item.Timestamp,
                                   item.Type, item.Title, item.Message));
  }
  lines.push_back(kSection);
  lines.push_back("\nPacket Tree:");
  // The walk comes before the directory and the file are made, so this report does not list
  // itself, though earlier ones can appear. An empty Path gives no lines.
  for (std::string& line : PacketTreeLines(lister_, conf.Path)) lines.push_back(std::move(line));

  common::Error err = fs_.MakeDirs(dir, kReportMode);
  // Skipped when the directory could not be made, so err keeps the first failure.
  if (!err) err = fs_.WriteFileAtomic(file, JoinLines(lines), kReportMode);
  if (err) return {file, common::Errorf("cannot write the bug report: %w", err)};
  return {file, {}};
}

}  // namespace usecase::bugreport
