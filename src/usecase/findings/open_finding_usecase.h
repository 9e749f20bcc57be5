// OpenFindingUseCase opens a validation finding's file where the finding
// points: the file is the finding's resourcePath taken in the package
// directory of the pass that found it (never a path that leaves it), the
// place is the line and column of the value its JSON path names, and the
// editor is Visual Studio Code when its launcher is found, else the desktop's
// default application, which is handed documents only.
//
// Threads: Open may be called from any thread (the window's event thread);
// it decides at once and never waits for the editor, whose start runs on a
// thread of the use case's own. LocateAll may be called from any thread and
// reads on it. The destructor waits for the editors' threads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

  // Opens `finding`'s file of the package at `packageRoot` (the directory
  // of the pass that found it; a relative one is taken against the working
  // directory). Gives the status bar's text at once: "Файл вне пакета: PATH"
  // or "Файл не найден: PATH" when nothing is opened, "Файл не открыт, это
  // программа: PATH" when there is no editor and the file is no document the
  // default application may show; empty when the opening has begun. A launch
  // that fails later is told to `report` (and the process's standard error).
  std::string Open(const sync::ValidationError& finding, const std::string& packageRoot,
                   const OpenDefault& openDefault, Report report);

  // Where each of `findings` points, in their order, as Open would go
  // there: the line and column of its JSON path's value when its file lies
  // inside the package at `packageRoot` and holds it; none otherwise. Each
  // file is read and parsed once, however many of the findings name it.
  std::vector<std::optional<common::JsonPosition>> LocateAll(
      const std::vector<const sync::ValidationError*>& findings, const std::string& packageRoot);

 private:
  platform::Env& env_;
  common::ThreadGroup launches_;  // one thread per editor started
};

}  // namespace usecase::findings
