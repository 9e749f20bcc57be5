// OpenFindingUseCase opens a validation finding's file where the finding
// points: the file is the finding's resourcePath taken in the package
// directory (never a path that leaves it), the place is the line and column
// of the value its JSON path names, and the editor is Visual Studio Code when
// its launcher is found, else the desktop's default application.
//
// Threads: Open may be called from any thread (the window's event thread);
// it decides at once and never waits for the editor, whose start runs on a
// thread of the use case's own. The destructor waits for those threads.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/json_locate.h"
#include "common/thread_group.h"
#include "platform/env.h"
#include "usecase/sync/parse_output.h"

namespace usecase::findings {

class OpenFindingUseCase {
 public:
  // Opens a file in the desktop's default application; `failed` is called,
  // from any thread, with the text to show should that fail.
  using OpenDefault = std::function<void(const std::string& file,
                                         std::function<void(const std::string& failure)> failed)>;
  // A later failure of a launch, with the text for the status bar.
  using Report = std::function<void(const std::string& text)>;

  explicit OpenFindingUseCase(platform::Env& env);
  ~OpenFindingUseCase();
  OpenFindingUseCase(const OpenFindingUseCase&) = delete;
  OpenFindingUseCase& operator=(const OpenFindingUseCase&) = delete;

  // Opens `finding`'s file of the package at `packagePath` (the Path setting
  // as configured, made absolute against the working directory). Gives the
  // status bar's text at once: "Файл вне пакета: PATH" or "Файл не найден:
  // PATH" when nothing is opened; empty when the opening has begun. A launch
  // that fails later is told to `report` (and the process's standard error).
  std::string Open(const sync::ValidationError& finding, const std::string& packagePath,
                   const OpenDefault& openDefault, Report report);

  // Where `finding` points, as Open would go there: the line and column of
  // its JSON path's value when its file lies inside the package and holds
  // it; none otherwise. Reads the file on the calling thread.
  std::optional<common::JsonPosition> Locate(const sync::ValidationError& finding,
                                             const std::string& packagePath);

 private:
  platform::Env& env_;
  common::ThreadGroup launches_;  // one thread per editor started
};

}  // namespace usecase::findings
