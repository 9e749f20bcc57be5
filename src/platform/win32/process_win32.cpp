// Child processes through CreateProcessW. Only the handles meant for the child
// are inheritable, and exactly those are named in its handle list, so a child
// started by another thread at the same time never holds our pipe open. Each
// child starts suspended, joins a Job object of its own (so its whole tree can
// be ended) and only then runs; its output is read overlapped from named
// pipes, so its exit and a deadline are seen while a helper it left behind
// still holds them. Which program runs is program_lookup_win32.h's to find,
// how it starts launch_plan_win32.h's to plan.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32/handle.h"
#include "platform/win32/launch_plan_win32.h"
#include "platform/win32/long_path.h"
#include "platform/win32/program_lookup_win32.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::Handle;
using win32::Narrow;
using win32::SystemError;

// The exit code of a child ended on request or at its deadline, as
// TerminateProcess is usually given.
constexpr UINT kKilledExitCode = 1;

constexpr int kStartAttempts = 3;

std::string CurrentDirectory() {
  auto [dir, err] = Paths::Default().WorkingDirectory();
  return dir;
}

// Everything CreateProcessW is handed for one run, settled before anything
// starts.
struct Plan {
  std::string path;  // the program found, named in the errors of its run
  win32::Launch launch;
  std::wstring workDir;  // empty: the process's own
  std::wstring environment;
};

// `dir` in the form CreateProcessW takes. It says only "the directory name is
// invalid" for any problem; this names the directory's own.
common::Result<std::wstring> ChildDirectory(const std::string& dir) {
  const DWORD attrs = GetFileAttributesW(win32::ExtendedPath(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return {{}, SystemError("chdir", dir, GetLastError())};
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {{}, common::Error::New("chdir " + dir + ": not a directory")};
  }
  // A directory too long for CreateProcessW goes as its short form.
  return win32::ChildWorkingDirectory(dir);
}

// The program of `spec`: a name with directories taken from the child's
// working directory, a bare name from the search path.
common::Result<std::string> FindProgram(const ProcessSpec& spec) {
  if (!win32::HasDirectories(spec.program)) return win32::FindOnSearchPath(spec.program);
  const std::string cwd = CurrentDirectory();
  return win32::ResolveProgramPath(spec.program,
                                   spec.workDir.empty() ? cwd : MakeAbsolute(spec.workDir, cwd));
}

common::Error MakePlan(const ProcessSpec& spec, Plan* plan) {
  if (HasNulByte(spec)) return SystemError("fork/exec", spec.program, ERROR_INVALID_PARAMETER);
  if (!spec.workDir.empty()) {
    common::Result<std::wstring> dir = ChildDirectory(spec.workDir);
    if (dir.err) return dir.err;
    plan->workDir = std::move(dir.value);
  }
  common::Result<std::string> found = FindProgram(spec);
  if (found.err) return found.err;
  plan->path = std::move(found.value);
  if (common::Error err = win32::PlanLaunch(spec, plan->path, &plan->launch)) return err;
  // A program too long for CreateProcessW starts by its short form; the
  // command line keeps the name it was given.
  common::Result<std::wstring> application =
      win32::ChildProgramPath(Narrow(plan->launch.application));
  if (application.err) return application.err;
  plan->launch.application = std::move(application.value);
  plan->environment = win32::EnvironmentBlock(spec);
  return {};
}

Handle OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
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

// The child's three streams: input from NUL, output into the pipes we read
// (into NUL when it is not captured). The child's ends are inheritable, ours
// never are. Lives in place: the system writes into its readers.
class ChildStdio {
 public:
  ChildStdio() = default;
  ChildStdio(const ChildStdio&) = delete;
  ChildStdio& operator=(const ChildStdio&) = delete;

  common::Error Open(const ProcessSpec& spec, RunOutput* output) {
    input_ = OpenNul(GENERIC_READ);
    if (!input_) return SystemError("open", "NUL", GetLastError());
    if (!spec.captureOutput) {
      outWrite_ = OpenNul(GENERIC_WRITE);
      return outWrite_ ? common::Error{} : SystemError("open", "NUL", GetLastError());
    }
    Handle outRead, errRead;
    common::Error err = MakeOutputPipe(&outRead, &outWrite_);
    if (!err) err = readers_[0].Open(std::move(outRead), output, spec.separateStderr);
    if (!err && spec.separateStderr) {
      err = MakeOutputPipe(&errRead, &errWrite_);
      if (!err) err = readers_[1].Open(std::move(errRead), output, false);
    }
    return err;
  }

  HANDLE input() const { return input_.get(); }
  HANDLE output() const { return outWrite_.get(); }
  HANDLE error() const { return errWrite_ ? errWrite_.get() : outWrite_.get(); }
  // The handles the child inherits, each once.
  std::vector<HANDLE> Inherited() const {
    std::vector<HANDLE> handles = {input(), output()};
    if (error() != output()) handles.push_back(error());
    return handles;
  }

  // Once CreateProcessW has returned: the child holds its own copies; ours
  // would keep the pipes from ever ending.
  void CloseChildEnds() {
    outWrite_.Close();
    errWrite_.Close();
    input_.Close();
  }

  PipeReader (&readers())[2] { return readers_; }
  // Without a reader a writing child fails instead of blocking for ever.
  void StopReading() {
    for (PipeReader& r : readers_) r.Stop();
  }

 private:
  Handle input_, outWrite_, errWrite_;
  PipeReader readers_[2];
};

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

// A started child and the Job object its tree runs in (none where the system
// refuses one: the child alone can still be ended).
struct Child {
  Handle process;
  Handle job;

  void EndTree() const {
    if (job) TerminateJobObject(job.get(), kKilledExitCode);
    TerminateProcess(process.get(), kKilledExitCode);
  }
};

// Starts `plan` with `stdio` suspended, until it is in its job, so nothing it
// starts escapes; then spec.control may end it, and only then does it run.
common::Error Start(Plan& plan, const ProcessSpec& spec, ChildStdio& stdio, Child* child) {
  HandleList inherit(stdio.Inherited());
  if (!inherit.Init()) return SystemError("fork/exec", plan.launch.shownPath, GetLastError());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = stdio.input();
  si.StartupInfo.hStdOutput = stdio.output();
  si.StartupInfo.hStdError = stdio.error();
  si.lpAttributeList = inherit.list();
  std::vector<wchar_t> line(plan.launch.line.begin(), plan.launch.line.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION pi{};
  // Wine fails a start now and then with "internal error" when the new
  // process died in its own set-up (seen with both cores busy); that start is
  // made again, a few times at most.
  BOOL started = FALSE;
  DWORD startErr = 0;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    started =
        CreateProcessW(plan.launch.application.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                           EXTENDED_STARTUPINFO_PRESENT,
                       plan.environment.data(),
                       plan.workDir.empty() ? nullptr : plan.workDir.c_str(), &si.StartupInfo, &pi);
    startErr = GetLastError();
    if (started || startErr != ERROR_INTERNAL_ERROR) break;
  }
  stdio.CloseChildEnds();
  if (!started) return SystemError("fork/exec", plan.launch.shownPath, startErr);
  child->process = Handle(pi.hProcess);
  Handle thread(pi.hThread);
  child->job = MakeJob();
  if (child->job && !AssignProcessToJobObject(child->job.get(), child->process.get())) {
    child->job.Close();
  }
  // Should Kill have come while the child started, Attach ends it before it
  // has run at all.
  if (spec.control) spec.control->Attach([child] { child->EndTree(); });
  ResumeThread(thread.get());
  return {};
}

// The child for the reading loop: one wait over its process and its pipes'
// read events.
class Win32Child final : public RunningChild {
 public:
  Win32Child(const std::string& path, const Child& child, PipeReader (&readers)[2])
      : path_(path), child_(child), readers_(readers) {
    // The first reads start now, so that the pipes' events can be waited on.
    ReadReady();
  }

  bool Await(std::optional<std::chrono::milliseconds> limit, bool watchExit) override {
    HANDLE handles[3];
    DWORD n = 0;
    if (watchExit) handles[n++] = child_.process.get();
    for (PipeReader& r : readers_) {
      if (r.open()) handles[n++] = r.event();
    }
    DWORD wait = INFINITE;
    if (limit) {
      wait = limit->count() >= static_cast<long long>(INFINITE)
                 ? INFINITE - 1
                 : static_cast<DWORD>(limit->count());
    }
    if (WaitForMultipleObjects(n, handles, FALSE, wait) == WAIT_FAILED) {
      // Not expected with valid handles; look again a little later.
      Sleep(10);
    }
    return true;
  }

  bool ReadReady() override {
    bool got = false;
    for (PipeReader& r : readers_) {
      if (r.Pump(path_, &readErr_)) got = true;
    }
    return got;
  }

  bool HasExited() override {
    return WaitForSingleObject(child_.process.get(), 0) == WAIT_OBJECT_0;
  }

  bool PipesOpen() const override { return readers_[0].open() || readers_[1].open(); }

  void EndTree() override { child_.EndTree(); }

  // The first read error, if any.
  const common::Error& readErr() const { return readErr_; }

 private:
  const std::string& path_;
  const Child& child_;
  PipeReader (&readers_)[2];
  common::Error readErr_;
};

// What the run of a child that has exited comes to.
void Conclude(const ProcessSpec& spec, const std::string& path, HANDLE process, bool timedOut,
              const common::Error& readErr, ProcessOutcome* outcome) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) {
    outcome->err = SystemError("wait", path, GetLastError());
    return;
  }
  if (timedOut && code == kKilledExitCode) {
    outcome->err = TimedOut(spec.timeout);
    return;
  }
  outcome->exitCode = code;
  if (readErr) {
    outcome->err = readErr;
  } else if (code != 0) {
    outcome->err = common::Error::New(ExitStatusText(code));
  }
}

