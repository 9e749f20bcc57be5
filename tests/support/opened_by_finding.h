// What OpenFindingUseCase's tests share: a recorder of the files given to the
// default application and the texts reported (from whichever thread), the
// real platform with no editor installed, and VS Code's Windows launcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "usecase/findings/open_finding_usecase.h"

namespace testutil {

class Seen {
 public:
  // Records the file; answers with `failure` when one is given.
  usecase::findings::OpenFindingUseCase::OpenDefault Default(std::string failure = "") {
    return
        [this, failure](const std::string& file, std::function<void(const std::string&)> failed) {
          {
            std::lock_guard lock(mu_);
            opened_.push_back(file);
          }
          if (!failure.empty()) failed(failure);
        };
  }
  usecase::findings::OpenFindingUseCase::Report Report() {
    return [this](const std::string& text) {
      std::lock_guard lock(mu_);
      reports_.push_back(text);
      changed_.notify_all();
    };
  }
  bool WaitForReport() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !reports_.empty(); });
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::string> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
  std::vector<std::string> reports_;
};

// The real platform where no editor is installed: a finding's file opens in
// the desktop's default application.
class NoEditorEnv : public platform::EnvWrapper {
 public:
  NoEditorEnv() : EnvWrapper(platform::Env::Default()) {}
  common::Result<std::string> LookPath(const std::string& program) override {
    if (program == "code") return {{}, common::Error::New("exec: \"code\": not found")};
    return EnvWrapper::LookPath(program);
  }
};

// VS Code's launcher on Windows, bin\code.cmd, as its installer lays it down.
inline constexpr char kVsCodeCmd[] =
    "@echo off\r\n"
    "setlocal\r\n"
    "set VSCODE_DEV=\r\n"
    "set ELECTRON_RUN_AS_NODE=1\r\n"
    "\"%~dp0..\\Code.exe\" \"%~dp0..\\resources\\app\\out\\cli.js\" %*\r\n"
    "IF %ERRORLEVEL% NEQ 0 EXIT /b %ERRORLEVEL%\r\n"
    "endlocal\r\n";

}  // namespace testutil
