#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/system_error.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// Closes the descriptor when the scope ends, whichever way it ends.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    // Linux releases the descriptor even when close is interrupted, so a retry
    // could close someone else's new descriptor.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class FileActions {
 public:
  FileActions() { err_ = posix_spawn_file_actions_init(&actions_); }
  ~FileActions() {
    if (err_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  int error() const { return err_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int err_;
};

class SpawnAttr {
 public:
  SpawnAttr() { err_ = posix_spawnattr_init(&attr_); }
  ~SpawnAttr() {
    if (err_ == 0) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;

  int error() const { return err_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int err_;
};

common::Error NotFound(const std::string& program) {
  return common::Errorf("exec: %q: executable file not found in $PATH", program);
}

// A regular file this process may execute.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

common::Result<std::string> CheckExecutablePath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return {{}, common::Errorf("exec: %q: %w", path, posix::SystemError("stat", path, errno))};
  }
  if (S_ISDIR(st.st_mode)) return {{}, common::Errorf("exec: %q: is a directory", path)};
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
    return {{}, common::Errorf("exec: %q: permission denied", path)};
  }
  return {path, {}};
}

common::Result<std::string> Search(const std::string& program) {
  if (program.empty()) return {{}, NotFound(program)};
  const char* pathVar = getenv("PATH");
  const std::string dirs = pathVar != nullptr ? pathVar : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries name the current directory, usually the
    // user's package: a program planted there must never run by accident.
    if (dir.empty() || dir[0] != '/') continue;
    if (dir.back() != '/') dir += '/';
    std::string candidate = dir + program;
    if (IsExecutableFile(candidate)) return {std::move(candidate), {}};
  }
  return {{}, NotFound(program)};
}

// The inherited environment without the entries spec.env replaces, then
// spec.env in its order.
std::vector<std::string> ChildEnvironment(const ProcessSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : spec.env) {
      if (kv.first == name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : spec.env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Why the child could not enter `dir`, or 0. posix_spawn reports a failed
// chdir with the same errno as a failed exec, so the directory is checked
// again here to say which of the two went wrong.
int DirectoryProblem(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (access(dir.c_str(), X_OK) != 0) return errno;
  return 0;
}

std::string SignalText(int sig, bool coreDumped) {
  // sigdescr_np: strsignal's text, but never translated and thread-safe.
  const char* descr = sigdescr_np(sig);
  std::string name;
  if (descr != nullptr) {
    name = descr;
  } else if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    name = "real-time signal " + std::to_string(sig - SIGRTMIN);
  } else {
    name = "unknown signal " + std::to_string(sig);
  }
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] + 32);
  std::string text = "signal: " + name;
  if (coreDumped) text += " (core dumped)";
  return text;
}

// One pipe the child writes to and where its bytes go.
struct Stream {
  Fd fd;
  RunOutput* output = nullptr;
  bool isStdoutApart = false;  // standard output, kept apart as well
};

// How often the exit is looked for where the system has no pidfd.
constexpr auto kExitPoll = std::chrono::milliseconds(10);

// True once the child has exited (it stays unreaped, so its id and group
// stay its own).
bool Exited(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid != 0;
}

// The child for the reading loop: poll over its pipes and a pidfd that turns
// readable at its exit, or -1 where the system has none (the exit is then
// looked for every kExitPoll).
class PosixChild final : public RunningChild {
 public:
  PosixChild(const std::string& path, pid_t pid, int exitFd, Stream (&streams)[2],
             std::function<void()> endTree)
      : path_(path), pid_(pid), exitFd_(exitFd), streams_(streams), endTree_(std::move(endTree)) {}

  bool Await(std::optional<std::chrono::milliseconds> limit, bool watchExit) override {
    n_ = 0;
    for (int i = 0; i < 2; ++i) {
      streamAt_[i] = -1;
      if (streams_[i].fd.get() < 0) continue;
      streamAt_[i] = static_cast<int>(n_);
      fds_[n_++] = {streams_[i].fd.get(), POLLIN, 0};
    }
    exitSlot_ = -1;
    if (watchExit && exitFd_ >= 0) {
      exitSlot_ = static_cast<int>(n_);
      fds_[n_++] = {exitFd_, POLLIN, 0};
    }
    if (watchExit && exitFd_ < 0) limit = limit ? std::min(*limit, kExitPoll) : kExitPoll;
    const int wait = !limit ? -1 : static_cast<int>(std::min<long long>(limit->count(), INT32_MAX));
    if (poll(fds_, n_, wait) < 0) {
      if (errno == EINTR) return false;
      // Not expected with valid descriptors; the exit is then watched by
      // polling alone.
      std::this_thread::sleep_for(kExitPoll);
    }
    return true;
  }

