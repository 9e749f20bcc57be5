/*
 * Builds the whole report in memory as a list of lines, then writes it to disk in one step. Exec
 * takes the statuses and versions from the caller's state, the paths from the configuration
 * provider, and the clock, executable directory and file tree from the Env. The tree is gathered
 * before the settings directory and the file are made, so a newly created report does not list
 * itself.
 */
#include "usecase/bugreport/bug_report_usecase.h"

#include <chrono>
#include <utility>

#include "build_settings.h"
#include "common/format.h"
#include "platform/paths.h"
#include "usecase/bugreport/packet_tree.h"

namespace usecase::bugreport {

namespace {

// Only its owner may read the report: it holds the package's paths and logs.
constexpr unsigned kReportMode = 0600;

// The cast drops the fraction: 12.9 s after the epoch gives 12.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Joined after another line, this leaves two blank lines above the dashes.
constexpr const char kSection[] = "\n\n----------";

// Newlines go only between lines, so the text gets no trailing one and an empty list gives an
// empty string.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

BugReportUseCase::BugReportUseCase(config::SyncConfigProvider& provider, platform::Env& env)
    : provider_(provider), env_(env) {}

common::Result<std::string> BugReportUseCase::Exec(const state::AppState& state,
                                                   const std::vector<logs::UILog>& items) const {
  // Read once, so the report's directory, its "path:" line and the tree all use the same settings.
  const config::SyncConfiguration conf = provider_.Get();
  // An empty Path leaves the report relative to the current directory.
  const std::string dir = platform::JoinPath({conf.Path, config::kSettingsDirName});
  const std::string file = platform::JoinPath({dir, common::Format("report_%v.log", UnixSeconds(env_.Now()))});

  // An unknown directory is no reason to withhold the rest of the report.
  common::Result<std::string> exeDir = env_.ExecutableDirectory();
  // The "Executable dir:" line stays in the report, with nothing after the colon.
  if (exeDir.err) exeDir.value.clear();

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
      common::Format("OS: %s", platform::OperatingSystemName()),
      common::Format("ARCH: %s", platform::CpuArchitectureName()),
      kSection,
      "\nLast logs:",
  };
  // The leading newline puts a blank line before each entry; the order of `items` is kept.
  for (const logs::UILog& item : items) {
    lines.push_back(common::Format("\nDate: %s\nType: %s\nTitle: %s\nMessage: %s", item.Timestamp,
                                   item.Type, item.Title, item.Message));
  }
  lines.push_back(kSection);
  lines.push_back("\nPacket Tree:");
  // An empty Path adds no lines here, so the heading then stands alone.
  for (std::string& line : PacketTreeLines(env_, conf.Path)) lines.push_back(std::move(line));

  // The directory must exist before the file is written into it; a failure here skips the write
  // and is reported through the same return below.
  common::Error err = config::MakeSettingsDir(env_, dir);
  if (!err) err = env_.WriteFileAtomic(file, JoinLines(lines), kReportMode);
  if (err) return {file, common::Errorf("cannot write the bug report: %w", err)};
  return {file, {}};
}

}  // namespace usecase::bugreport
