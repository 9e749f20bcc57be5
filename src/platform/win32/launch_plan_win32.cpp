// npm's .cmd shims are read and node started with their script directly; any
// other .cmd or .bat runs through cmd.exe, which parses its command line and
// the batch file's lines by rules of its own, so what it cannot carry
// unchanged is refused before it starts.
#include "platform/win32/launch_plan_win32.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/format.h"
#include "platform/npm_shim.h"
#include "platform/paths.h"
#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/long_path.h"
#include "platform/win32/program_lookup_win32.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// The file's bytes when it is a file on disk of at most kMaxNpmShimSize
// bytes; nothing when it is larger or cannot be read (cmd.exe then runs it and
// reports its own trouble).
std::optional<std::string> ReadShimCandidate(const std::wstring& path) {
  Handle h(CreateFileW(ExtendedPath(Narrow(path)).c_str(), GENERIC_READ, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h || GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
  std::string bytes;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, n);
    if (bytes.size() > kMaxNpmShimSize) return std::nullopt;
  }
}

// PATHEXT without .JS, as the shim searches for node: a node.js script on the
// search path is not node.
std::vector<std::wstring> NodeExtensions() {
  std::vector<std::wstring> exts;
  for (std::wstring& e : PathExtensions()) {
    if (!EqualFoldW(e, L".js")) exts.push_back(std::move(e));
  }
  return exts;
}

// node running the script of the npm shim at `shimPath` with `args`, as the
// shim would start it. Stays empty when that node is itself a batch file,
// which only cmd.exe can run; fails when there is no node.
common::Error ShimLaunch(const NpmShim& shim, const std::string& shimPath,
                         const std::vector<std::wstring>& args, std::optional<Launch>* launch) {
  const std::size_t sep = shimPath.find_last_of("\\/");
  std::string node = JoinPath({std::string_view(shimPath).substr(0, sep), "node.exe"});
  std::wstring argv0 = Widen(node);
  if (!IsFile(argv0)) {
    common::Result<std::string> found = FindOnSearchPath("node", NodeExtensions());
    if (found.err) return found.err;
    if (IsBatchFile(Widen(found.value))) return {};
    node = found.value;
    argv0 = L"node";
  }
  std::vector<std::wstring> argv;
  for (const std::string& o : shim.nodeOptions) argv.push_back(Widen(o));
  argv.push_back(Widen(NpmShimScriptPath(shim, shimPath)));
  argv.insert(argv.end(), args.begin(), args.end());
  *launch = Launch{Widen(node), ProgramCommandLine(argv0, argv), node};
  return {};
}

// The characters a batch file cannot be trusted to carry: cmd.exe expands
// '%' even inside quotes (and '!' where delayed expansion is on, as a script
// may turn it on for itself), a quote cannot be escaped, '&', '^', '(' and ')'
// act wherever a script uses a value unquoted, through CALL or inside a
// parenthesised block, and a line break ends the command.
std::optional<wchar_t> UnsafeForBatch(std::wstring_view text) {
  const std::size_t at = text.find_first_of(L"&^()!%\"\r\n");
  if (at == std::wstring_view::npos) return std::nullopt;
  return text[at];
}

// Characters that make cmd.exe split or act on an unquoted argument.
bool NeedsQuotesForCmd(const std::wstring& arg) {
  return arg.empty() || arg.find_first_of(L" \t\v&|<>^(),;=!'`+[]{}~") != std::wstring::npos;
}

std::wstring SystemDirectory() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::wstring(buf, n);
  const std::wstring root = GetEnv(L"SystemRoot");
  return (root.empty() ? std::wstring(L"C:\\Windows") : root) + L"\\System32";
}

// cmd.exe running the batch file `script` with `args`, or an error naming the
// first character it cannot pass on unchanged.
common::Error CmdLaunch(const std::string& program, const std::wstring& script,
                        const std::vector<std::wstring>& args, Launch* launch) {
  const auto refuse = [&](const std::string& what, wchar_t c) {
    return common::Errorf(
        "exec: %q: cannot run %q through cmd.exe: %s holds %q, which a batch file cannot carry "
        "safely",
        program, Narrow(script), what, Narrow(std::wstring(1, c)));
  };
  if (const std::optional<wchar_t> c = UnsafeForBatch(script)) return refuse("the path", *c);
  std::wstring inner = L"\"" + script + L"\"";
  for (const std::wstring& a : args) {
    if (const std::optional<wchar_t> c = UnsafeForBatch(a)) {
      return refuse("the argument " + common::Quote(Narrow(a)), *c);
    }
    inner += L' ';
    // The script usually hands its arguments on to a program (npm.cmd to
    // node.exe), which reads them by CommandLineToArgvW's rules.
    AppendArgument(inner, a, NeedsQuotesForCmd(a));
  }
  launch->application = SystemDirectory() + L"\\cmd.exe";
  // /d: no AutoRun commands; /q: no command echoed into the output, even
  // before a script's own "@echo off" (Wine's cmd.exe echoes the "::" line
  // npm.cmd opens with); /v:off: '!' stays text even where the registry turns
  // delayed expansion on; /s /c: the rest, without its outer quotes, is the
  // command.
  launch->line = L"\"" + launch->application + L"\" /d /q /v:off /s /c \"" + inner + L"\"";
  launch->shownPath = Narrow(script);
  return {};
}

// Set for every child, whatever the caller gives: a program started by name
// from cmd.exe (the "node" of a .cmd launcher, say) is then never taken from
// the current directory, usually the user's package.
constexpr std::wstring_view kNoCurrentDirectorySearch = L"NoDefaultCurrentDirectoryInExePath";

}  // namespace

common::Error PlanLaunch(const ProcessSpec& spec, const std::string& path, Launch* launch) {
  const std::wstring wpath = Widen(path);
  std::vector<std::wstring> args;
  args.reserve(spec.args.size());
  for (const std::string& a : spec.args) args.push_back(Widen(a));
  if (!IsBatchFile(wpath)) {
    // The child sees the name it was started by, not the path found.
    *launch = Launch{wpath, ProgramCommandLine(Widen(spec.program), args), path};
    return {};
  }
  if (IsCmdFile(wpath)) {
    if (const std::optional<std::string> text = ReadShimCandidate(wpath)) {
      if (const std::optional<NpmShim> shim = ParseNpmShim(*text)) {
        std::optional<Launch> direct;
        if (common::Error err = ShimLaunch(*shim, path, args, &direct)) return err;
        if (direct) {
          *launch = std::move(*direct);
          return {};
        }
      }
    }
  }
  return CmdLaunch(spec.program, wpath, args, launch);
}

std::wstring EnvironmentBlock(const ProcessSpec& spec) {
  std::vector<std::wstring> names;
  for (const auto& kv : spec.env) names.push_back(Widen(kv.first));
  names.emplace_back(kNoCurrentDirectorySearch);
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring_view entry(e);
    // "=C:=C:\dir" entries keep each drive's directory; their name starts with '='.
    const std::size_t eq = entry.find(L'=', 1);
    const std::wstring_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const std::wstring& n : names) replaced = replaced || EqualFoldW(n, name);
    if (!replaced) {
      block.append(entry);
      block += L'\0';
    }
  }
  if (env != nullptr) FreeEnvironmentStringsW(env);
  for (const auto& [name, value] : spec.env) {
    const std::wstring wname = Widen(name);
    if (EqualFoldW(wname, kNoCurrentDirectorySearch)) continue;
    block += wname + L"=" + Widen(value);
    block += L'\0';
  }
  block += kNoCurrentDirectorySearch;
  block += L"=1";
  block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace platform::win32