  bool ReadReady() override {
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      if (streamAt_[i] < 0 || fds_[streamAt_[i]].revents == 0) continue;
      Stream& s = streams_[i];
      const ssize_t n = read(s.fd.get(), buf_, sizeof buf_);
      if (n > 0) {
        s.output->Add(std::string_view(buf_, static_cast<std::size_t>(n)), s.isStdoutApart);
        got = true;
      } else if (n == 0) {
        s.fd.Close();
      } else if (errno != EINTR && errno != EAGAIN) {
        if (!readErr_) readErr_ = posix::SystemError("read output of", path_, errno);
        s.fd.Close();
      }
    }
    return got;
  }

  bool HasExited() override { return exitSlot_ >= 0 ? fds_[exitSlot_].revents != 0 : Exited(pid_); }

  bool PipesOpen() const override { return streams_[0].fd.get() >= 0 || streams_[1].fd.get() >= 0; }

  void EndTree() override { endTree_(); }

  // The first read error, if any; its stream is closed.
  const common::Error& readErr() const { return readErr_; }

 private:
  const std::string& path_;
  pid_t pid_;
  int exitFd_;
  Stream (&streams_)[2];
  std::function<void()> endTree_;
  common::Error readErr_;
  // What the last Await polled, for the reads and the exit after it.
  pollfd fds_[3];
  nfds_t n_ = 0;
  int streamAt_[2] = {-1, -1};
  int exitSlot_ = -1;
  char buf_[65536];
};

// What a child bound to die with its parent (ProcessSpec::dieWithParent) is
// started with. posix_spawn cannot ask for PR_SET_PDEATHSIG, so such a child
// is started with vfork and exec; between the two only async-signal-safe
// calls run, on what was made before: nothing allocates, locks or formats,
// and the parent's memory, which the child shares until its exec, is only
// read.
struct BoundStart {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* workDir;  // null: this process's own
  int outFd;            // the child's standard output and error
  int errFd;
  int inFd;      // its standard input: /dev/null
  int reportFd;  // carries the errno of the step that failed
  int maxFd;     // where descriptors end, for a system without close_range
  pid_t parent;
};

