// npm's launchers on Windows. For each command a package installs, npm
// writes a .cmd file (its cmd-shim) that starts the node.exe beside the file
// when there is one, else "node" from the search path, with the package's
// script. The process runner reads such a file and starts node itself with an
// argument vector, so no batch parser ever sees the script's path or the
// caller's arguments; anything else keeps going through cmd.exe.
//
// Recognition is strict: the text must be exactly what cmd-shim writes for a
// "#!/usr/bin/env node" script (its versions 4.1 to 8, those of npm 9 to 11
// among them, write the same bytes: CRLF line ends, no byte order mark), and
// the script path and node's options must hold nothing cmd.exe would read
// differently from plain text. A file that differs in any other byte is no
// shim here.
//
// Pure text; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A shim read is never longer than this; a larger file is no shim.
inline constexpr std::size_t kMaxNpmShimSize = 64 * 1024;

struct NpmShim {
  // The script relative to the shim's directory, with "\" between elements,
  // as written after "%dp0%\".
  std::string script;
  // What the script's "#!" line gives node before the script, in order.
  std::vector<std::string> nodeOptions;
};

// What `text` (a .cmd file's bytes) starts, or nothing when it is no npm shim
// for a node script: npm's own npm.cmd, a shim of a script run by another
// program or with environment settings, a hand-written or edited file.
std::optional<NpmShim> ParseNpmShim(std::string_view text);

// The absolute path of the script `shim` names, for the shim file at
// `shimPath` (absolute, Windows form): the shim's directory joined with the
// script and cleaned, as Windows resolves "%~dp0\..\x".
std::string NpmShimScriptPath(const NpmShim& shim, std::string_view shimPath);

// A path relative to a launcher's directory as launchers write it inside
// quotes: names between single backslashes and "..", in valid UTF-8, with no
// control character and none of `forbidden` (what cmd.exe would expand or
// act on where the value is passed on, and what has no place in such a path).
bool IsPlainLauncherPath(std::string_view path, std::string_view forbidden);

}  // namespace platform