class Win32ProcessRunner final : public ProcessRunner {
 public:
  common::Result<std::string> LookPath(const std::string& program) override {
    if (win32::HasDirectories(program)) {
      return win32::ResolveProgramPath(program, CurrentDirectory());
    }
    return win32::FindOnSearchPath(program);
  }

  ProcessOutcome Run(const ProcessSpec& spec) override {
    ProcessOutcome outcome;
    Plan plan;
    outcome.err = MakePlan(spec, &plan);
    if (outcome.err) return outcome;
    // Ended before it began: as if killed at once, without running it.
    if (spec.control && spec.control->Killed()) {
      outcome.err = common::Error::New(ExitStatusText(kKilledExitCode));
      outcome.exitCode = kKilledExitCode;
      return outcome;
    }
    RunOutput output(spec);
    ChildStdio stdio;
    Child child;
    outcome.err = stdio.Open(spec, &output);
    if (!outcome.err) outcome.err = Start(plan, spec, stdio, &child);
    if (outcome.err) return outcome;

    Win32Child running(plan.path, child, stdio.readers());
    const bool timedOut = ReadUntilDrained(running, spec.timeout);
    if (spec.control) spec.control->Detach();
    stdio.StopReading();
    output.Finish(outcome);
    Conclude(spec, plan.path, child.process.get(), timedOut, running.readErr(), &outcome);
    return outcome;
  }
};

}  // namespace

ProcessRunner& ProcessRunner::Default() {
  static Win32ProcessRunner runner;
  return runner;
}

}  // namespace platform
