#include "platform/npm_shim.h"

#include "common/utf8.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Everything cmd-shim writes before node's options: the directory of the
// file as %dp0%, node.exe from there or else node with .JS out of PATHEXT,
// and a last line that leaves the batch file before node starts.
constexpr std::string_view kHead =
    "@ECHO off\r\n"
    "GOTO start\r\n"
    ":find_dp0\r\n"
    "SET dp0=%~dp0\r\n"
    "EXIT /b\r\n"
    ":start\r\n"
    "SETLOCAL\r\n"
    "CALL :find_dp0\r\n"
    "\r\n"
    "IF EXIST \"%dp0%\\node.exe\" (\r\n"
    "  SET \"_prog=%dp0%\\node.exe\"\r\n"
    ") ELSE (\r\n"
    "  SET \"_prog=node\"\r\n"
    "  SET PATHEXT=%PATHEXT:;.JS;=;%\r\n"
    ")\r\n"
    "\r\n"
    "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\" ";
constexpr std::string_view kScriptOpen = " \"%dp0%\\";
constexpr std::string_view kTail = "\" %*\r\n";

// Options as a "#!" line gives them ("--no-warnings", "--max-old-space-size=100"):
// characters that mean the same to cmd.exe and to node's own parser.
bool IsPlainOptionChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.,:=+/@").find(c) != std::string_view::npos;
}

bool ParseOptions(std::string_view text, std::vector<std::string>* out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && IsPlainOptionChar(text[end])) ++end;
    // cmd-shim trims the line: a blank only ever stands between two options.
    if (end == i) return false;
    out->emplace_back(text.substr(i, end - i));
    if (end == text.size()) break;
    i = end;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == end || i == text.size()) return false;
  }
  return true;
}

// A path relative to the shim's directory, as path.relative gives it and
// cmd-shim writes it inside quotes. '%' would expand and '!' would with
// delayed expansion; a quote would end the quoted text.
bool IsPlainScriptPath(std::string_view path) { return IsPlainLauncherPath(path, "\"%!:/*?<>|"); }

}  // namespace

std::optional<NpmShim> ParseNpmShim(std::string_view text) {
  if (text.size() > kMaxNpmShimSize || !text.starts_with(kHead) || !text.ends_with(kTail)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(kHead.size());
  if (rest.size() < kTail.size()) return std::nullopt;
  rest.remove_suffix(kTail.size());
  const std::size_t open = rest.find(kScriptOpen);
  if (open == std::string_view::npos) return std::nullopt;
  NpmShim shim;
  if (!ParseOptions(rest.substr(0, open), &shim.nodeOptions)) return std::nullopt;
  const std::string_view script = rest.substr(open + kScriptOpen.size());
  if (!IsPlainScriptPath(script)) return std::nullopt;
  shim.script = std::string(script);
  return shim;
}

std::string NpmShimScriptPath(const NpmShim& shim, std::string_view shimPath) {
  const std::size_t sep = shimPath.find_last_of("\\/");
  const std::string_view dir =
      sep == std::string_view::npos ? std::string_view() : shimPath.substr(0, sep + 1);
  return JoinPath({dir, shim.script}, PathStyle::kWindows);
}

bool IsPlainLauncherPath(std::string_view path, std::string_view forbidden) {
  if (path.empty() || !common::IsValidUtf8(path)) return false;
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    if (forbidden.find(c) != std::string_view::npos) return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = path.find('\\', start);
    const std::string_view element =
        path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (element.empty() || element == ".") return false;
    if (sep == std::string_view::npos) return element != "..";
    start = sep + 1;
  }
}

}  // namespace platform
