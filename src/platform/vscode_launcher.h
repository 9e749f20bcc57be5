// Visual Studio Code's launcher on Windows. The "code" on the search path is
// bin\code.cmd, a batch file that sets a few environment variables and starts
// Code.exe (Electron, run as Node.js) with its command-line script and the
// caller's arguments. cmd.exe would read a file path given to it by rules of
// its own ("%", "^", "&" and parentheses are common in Windows paths), so the
// tool reads the file instead and starts Code.exe itself with an argument
// vector; the process runner's cmd.exe route, which refuses such arguments,
// is left for a file that is no launcher of this shape.
//
// Recognition is strict, line by line (CRLF or LF line ends, blank lines
// ignored, commands in any letter case):
//   @echo off | setlocal | endlocal
//   set NAME=VALUE          NAME of letters, digits and "_", VALUE of those
//                           and "-" and "." or empty; before the start only
//   IF %ERRORLEVEL% NEQ 0 EXIT /b %ERRORLEVEL%
//   [call ]"%~dp0PATH" ["%~dp0PATH"...] %*    the start, exactly once
// where each PATH is relative to the file's directory, of names and ".."
// between backslashes, holding nothing cmd.exe would read differently from
// plain text, and the first names an .exe. Any other line, or any other
// character, and the file is no launcher here.
//
// Pure text; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A launcher read is never longer than this; a larger file is no launcher.
inline constexpr std::size_t kMaxVsCodeLauncherSize = 64 * 1024;

struct VsCodeLauncher {
  // What the "set" lines give, in order. "set NAME=" removes NAME under
  // cmd.exe; here it is NAME with an empty value, which VS Code reads alike.
  std::vector<std::pair<std::string, std::string>> env;
  // The program, relative to the launcher's directory ("..\Code.exe").
  std::string program;
  // What the program gets before the caller's arguments, each relative to the
  // launcher's directory ("..\resources\app\out\cli.js").
  std::vector<std::string> args;
};

// What `text` (a .cmd file's bytes) starts, or nothing when it is not such a
// launcher.
std::optional<VsCodeLauncher> ParseVsCodeLauncher(std::string_view text);

// The absolute path `relative` (from a VsCodeLauncher) names for the launcher
// file at `launcherPath` (absolute, Windows form), as "%~dp0" expands there.
std::string VsCodeLauncherPath(std::string_view relative, std::string_view launcherPath);

}  // namespace platform
