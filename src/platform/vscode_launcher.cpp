/*
 * Turns the text of a batch launcher into the program, leading arguments and environment entries
 * it would start with, without running cmd.exe. ParseVsCodeLauncher walks the lines and hands each
 * to ParseSet or ParseStart, which fill one shared result. The first line that fits no known form
 * ends the parse with nothing, so a half-filled result never gets out. The paths stay relative
 * until VsCodeLauncherPath joins them to the launcher's directory.
 */
#include "platform/vscode_launcher.h"

#include "common/utf8.h"
#include "platform/npm_shim.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Folds ASCII letters only, whatever the locale; bytes of multi-byte UTF-8 characters pass
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsValueChar(char c) { return IsNameChar(c) || c == '-' || c == '.'; }

// "NAME=VALUE" after "set ".
bool ParseSet(std::string_view text, VsCodeLauncher& out) {
  // Splits at the first "=": a second one lands in the value, where IsValueChar refuses it.
  // Quotes, as in set "A=b", fail the name check.
  const std::size_t eq = text.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  const std::string_view name = text.substr(0, eq);
  const std::string_view value = text.substr(eq + 1);
  for (const char c : name) {
    if (!IsNameChar(c)) return false;
  }
  for (const char c : value) {
    if (!IsValueChar(c)) return false;
  }
  out.env.emplace_back(name, value);
  return true;
}

// A path inside the quotes after "%~dp0": names and ".." between single
// backslashes ("%~dp0" ends with one, so a leading one is doubled and harmless).
// '%' and '!' would expand, '^', '&', '|', '<', '>' and the parentheses act
// wherever a launcher passes a value on unquoted; ':', '/' and the wildcards
// have no place in a relative path.
bool IsPlainRelativePath(std::string_view path) {
  if (path.starts_with('\\')) path.remove_prefix(1);
  return IsPlainLauncherPath(path, "\"%!^&|<>():/*?");
}

// `[call ]"%~dp0P1" "%~dp0P2" ... %*`.
bool ParseStart(std::string_view line, VsCodeLauncher& out) {
  constexpr std::string_view kCall = "call ";
  constexpr std::string_view kOpen = "\"%~dp0";
  constexpr std::string_view kRest = " %*";
  if (StartsWithFold(line, kCall)) line.remove_prefix(kCall.size());
  // The caller's arguments must come last. With " %*" cut off, only quoted paths one space apart
  // may remain, so the loop below can end on an empty line.
  if (!line.ends_with(kRest)) return false;
  line.remove_suffix(kRest.size());
  std::vector<std::string> paths;
  for (;;) {
    if (!line.starts_with(kOpen)) return false;
    line.remove_prefix(kOpen.size());
    const std::size_t close = line.find('"');
    if (close == std::string_view::npos) return false;
    const std::string_view path = line.substr(0, close);
    if (!IsPlainRelativePath(path)) return false;
    paths.emplace_back(path);
    line.remove_prefix(close + 1);
    if (line.empty()) break;
    if (!line.starts_with(' ')) return false;
    line.remove_prefix(1);
  }
  // Never empty here: the loop breaks only after storing a path. From "%~dp0..\Code.exe"
  // "%~dp0..\cli.js" %* the program is ..\Code.exe and the one argument ..\cli.js.
  const std::string& program = paths.front();
  // The length test comes first, since size() - 4 would wrap around for a shorter name.
  if (program.size() < 4 ||
      !EqualFold(std::string_view(program).substr(program.size() - 4), ".exe")) {
    return false;
  }
  out.program = program;
  out.args.assign(paths.begin() + 1, paths.end());
  return true;
}

}  // namespace

std::optional<VsCodeLauncher> ParseVsCodeLauncher(std::string_view text) {
  if (text.size() > kMaxVsCodeLauncherSize) return std::nullopt;
  VsCodeLauncher out;
  bool started = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final line break, end is npos: the line is all that remains, and the text is
    // emptied so the loop stops.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (EqualFold(line, "@echo off") || EqualFold(line, "setlocal") ||
        EqualFold(line, "endlocal") ||
        EqualFold(line, "IF %ERRORLEVEL% NEQ 0 EXIT /b %ERRORLEVEL%")) {
      continue;
    }
    if (StartsWithFold(line, "set ")) {
      // A variable set after the start line could not reach the program already started, so such a
      // file is refused.
      if (started || !ParseSet(line.substr(4), out)) return std::nullopt;
      continue;
    }
    if (started || !ParseStart(line, out)) return std::nullopt;
    started = true;
  }
  if (!started) return std::nullopt;
  return out;
}

std::string VsCodeLauncherPath(std::string_view relative, std::string_view launcherPath) {
  const std::size_t sep = launcherPath.find_last_of("\\/");
  // The separator stays on the directory, as in the expansion of %~dp0: C:\VS\bin\code.cmd gives
  // C:\VS\bin\.
  const std::string_view dir =
      sep == std::string_view::npos ? std::string_view() : launcherPath.substr(0, sep + 1);
  return JoinPath({dir, relative}, PathStyle::kWindows);
}

}  // namespace platform
