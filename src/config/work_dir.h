// The process's working directory, captured once at start-up. It decides where
// the settings file is looked for first, and it is the default package path.
#pragma once

#include <ctime>
#include <string>

#include "common/error.h"
#include "platform/env.h"

namespace config {

// The captured directory; empty before CaptureWorkDir succeeded.
const std::string& workDir();

// Asks the system for the current directory and keeps it as workDir. Called
// once, on the main thread, before anything reads workDir.
common::Error CaptureWorkDir(platform::Env& env);

// The line written to standard error when the capture fails: the local time as
// "YYYY/MM/DD HH:MM:SS", a space and the failure's text, and a line feed.
std::string WorkDirFailureLine(const std::tm& local, const common::Error& err);

}  // namespace config
