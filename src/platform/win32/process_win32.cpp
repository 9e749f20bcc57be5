// Child processes through CreateProcessW. Only the handles meant for the child
// are inheritable, and exactly those are named in its handle list, so a child
// started by another thread at the same time never holds our pipe open.
// npm's .cmd shims are read and node started with their script directly; any
// other .cmd or .bat runs through cmd.exe, which parses its command line and
// the batch file's lines by rules of its own, so what it cannot carry
// unchanged is refused before it starts.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/npm_shim.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::EqualFoldW;
using win32::Handle;
using win32::Narrow;
using win32::SystemError;
using win32::Widen;

common::Error NotFound(const std::string& program) {
  return common::Errorf("exec: %q: executable file not found in %%PATH%%", program);
}

std::wstring GetEnv(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

std::vector<std::wstring> Split(const std::wstring& list) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring item = list.substr(start, end - start);
    start = end + 1;
    // PATH entries may be quoted ("C:\Program Files\nodejs").
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') {
      item = item.substr(1, item.size() - 2);
    }
    if (!item.empty()) out.push_back(std::move(item));
  }
  return out;
}

// The extensions to try, in order: PATHEXT's (Wine spells them in lower
// case), or the system's defaults.
std::vector<std::wstring> PathExtensions() {
  std::vector<std::wstring> exts;
  for (std::wstring& e : Split(GetEnv(L"PATHEXT"))) {
    if (e.front() != L'.') e.insert(e.begin(), L'.');
    exts.push_back(std::move(e));
  }
  if (exts.empty()) exts = {L".com", L".exe", L".bat", L".cmd"};
  return exts;
}

// The extension of the last element of `path`, with its dot; empty if none.
std::wstring_view ExtensionOf(std::wstring_view path) {
  const std::size_t dot = path.rfind(L'.');
  const std::size_t sep = path.find_last_of(L"\\/:");
  if (dot == std::wstring_view::npos || (sep != std::wstring_view::npos && dot < sep)) return {};
  return path.substr(dot);
}

bool HasExtensionIn(std::wstring_view path, const std::vector<std::wstring>& exts) {
  const std::wstring_view ext = ExtensionOf(path);
  if (ext.empty()) return false;
  for (const std::wstring& e : exts) {
    if (EqualFoldW(ext, e)) return true;
  }
  return false;
}

bool IsBatchFile(std::wstring_view path) {
  const std::wstring_view ext = ExtensionOf(path);
  return EqualFoldW(ext, L".cmd") || EqualFoldW(ext, L".bat");
}

bool IsCmdFile(std::wstring_view path) { return EqualFoldW(ExtensionOf(path), L".cmd"); }

bool IsFile(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `path` (which names a file) with its last element spelled as on disk, so
// "npm" + ".CMD" from PATHEXT shows as the npm.cmd it is.
std::wstring OnDiskName(const std::wstring& path) {
  WIN32_FIND_DATAW d{};
  const HANDLE h =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return path;
  FindClose(h);
  const std::size_t sep = path.find_last_of(L"\\/");
  return path.substr(0, sep == std::wstring::npos ? 0 : sep + 1) + d.cFileName;
}

// `base` as it stands when it already ends in an executable extension, else
// `base` with the first extension that names a file. A name without one is
// never run as it stands: npm puts a shell script without extension beside
// every .cmd it makes.
bool Complete(const std::wstring& base, const std::vector<std::wstring>& exts, std::wstring* out) {
  if (HasExtensionIn(base, exts) && IsFile(base)) {
    *out = base;
    return true;
  }
  for (const std::wstring& e : exts) {
    const std::wstring candidate = base + e;
    if (IsFile(candidate)) {
      *out = OnDiskName(candidate);
      return true;
    }
  }
  return false;
}

bool HasDirectories(const std::string& program) {
  return program.find_first_of("\\/:") != std::string::npos;
}

common::Result<std::string> Search(const std::string& program,
                                   const std::vector<std::wstring>& exts) {
  if (program.empty()) return {{}, NotFound(program)};
  for (const std::wstring& dir : Split(GetEnv(L"PATH"))) {
    // Relative entries name the current directory, usually the user's
    // package: a npm.cmd planted there must never run by accident.
    if (!IsAbsolutePath(Narrow(dir), PathStyle::kWindows)) continue;
    std::wstring found;
    if (Complete(Widen(JoinPath({Narrow(dir), program})), exts, &found)) {
      return {Narrow(found), {}};
    }
  }
  return {{}, NotFound(program)};
}

common::Result<std::string> Search(const std::string& program) {
  return Search(program, PathExtensions());
}

// A program named with directories: absolute against `base` (when relative),
// then completed.
common::Result<std::string> Resolve(const std::string& program, const std::string& base) {
  const std::string abs =
      IsAbsolutePath(program) ? CleanPath(program) : AbsolutePath(program, base);
  const std::wstring wabs = Widen(abs);
  const DWORD attrs = GetFileAttributesW(wabs.c_str());
  std::wstring found;
  if (Complete(wabs, PathExtensions(), &found)) return {Narrow(found), {}};
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {{}, common::Errorf("exec: %q: is a directory", program)};
  }
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    return {{},
            common::Errorf("exec: %q: not an executable file (no extension of PATHEXT)", program)};
  }
  return {{},
          common::Errorf("exec: %q: %w", program, SystemError("stat", abs, ERROR_FILE_NOT_FOUND))};
}

