// Child processes through CreateProcessW. Only the handles meant for the child
// are inheritable, and exactly those are named in its handle list, so a child
// started by another thread at the same time never holds our pipe open. Each
// child starts suspended, joins a Job object of its own (so its whole tree can
// be ended) and only then runs; its output is read overlapped from named
// pipes, so its exit and a deadline are seen while a helper it left behind
// still holds them.
// npm's .cmd shims are read and node started with their script directly; any
// other .cmd or .bat runs through cmd.exe, which parses its command line and
// the batch file's lines by rules of its own, so what it cannot carry
// unchanged is refused before it starts.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/npm_shim.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/long_path.h"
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
  const DWORD attrs = GetFileAttributesW(win32::ExtendedPath(Narrow(path)).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `path` (which names a file) with its last element spelled as on disk, so
// "npm" + ".CMD" from PATHEXT shows as the npm.cmd it is.
std::wstring OnDiskName(const std::wstring& path) {
  WIN32_FIND_DATAW d{};
  const HANDLE h = FindFirstFileExW(win32::ExtendedPath(Narrow(path)).c_str(), FindExInfoBasic, &d,
                                    FindExSearchNameMatch, nullptr, 0);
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
  const DWORD attrs = GetFileAttributesW(win32::ExtendedPath(abs).c_str());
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

// A pipe for one of the child's output streams. Ours reads overlapped, so one
// thread waits for the child's exit, both streams and the deadline at once,
// and a read can be given up on while a helper the child left running still
// holds the pipe. The child's end is an ordinary synchronous handle, made
// inheritable (only the handle list decides which child gets it).
common::Error MakeOutputPipe(Handle* ours, Handle* theirs) {
  static std::atomic<unsigned long> serial{0};
  wchar_t name[80];
  swprintf(name, 80, L"\\\\.\\pipe\\kv-workspace-%lu-%lu", GetCurrentProcessId(), ++serial);
  // The first instance or none: nobody else may have made this name first.
  HANDLE r = CreateNamedPipeW(
      name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr);
  if (r == INVALID_HANDLE_VALUE) return SystemError("pipe", "", GetLastError());
  *ours = Handle(r);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // Programs query their output handle (node's libuv does), hence the
  // attributes.
  HANDLE w = CreateFileW(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &sa, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (w == INVALID_HANDLE_VALUE) return SystemError("pipe", "", GetLastError());
  *theirs = Handle(w);
  return {};
}

// Reads one output pipe with one overlapped read at a time. Lives in place
// (the system writes into it while a read is pending) and gives up a pending
// read when it goes away.
class PipeReader {
 public:
  PipeReader() = default;
  ~PipeReader() { Stop(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  common::Error Open(Handle pipe, RunOutput* output, bool isStdoutApart) {
    event_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) return SystemError("pipe", "", GetLastError());
    pipe_ = std::move(pipe);
    output_ = output;
    isStdoutApart_ = isStdoutApart;
    return {};
  }

  bool open() const { return static_cast<bool>(pipe_); }
  // Signalled when the read in progress has completed.
  HANDLE event() const { return event_.get(); }

  // Takes what completed reads brought and starts the next one, until one is
  // in progress or the pipe has ended (every writer gone). True when bytes
  // came. A failed read closes the pipe; its error goes to `err` unless one
  // is there already.
  bool Pump(const std::string& path, common::Error* err) {
    bool got = false;
    // A bounded number of reads that complete at once, so a child that never
    // stops writing cannot keep the deadline and its exit from being seen.
    for (int i = 0; i < 16 && pipe_; ++i) {
      if (!pending_) {
        ov_ = {};
        ov_.hEvent = event_.get();
        if (!::ReadFile(pipe_.get(), buf_, sizeof buf_, nullptr, &ov_)) {
          const DWORD e = GetLastError();
          if (e != ERROR_IO_PENDING) {
            Fail(e, path, err);
            return got;
          }
        }
        pending_ = true;
      }
      DWORD n = 0;
      if (!GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE)) {
        const DWORD e = GetLastError();
        if (e == ERROR_IO_INCOMPLETE) return got;
        pending_ = false;
        Fail(e, path, err);
        return got;
      }
      pending_ = false;
      if (n > 0) {
        output_->Add(std::string_view(buf_, n), isStdoutApart_);
        got = true;
      }
    }
    return got;
  }

  // Gives up the read in progress, if any, and closes the pipe.
  void Stop() {
    if (pending_) {
      CancelIoEx(pipe_.get(), &ov_);
      DWORD n = 0;
      GetOverlappedResult(pipe_.get(), &ov_, &n, TRUE);
      pending_ = false;
    }
    pipe_.Close();
  }

 private:
  void Fail(DWORD e, const std::string& path, common::Error* err) {
    // Every writer has closed its end: the stream is complete.
    if (e != ERROR_BROKEN_PIPE && !*err) *err = SystemError("read output of", path, e);
    pipe_.Close();
  }

  Handle pipe_;
  Handle event_;
  OVERLAPPED ov_{};
  bool pending_ = false;
  RunOutput* output_ = nullptr;
  bool isStdoutApart_ = false;  // standard output, kept apart as well
  char buf_[65536];
};

// The exit code of a child ended on request or at its deadline, as
// TerminateProcess is usually given.
constexpr UINT kKilledExitCode = 1;

// A Job object for one child's tree. Without kill-on-close: what the child
// leaves running outlives the run and the tool (the configurator keeps going
// when the window closes); the job only lets the tree be ended on request.
// A program may still move its own helpers out of it on purpose.
Handle MakeJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
  return job;
}

using Clock = std::chrono::steady_clock;

// Milliseconds until `when`, rounded up so a wake-up never comes a moment
// early and spins; 0 when it has passed.
DWORD MillisUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Reads the pipes until the child has exited and they have drained (or
// fallen silent), ending the tree at the deadline. The first read error, if
// any.
common::Error Wait(const ProcessSpec& spec, const std::string& path, HANDLE process,
                   PipeReader (&readers)[2], const std::function<void()>& endTree, bool* timedOut) {
  const bool hasDeadline = spec.timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + spec.timeout;
  bool exited = false;
  Clock::time_point exitAt, lastData;
  common::Error readErr;
  for (PipeReader& r : readers) r.Pump(path, &readErr);
  for (;;) {
    Clock::time_point now = Clock::now();
    if (!exited && hasDeadline && !*timedOut && now >= deadline) {
      endTree();
      *timedOut = true;
    }
    HANDLE handles[3];
    DWORD n = 0;
    if (!exited) handles[n++] = process;
    for (PipeReader& r : readers) {
      if (r.open()) handles[n++] = r.event();
    }
    DWORD wait = INFINITE;
    const auto sooner = [&](Clock::time_point when) {
      wait = std::min(wait, MillisUntil(when, now));
    };
    if (!exited && hasDeadline && !*timedOut) sooner(deadline);
    if (exited) {
      sooner(lastData + kOutputDrainGrace);
      sooner(exitAt + kOutputDrainLimit);
    }
    if (WaitForMultipleObjects(n, handles, FALSE, wait) == WAIT_FAILED) {
      // Not expected with valid handles; look again a little later.
      Sleep(10);
    }
    now = Clock::now();
    for (PipeReader& r : readers) {
      if (r.Pump(path, &readErr)) lastData = now;
    }
    if (!exited && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      exited = true;
      exitAt = lastData = now;
    }
    // Decided only after a look at the pipes, against the time taken before
    // reading them: what was in them when the grace ran out is still read,
    // however late this thread got to run.
    const bool open = readers[0].open() || readers[1].open();
    if (exited &&
        (!open || now - lastData >= kOutputDrainGrace || now - exitAt >= kOutputDrainLimit)) {
      return readErr;
    }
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
  Handle h(CreateFileW(win32::ExtendedPath(Narrow(path)).c_str(), GENERIC_READ, win32::kShareAll,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

constexpr int kStartAttempts = 3;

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
      const DWORD attrs = GetFileAttributesW(win32::ExtendedPath(spec.workDir).c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) {
        outcome.err = SystemError("chdir", spec.workDir, GetLastError());
        return outcome;
      }
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        outcome.err = common::Error::New("chdir " + spec.workDir + ": not a directory");
        return outcome;
      }
      // A directory too long for CreateProcessW goes as its short form.
      common::Result<std::wstring> childDir = win32::ChildWorkingDirectory(spec.workDir);
      if (childDir.err) {
        outcome.err = childDir.err;
        return outcome;
      }
      wdir = std::move(childDir.value);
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
    // A program too long for CreateProcessW starts by its short form; the
    // command line keeps the name it was given.
    common::Result<std::wstring> application =
        win32::ChildProgramPath(win32::Narrow(launch.application));
    if (application.err) {
      outcome.err = application.err;
      return outcome;
    }
    launch.application = std::move(application.value);
    std::vector<wchar_t> lineBuf(launch.line.begin(), launch.line.end());
    lineBuf.push_back(L'\0');
    std::wstring env = EnvironmentBlock(spec);

    // Ended before it began: as if killed at once, without running it.
    if (spec.control && spec.control->Killed()) {
      outcome.err = common::Error::New(ExitStatusText(kKilledExitCode));
      outcome.exitCode = kKilledExitCode;
      return outcome;
    }

    // The child's ends are made inheritable, ours never are.
    Handle input = OpenNul(GENERIC_READ);
    if (!input) {
      outcome.err = SystemError("open", "NUL", GetLastError());
      return outcome;
    }
    RunOutput output(spec);
    PipeReader readers[2];
    Handle outWrite, errWrite;
    if (spec.captureOutput) {
      Handle outRead, errRead;
      common::Error err = MakeOutputPipe(&outRead, &outWrite);
      if (!err) err = readers[0].Open(std::move(outRead), &output, spec.separateStderr);
      if (!err && spec.separateStderr) {
        err = MakeOutputPipe(&errRead, &errWrite);
        if (!err) err = readers[1].Open(std::move(errRead), &output, false);
      }
      if (err) {
        outcome.err = err;
        return outcome;
      }
    } else {
      outWrite = OpenNul(GENERIC_WRITE);
      if (!outWrite) {
        outcome.err = SystemError("open", "NUL", GetLastError());
        return outcome;
      }
    }
    const HANDLE stdoutHandle = outWrite.get();
    const HANDLE stderrHandle = errWrite ? errWrite.get() : outWrite.get();
    std::vector<HANDLE> inherited = {input.get(), stdoutHandle};
    if (stderrHandle != stdoutHandle) inherited.push_back(stderrHandle);
    HandleList inherit(std::move(inherited));
    if (!inherit.Init()) {
      outcome.err = SystemError("fork/exec", launch.shownPath, GetLastError());
      return outcome;
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = input.get();
    si.StartupInfo.hStdOutput = stdoutHandle;
    si.StartupInfo.hStdError = stderrHandle;
    si.lpAttributeList = inherit.list();
    PROCESS_INFORMATION pi{};
    // Suspended until it is in its job, so nothing it starts escapes. Wine
    // fails a start now and then with "internal error" when the new process
    // died in its own set-up (seen with both cores busy); that start is made
    // again, a few times at most.
    BOOL started = FALSE;
    DWORD startErr = 0;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
      started =
          CreateProcessW(launch.application.c_str(), lineBuf.data(), nullptr, nullptr, TRUE,
                         CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                             EXTENDED_STARTUPINFO_PRESENT,
                         env.data(), wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
      startErr = GetLastError();
      if (started || startErr != ERROR_INTERNAL_ERROR) break;
    }
    // The child holds its own copies; ours would keep the pipes from ever
    // ending.
    outWrite.Close();
    errWrite.Close();
    input.Close();
    if (!started) {
      outcome.err = SystemError("fork/exec", launch.shownPath, startErr);
      return outcome;
    }
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    // Where the job cannot be had (a system that refuses nested jobs), the
    // child alone can still be ended.
    Handle job = MakeJob();
    if (job && !AssignProcessToJobObject(job.get(), process.get())) job.Close();
    const HANDLE processHandle = process.get(), jobHandle = job.get();
    const auto endTree = [processHandle, jobHandle] {
      if (jobHandle != nullptr) TerminateJobObject(jobHandle, kKilledExitCode);
      TerminateProcess(processHandle, kKilledExitCode);
    };
    // Should Kill have come while the child started, Attach ends it before
    // it has run at all.
    if (spec.control) spec.control->Attach(endTree);
    ResumeThread(thread.get());
    thread.Close();

    bool timedOut = false;
    const common::Error readErr = Wait(spec, path, process.get(), readers, endTree, &timedOut);
    if (spec.control) spec.control->Detach();
    // Without a reader a writing child fails instead of blocking for ever.
    for (PipeReader& r : readers) r.Stop();

    output.Finish(outcome);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
      outcome.err = SystemError("wait", path, GetLastError());
      return outcome;
    }
    if (timedOut && code == kKilledExitCode) {
      outcome.err = TimedOut(spec.timeout);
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