[[noreturn]] void FailBound(int reportFd, int err) {
  while (write(reportFd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Closes the descriptors from `from` to `to`, both included.
void CloseBetween(unsigned from, unsigned to, int maxFd) {
  if (from > to || close_range(from, to, 0) == 0) return;
  for (unsigned fd = from; fd <= to && fd < static_cast<unsigned>(maxFd); ++fd) {
    close(static_cast<int>(fd));
  }
}

[[noreturn]] void RunBoundChild(const BoundStart& s) {
  // The signal comes when the thread that started the child ends, not the
  // process: Run reads on its calling thread until the child has exited, so
  // that thread outlives it. A parent gone before the request was made has
  // left the child to another parent, which the check sees: nothing runs.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailBound(s.reportFd, errno);
  if (getppid() != s.parent) _exit(127);
  if (setpgid(0, 0) != 0) FailBound(s.reportFd, errno);
  // Every signal is blocked still (the parent blocked them all before the
  // vfork). None of the parent's handlers may run here, on its memory, and
  // SIGPIPE gets its default, as posix_spawn's children do.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &sa) != 0) continue;
    if (sig == SIGPIPE || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) {
      sa = {};
      sa.sa_handler = SIG_DFL;
      sigaction(sig, &sa, nullptr);
    }
  }
  // Each stream's source moves above the standard streams first: a parent
  // started with its streams closed may hold a pipe on 0, 1 or 2, which
  // another's dup2 would replace.
  const int report = fcntl(s.reportFd, F_DUPFD_CLOEXEC, 3);
  if (report < 0) FailBound(s.reportFd, errno);
  const int out = fcntl(s.outFd, F_DUPFD, 3);
  const int err = fcntl(s.errFd, F_DUPFD, 3);
  const int in = fcntl(s.inFd, F_DUPFD, 3);
  if (out < 0 || err < 0 || in < 0) FailBound(report, errno);
  if (dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0) FailBound(report, errno);
  // Nothing beyond the three streams reaches the program, as with
  // posix_spawn; the report's pipe closes at the exec.
  CloseBetween(3, static_cast<unsigned>(report) - 1, s.maxFd);
  CloseBetween(static_cast<unsigned>(report) + 1, ~0U, s.maxFd);
  if (s.workDir != nullptr && chdir(s.workDir) != 0) FailBound(report, errno);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(s.path, s.argv, s.envp);
  FailBound(report, errno);
}

// The child's side never returns: it execs or exits. The parent's thread
// waits meanwhile, so the child may read what `start` refers to.
pid_t VforkBound(const BoundStart& start) {
  const pid_t pid = vfork();
  if (pid == 0) RunBoundChild(start);
  return pid;
}

// As posix_spawn for a bound child: 0 with the child's id in `pid`, or the
// errno of what failed before its program started (the child then reaped).
int SpawnBound(const ProcessSpec& spec, const std::string& path, int outFd, int errFd,
               std::vector<char*>& argv, std::vector<char*>& envp, pid_t* pid) {
  Fd nullIn, nullOut, reportRead, reportWrite;
  nullIn.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (nullIn.get() < 0) return errno;
  if (outFd < 0) {
    nullOut.Reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (nullOut.get() < 0) return errno;
    outFd = errFd = nullOut.get();
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  reportRead.Reset(report[0]);
  reportWrite.Reset(report[1]);
  rlimit lim{};
  const int maxFd =
      getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < INT_MAX
          ? static_cast<int>(lim.rlim_cur)
          : 65536;
  const BoundStart start{.path = path.c_str(),
                         .argv = argv.data(),
                         .envp = envp.data(),
                         .workDir = spec.workDir.empty() ? nullptr : spec.workDir.c_str(),
                         .outFd = outFd,
                         .errFd = errFd,
                         .inFd = nullIn.get(),
                         .reportFd = reportWrite.get(),
                         .maxFd = maxFd,
                         .parent = getpid()};
  // No handler of this process may run in the child while it shares this
  // memory: every signal stays blocked there until its own are set up.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = VforkBound(start);
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return forkErr;
  reportWrite.Close();
  int err = 0;
  ssize_t n;
  do {
    n = read(reportRead.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof err)) {
    *pid = child;  // the exec closed the report's pipe: the program runs
    return 0;
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return err;
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  common::Result<std::string> LookPath(const std::string& program) override {
    if (program.find('/') != std::string::npos) return CheckExecutablePath(program);
    return Search(program);
  }

  ProcessOutcome Run(const ProcessSpec& spec) override {
    ProcessOutcome outcome;
    // A C string ends at the first NUL: an argument must never be cut short
    // without a word.
    if (HasNulByte(spec)) {
      outcome.err = posix::SystemError("fork/exec", spec.program, EINVAL);
      return outcome;
    }
    std::string path = spec.program;
    if (path.find('/') == std::string::npos) {
      auto found = Search(path);
      if (found.err) {
        outcome.err = found.err;
        return outcome;
      }
      path = std::move(found.value);
    }
    // Ended before it began: as if killed at once, without running it.
    if (spec.control && spec.control->Killed()) {
      outcome.err = common::Error::New(SignalText(SIGKILL, false));
      return outcome;
    }

    std::vector<std::string> argStrings;
    argStrings.reserve(spec.args.size() + 1);
    argStrings.push_back(spec.program);
    argStrings.insert(argStrings.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> envStrings = ChildEnvironment(spec);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);

    RunOutput output(spec);
    Stream streams[2];
    Fd outWrite, errWrite;
    if (spec.captureOutput) {
      if (common::Error err = MakePipe(&streams[0].fd, &outWrite)) {
        outcome.err = err;
        return outcome;
      }
      streams[0].output = &output;
      if (spec.separateStderr) {
        streams[0].isStdoutApart = true;
        if (common::Error err = MakePipe(&streams[1].fd, &errWrite)) {
          outcome.err = err;
          return outcome;
        }
        streams[1].output = &output;
      }
    }

    pid_t pid = -1;
    const int rc = Spawn(spec, path, outWrite.get(),
                         errWrite.get() >= 0 ? errWrite.get() : outWrite.get(), argv, envp, &pid);
    // The child holds its own copies; ours would keep the pipes from ever
    // ending.
    outWrite.Close();
    errWrite.Close();
    if (rc != 0) {
      if (!spec.workDir.empty()) {
        if (const int dirErr = DirectoryProblem(spec.workDir)) {
          outcome.err = posix::SystemError("chdir", spec.workDir, dirErr);
          return outcome;
        }
      }
      outcome.err = posix::SystemError("fork/exec", path, rc);
      return outcome;
    }

    // The child leads a process group of its own, so its id names the group
    // until it is reaped, which happens only after Detach.
    const auto endTree = [pid] {
      kill(-pid, SIGKILL);
      // Should it have left its group, the child itself is still ours.
      kill(pid, SIGKILL);
    };
    // Should Kill have come while the child started, Attach ends it at once.
    if (spec.control) spec.control->Attach(endTree);
    // Turns readable at the child's exit (Linux 5.3 and later; glibc 2.36's
    // own wrapper is not declared for C++).
    Fd exitFd;
    exitFd.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

    PosixChild child(path, pid, exitFd.get(), streams, endTree);
    const bool timedOut = ReadUntilDrained(child, spec.timeout);
    const common::Error readErr = child.readErr();
    if (spec.control) spec.control->Detach();
    // A failed read leaves no reader; closing makes a writing child fail
    // instead of blocking for ever.
    for (Stream& s : streams) s.fd.Close();

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        outcome.err = posix::SystemError("wait", path, errno);
        return outcome;
      }
    }
    output.Finish(outcome);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (timedOut && WIFSIGNALED(status)) {
      outcome.err = TimedOut(spec.timeout);
    } else if (readErr) {
      // A lost read is the cause of whatever the child did next (usually
      // SIGPIPE), so it is the error reported.
      outcome.err = readErr;
    } else if (WIFEXITED(status) && outcome.exitCode != 0) {
      outcome.err =
          common::Error::New(ExitStatusText(static_cast<unsigned long long>(outcome.exitCode)));
    } else if (WIFSIGNALED(status)) {
      outcome.err = common::Error::New(SignalText(WTERMSIG(status), WCOREDUMP(status)));
    }
    return outcome;
  }

 private:
  static common::Error MakePipe(Fd* readEnd, Fd* writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return posix::SystemError("pipe", "", errno);
    readEnd->Reset(fds[0]);
    writeEnd->Reset(fds[1]);
    return {};
  }

  // posix_spawn's result: 0, or the errno of whatever failed in the child
  // before its program started (chdir, exec).
  static int Spawn(const ProcessSpec& spec, const std::string& path, int outFd, int errFd,
                   std::vector<char*>& argv, std::vector<char*>& envp, pid_t* pid) {
    if (spec.dieWithParent) return SpawnBound(spec, path, outFd, errFd, argv, envp, pid);
    FileActions actions;
    if (actions.error() != 0) return actions.error();
    SpawnAttr attr;
    if (attr.error() != 0) return attr.error();

    // Output first: should a pipe have landed on descriptor 0 (a parent
    // started with its standard streams closed), the copies on 1 and 2 are
    // made before 0 is replaced. Standard error's pipe is never on 1: the
    // output pipe, made first, would have taken 1 were it free.
    int rc = 0;
    if (outFd >= 0) {
      rc = posix_spawn_file_actions_adddup2(actions.get(), outFd, 1);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), errFd, 2);
    } else {
      rc = posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    }
    if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && !spec.workDir.empty()) {
      rc = posix_spawn_file_actions_addchdir_np(actions.get(), spec.workDir.c_str());
    }
    // Nothing beyond the three streams reaches the child, whatever another
    // thread, a library or a sanitizer's runtime left open without
    // close-on-exec at this moment.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (rc != 0) return rc;

    // The calling thread may block signals, and libraries (GIO among them)
    // ignore SIGPIPE process-wide; neither belongs to the child. A group of
    // its own lets the whole tree it starts be ended.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    rc = posix_spawnattr_setsigmask(attr.get(), &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &defaults);
    if (rc == 0) rc = posix_spawnattr_setpgroup(attr.get(), 0);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(
          attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    if (rc != 0) return rc;

    return posix_spawn(pid, path.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  }
};

}  // namespace

ProcessRunner& ProcessRunner::Default() {
  static PosixProcessRunner runner;
  return runner;
}

}  // namespace platform