std::string CurrentDirectory() {
  auto [dir, err] = Paths::Default().WorkingDirectory();
  return dir;
}

// Set for every child, whatever the caller gives: a program started by name
// from cmd.exe (the "node" of a .cmd launcher, say) is then never taken from
// the current directory, usually the user's package.
constexpr std::wstring_view kNoCurrentDirectorySearch = L"NoDefaultCurrentDirectoryInExePath";

// The inherited environment without the entries spec.env replaces (names
// compared ignoring case, as Windows does), then spec.env in its order, then
// NoDefaultCurrentDirectoryInExePath=1; a block of NUL-terminated entries
// ending with an empty one.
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

// Owns an attribute list naming the handles a child may inherit.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~HandleList() {
    if (ready_) DeleteProcThreadAttributeList(list());
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  bool Init() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return false;
    ready_ = true;
    return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buf_;
  bool ready_ = false;
};

Handle OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::wstring SystemDirectory() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::wstring(buf, n);
  const std::wstring root = GetEnv(L"SystemRoot");
  return (root.empty() ? std::wstring(L"C:\\Windows") : root) + L"\\System32";
}

common::Error ReadAll(HANDLE h, const std::string& path, std::string* out) {
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const DWORD err = GetLastError();
      // Every writer has closed its end: the output is complete.
      if (err == ERROR_BROKEN_PIPE) return {};
      return SystemError("read output of", path, err);
    }
    if (n == 0) continue;
    out->append(buf, n);
  }
}

// What CreateProcessW is given for one run.
struct Launch {
  std::wstring application;  // the image to load
  std::wstring line;         // its command line
  std::string shownPath;     // the program named in an error to start it
};

