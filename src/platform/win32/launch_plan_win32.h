// What CreateProcessW is handed for a run, planned before anything starts:
// the image and command line for the program found (an executable as it is,
// an npm .cmd shim as the node it runs, any other batch file through
// cmd.exe), and the child's environment block. Only reads files and the
// environment; safe from any thread.
#pragma once

#include <string>

#include "common/error.h"
#include "platform/process.h"

namespace platform::win32 {

struct Launch {
  std::wstring application;  // the image to load
  std::wstring line;         // its command line
  std::string shownPath;     // the program named in an error to start it
};

// How `path` (found for spec.program) starts. An npm shim (npm_shim.h) runs
// the node.exe beside it, else node from the search path (absolute entries
// only, never the current directory, which the shim under cmd.exe would try
// first); a shim whose node is itself a batch file, and any other .cmd or
// .bat, runs through cmd.exe. Fails when the shim has no node, or with a text
// naming the first character of the batch file's path or an argument that
// cmd.exe cannot pass on unchanged.
common::Error PlanLaunch(const ProcessSpec& spec, const std::string& path, Launch* launch);

// The inherited environment without the entries spec.env replaces (names
// compared ignoring case, as Windows does), then spec.env in its order, then
// NoDefaultCurrentDirectoryInExePath=1; a block of NUL-terminated entries
// ending with an empty one.
std::wstring EnvironmentBlock(const ProcessSpec& spec);

}  // namespace platform::win32
