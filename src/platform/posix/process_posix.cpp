#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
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

using Clock = std::chrono::steady_clock;

// Milliseconds for poll() until `when`, rounded up so a wake-up never comes
// a moment early and spins; 0 when it has passed.
int MillisUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// One pipe the child writes to and where its bytes go.
struct Stream {
  Fd fd;
  RunOutput* output = nullptr;
  bool isStdoutApart = false;  // standard output, kept apart as well
};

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

    bool timedOut = false;
    const common::Error readErr = Wait(spec, path, pid, exitFd.get(), streams, endTree, &timedOut);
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

  // True once the child has exited (it stays unreaped, so its id and group
  // stay its own).
  static bool Exited(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return errno != EINTR;
    }
    return info.si_pid != 0;
  }

  // Reads the streams until the child has exited and they have drained (or
  // fallen silent), ending the tree at the deadline. `exitFd` is a pidfd that
  // turns readable at the child's exit, or -1 where the system has none (the
  // exit is then looked for every few milliseconds). The first read error, if
  // any; its stream is closed.
  static common::Error Wait(const ProcessSpec& spec, const std::string& path, pid_t pid, int exitFd,
                            Stream (&streams)[2], const std::function<void()>& endTree,
                            bool* timedOut) {
    constexpr auto kExitPoll = std::chrono::milliseconds(10);
    const Clock::time_point start = Clock::now();
    const bool hasDeadline = spec.timeout.count() > 0;
    const Clock::time_point deadline = start + spec.timeout;
    bool exited = false;
    Clock::time_point exitAt, lastData;
    common::Error readErr;
    char buf[65536];
    for (;;) {
      Clock::time_point now = Clock::now();
      if (!exited && hasDeadline && !*timedOut && now >= deadline) {
        endTree();
        *timedOut = true;
      }
      pollfd fds[3];
      nfds_t n = 0;
      int streamAt[2] = {-1, -1};
      for (int i = 0; i < 2; ++i) {
        if (streams[i].fd.get() < 0) continue;
        streamAt[i] = static_cast<int>(n);
        fds[n++] = {streams[i].fd.get(), POLLIN, 0};
      }
      int exitSlot = -1;
      if (!exited && exitFd >= 0) {
        exitSlot = static_cast<int>(n);
        fds[n++] = {exitFd, POLLIN, 0};
      }
      int wait = -1;
      const auto sooner = [&](Clock::time_point when) {
        const int ms = MillisUntil(when, now);
        if (wait < 0 || ms < wait) wait = ms;
      };
      if (!exited && hasDeadline && !*timedOut) sooner(deadline);
      if (!exited && exitFd < 0) sooner(now + kExitPoll);
      if (exited) {
        sooner(lastData + kOutputDrainGrace);
        sooner(exitAt + kOutputDrainLimit);
      }
      if (poll(fds, n, wait) < 0) {
        if (errno == EINTR) continue;
        // Not expected with valid descriptors; the exit is then watched by
        // polling alone.
        std::this_thread::sleep_for(kExitPoll);
      }
      now = Clock::now();
      for (int i = 0; i < 2; ++i) {
        if (streamAt[i] < 0 || fds[streamAt[i]].revents == 0) continue;
        Stream& s = streams[i];
        const ssize_t got = read(s.fd.get(), buf, sizeof buf);
        if (got > 0) {
          s.output->Add(std::string_view(buf, static_cast<std::size_t>(got)), s.isStdoutApart);
          lastData = now;
        } else if (got == 0) {
          s.fd.Close();
        } else if (errno != EINTR && errno != EAGAIN) {
          if (!readErr) readErr = posix::SystemError("read output of", path, errno);
          s.fd.Close();
        }
      }
      if (!exited && (exitSlot >= 0 ? fds[exitSlot].revents != 0 : Exited(pid))) {
        exited = true;
        exitAt = lastData = now;
      }
      // Decided only after a look at the pipes, against the time taken before
      // reading them: what was in them when the grace ran out is still read,
      // however late this thread got to run.
      const bool open = streams[0].fd.get() >= 0 || streams[1].fd.get() >= 0;
      if (exited &&
          (!open || now - lastData >= kOutputDrainGrace || now - exitAt >= kOutputDrainLimit)) {
        return readErr;
      }
    }
  }

  // posix_spawn's result: 0, or the errno of whatever failed in the child
  // before its program started (chdir, exec).
  static int Spawn(const ProcessSpec& spec, const std::string& path, int outFd, int errFd,
                   std::vector<char*>& argv, std::vector<char*>& envp, pid_t* pid) {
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