// The file's bytes when it is a file on disk of at most kMaxNpmShimSize
// bytes; nothing when it is larger or cannot be read (cmd.exe then runs it and
// reports its own trouble).
std::optional<std::string> ReadShimCandidate(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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
// shim would start it: the node.exe beside the shim, else "node" from the
// search path (absolute entries only, never the current directory, which the
// shim under cmd.exe would try first). Stays empty when that node is itself a
// batch file, which only cmd.exe can run; fails when there is no node.
common::Error ShimLaunch(const NpmShim& shim, const std::string& shimPath,
                         const std::vector<std::wstring>& args, std::optional<Launch>* launch) {
  const std::size_t sep = shimPath.find_last_of("\\/");
  std::string node = JoinPath({std::string_view(shimPath).substr(0, sep), "node.exe"});
  std::wstring argv0 = Widen(node);
  if (!IsFile(argv0)) {
    common::Result<std::string> found = Search("node", NodeExtensions());
    if (found.err) return found.err;
    if (IsBatchFile(Widen(found.value))) return {};
    node = found.value;
    argv0 = L"node";
  }
  std::vector<std::wstring> argv;
  for (const std::string& o : shim.nodeOptions) argv.push_back(Widen(o));
  argv.push_back(Widen(NpmShimScriptPath(shim, shimPath)));
  argv.insert(argv.end(), args.begin(), args.end());
  *launch = Launch{Widen(node), win32::ProgramCommandLine(argv0, argv), node};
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
    win32::AppendArgument(inner, a, NeedsQuotesForCmd(a));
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

// How `path` (found for spec.program) starts: an executable as it is, an npm
// shim as the node it runs, any other batch file through cmd.exe.
common::Error PlanLaunch(const ProcessSpec& spec, const std::string& path, Launch* launch) {
  const std::wstring wpath = Widen(path);
  std::vector<std::wstring> args;
  args.reserve(spec.args.size());
  for (const std::string& a : spec.args) args.push_back(Widen(a));
  if (!IsBatchFile(wpath)) {
    // The child sees the name it was started by, not the path found.
    *launch = Launch{wpath, win32::ProgramCommandLine(Widen(spec.program), args), path};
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

class Win32ProcessRunner final : public ProcessRunner {
 public:
  common::Result<std::string> LookPath(const std::string& program) override {
    if (HasDirectories(program)) return Resolve(program, CurrentDirectory());
    return Search(program);
  }

  ProcessOutcome Run(const ProcessSpec& spec) override {
    ProcessOutcome outcome;
    if (HasNulByte(spec)) {
      outcome.err = SystemError("fork/exec", spec.program, ERROR_INVALID_PARAMETER);
      return outcome;
    }
    std::wstring wdir;
    if (!spec.workDir.empty()) {
      // CreateProcessW says only "the directory name is invalid"; name the
      // directory's own problem instead.
      wdir = Widen(spec.workDir);
      const DWORD attrs = GetFileAttributesW(wdir.c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) {
        outcome.err = SystemError("chdir", spec.workDir, GetLastError());
        return outcome;
      }
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        outcome.err = common::Error::New("chdir " + spec.workDir + ": not a directory");
        return outcome;
      }
    }
    common::Result<std::string> found;
    if (HasDirectories(spec.program)) {
      const std::string cwd = CurrentDirectory();
      found = Resolve(spec.program, spec.workDir.empty() ? cwd : MakeAbsolute(spec.workDir, cwd));
    } else {
      found = Search(spec.program);
    }
    if (found.err) {
      outcome.err = found.err;
      return outcome;
    }
    const std::string& path = found.value;
    Launch launch;
    if (common::Error err = PlanLaunch(spec, path, &launch)) {
      outcome.err = err;
      return outcome;
    }
    std::vector<wchar_t> lineBuf(launch.line.begin(), launch.line.end());
    lineBuf.push_back(L'\0');
    std::wstring env = EnvironmentBlock(spec);

    // The child's ends are made inheritable, ours never are.
    Handle readEnd, writeEnd;
    Handle input = OpenNul(GENERIC_READ);
    if (!input) {
      outcome.err = SystemError("open", "NUL", GetLastError());
      return outcome;
    }
    if (spec.captureOutput) {
      HANDLE r = nullptr, w = nullptr;
      if (!CreatePipe(&r, &w, nullptr, 0)) {
        outcome.err = SystemError("pipe", "", GetLastError());
        return outcome;
      }
      readEnd = Handle(r);
      writeEnd = Handle(w);
      if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        outcome.err = SystemError("pipe", "", GetLastError());
        return outcome;
      }
    } else {
      writeEnd = OpenNul(GENERIC_WRITE);
      if (!writeEnd) {
        outcome.err = SystemError("open", "NUL", GetLastError());
        return outcome;
      }
    }
    HandleList inherit({input.get(), writeEnd.get()});
    if (!inherit.Init()) {
      outcome.err = SystemError("fork/exec", launch.shownPath, GetLastError());
      return outcome;
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = input.get();
    si.StartupInfo.hStdOutput = writeEnd.get();
    si.StartupInfo.hStdError = writeEnd.get();
    si.lpAttributeList = inherit.list();
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(launch.application.c_str(), lineBuf.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       env.data(), wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
    const DWORD startErr = GetLastError();
    // The child holds its own copies; ours would keep the pipe from ever ending.
    writeEnd.Close();
    input.Close();
    if (!started) {
      outcome.err = SystemError("fork/exec", launch.shownPath, startErr);
      return outcome;
    }
    Handle process(pi.hProcess);
    CloseHandle(pi.hThread);

    common::Error readErr;
    if (spec.captureOutput) readErr = ReadAll(readEnd.get(), path, &outcome.output);
    // Without a reader a writing child fails instead of blocking forever.
    readEnd.Close();

    DWORD code = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &code)) {
      outcome.err = SystemError("wait", path, GetLastError());
      return outcome;
    }
    outcome.exitCode = code;
    if (readErr) {
      outcome.err = readErr;
    } else if (code != 0) {
      outcome.err = common::Error::New(ExitStatusText(code));
    }
    return outcome;
  }
};

}  // namespace

ProcessRunner& ProcessRunner::Default() {
  static Win32ProcessRunner runner;
  return runner;
}

}  // namespace platform
