// Env: every operating-system service the tool uses, behind one interface
// (files, directory listing, the system's directories, child processes, the
// credential store, locks between processes, the parent process and the
// clock). Everything above the platform layer reaches the system only through
// an Env&: the wiring passes Env::Default(), a test passes an EnvWrapper that
// overrides the one call it wants to fail or hold.
//
// Every method is safe to call from any thread. Failures are errors, never
// exceptions; "does not exist" is always an error for which
// `err.Is(platform::ErrNotExist())` holds, whatever the call.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/change_hints.h"
#include "platform/directory_lister.h"
#include "platform/file_lock.h"
#include "platform/not_exist.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace platform {

class Env {
 public:
  virtual ~Env() = default;

  // --- Files. Paths are UTF-8; the system's own form is used underneath.

  // Queries the file's status, then reads it whole. A missing file (or a
  // missing directory on its way) fails with ErrNotExist; anything else that
  // is no regular file (a directory, a named pipe, a device) is an error and
  // is never waited on. With `followLinks` false a symbolic link at `path` is
  // an error and is never followed.
  virtual common::Result<std::string> ReadFile(const std::string& path, bool followLinks) = 0;

  // Replaces `path` with `bytes` as one step: the bytes go to a new file in the
  // same directory, which is flushed and renamed over `path`. A crash or a full
  // disk leaves either the old file or the new one, never a cut one. A symbolic
  // link at `path` is replaced, not followed. `mode` is the new file's
  // permission bits where the platform has them.
  virtual common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                        unsigned mode) = 0;

  // No error when `path` exists (file or directory, a link followed), without
  // opening it; ErrNotExist when it or a directory on the way does not; any
  // other error when the query fails (no access, for instance).
  virtual common::Error Exists(const std::string& path) = 0;

  // Creates `path` and any missing parents with permission bits `mode` (less
  // the process's mask). An existing directory is no error.
  virtual common::Error MakeDirs(const std::string& path, unsigned mode) = 0;

  // The absolute, clean path of what `path` names, with every symbolic link
  // on the way and at its end resolved (on Windows junctions too), as the
  // system spells it: for telling whether a file really lies inside a
  // directory. Fails with "realpath <path>: <reason>"; ErrNotExist when it, a
  // directory on the way or a link's target is missing.
  virtual common::Result<std::string> RealPath(const std::string& path) = 0;

  // --- Directory listing for the watcher (directory_lister.h has the
  // listing's rules: links never followed, hidden entries, entry status).

  // The status of the entry at `path` itself. Fails with
  // "lstat <path>: <reason>"; ErrNotExist when it is missing.
  virtual StatResult Stat(const std::string& path) = 0;
  // Opens the directory at `path`, a child of `parent` when one is given.
  // Fails with "open <path>: <reason>"; ErrNotExist when it is missing or is
  // no longer a directory.
  virtual OpenResult OpenDirectory(Directory* parent, std::string_view name,
                                   const std::string& path) = 0;
  // Hands every entry of `dir` with its status to `sink`; stops at the first
  // failure and returns it.
  virtual common::Error ReadDirectory(Directory& dir, const std::string& path,
                                      EntrySink& sink) = 0;

  // --- Change notifications for the watcher (change_hints.h).

  // A new set of notifications, or null where the system gives none.
  virtual std::unique_ptr<ChangeHints> OpenChangeHints() = 0;
  // Whether the file system holding `path` delivers them for every change.
  virtual bool DeliversChangeHints(const std::string& path) = 0;

  // --- The system's directories.

  // The process's current working directory, absolute.
  virtual common::Result<std::string> WorkingDirectory() = 0;
  // The user's own directory for the settings copy, without a trailing
  // separator. On Windows the user's temporary directory; elsewhere a private
  // (0700) folder under the user's cache directory, created when missing.
  virtual common::Result<std::string> UserTempDirectory() = 0;
  // The directory of the running executable.
  virtual common::Result<std::string> ExecutableDirectory() = 0;

  // --- Child processes (process.h has the rules: no shell, one output pipe).

  // The full path of `program` as Run would start it, or an error saying it
  // was not found.
  virtual common::Result<std::string> LookPath(const std::string& program) = 0;
  // Starts the child and waits for it to exit.
  virtual ProcessOutcome Run(const ProcessSpec& spec) = 0;

  // --- The user's credential store. A secret lives under a key, the absolute
  // path of the settings file it belongs to. Calls fail within a few seconds
  // when the store is missing, locked or silent.

  // Stores `secret` under `key`; an empty secret removes the entry.
  virtual common::Error StoreSecret(const std::string& key, const std::string& secret) = 0;
  // The secret under `key`; empty with no error when the store holds none
  // (an empty secret and no secret are the same thing).
  virtual common::Result<std::string> LookupSecret(const std::string& key) = 0;

  // --- Locks between processes (file_lock.h has the rules: the system's own
  // lock, gone with its holder, and the holder's line in the file).

  // Takes the lock on the file at `path`, created (0600) when missing, and
  // writes the holder's line, "<this process's id> <holder>". Never waits:
  // when another holder has the lock (another process, or another FileLock of
  // this one), fails with an error for which `err.Is(platform::ErrLocked())`
  // holds and whose holder's line LockHolder gives. ErrNotExist when a
  // directory on the way is missing; any other error when the file cannot be
  // opened (a link or a directory at `path` included) or locked.
  virtual common::Result<std::unique_ptr<FileLock>> LockFile(const std::string& path,
                                                             const std::string& holder) = 0;

  // --- The process itself.

  // The executable file name of the process that started this one, without
  // its directory ("explorer.exe", "bash").
  virtual common::Result<std::string> ParentExecutableName() = 0;

  // The value of the environment variable `name`; none when it is not set.
  virtual std::optional<std::string> EnvironmentVariable(const std::string& name) = 0;
  // Whether the process's standard `stream` is a terminal (a console on
  // Windows), not a file or a pipe.
  virtual bool IsTerminal(StandardStream stream) = 0;

  // The wall clock.
  virtual std::chrono::system_clock::time_point Now() = 0;

  // The operating system's services; lives for the whole process.
  static Env& Default();
};

// Forwards every call to another Env; a test overrides one method to inject a
// fault and leaves the rest real.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}

  Env& target() const { return target_; }

  common::Result<std::string> ReadFile(const std::string& path, bool followLinks) override {
    return target_.ReadFile(path, followLinks);
  }
  common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                unsigned mode) override {
    return target_.WriteFileAtomic(path, bytes, mode);
  }
  common::Error Exists(const std::string& path) override { return target_.Exists(path); }
  common::Error MakeDirs(const std::string& path, unsigned mode) override {
    return target_.MakeDirs(path, mode);
  }
  common::Result<std::string> RealPath(const std::string& path) override {
    return target_.RealPath(path);
  }
  StatResult Stat(const std::string& path) override { return target_.Stat(path); }
  OpenResult OpenDirectory(Directory* parent, std::string_view name,
                           const std::string& path) override {
    return target_.OpenDirectory(parent, name, path);
  }
  common::Error ReadDirectory(Directory& dir, const std::string& path, EntrySink& sink) override {
    return target_.ReadDirectory(dir, path, sink);
  }
  std::unique_ptr<ChangeHints> OpenChangeHints() override { return target_.OpenChangeHints(); }
  bool DeliversChangeHints(const std::string& path) override {
    return target_.DeliversChangeHints(path);
  }
  common::Result<std::string> WorkingDirectory() override { return target_.WorkingDirectory(); }
  common::Result<std::string> UserTempDirectory() override { return target_.UserTempDirectory(); }
  common::Result<std::string> ExecutableDirectory() override {
    return target_.ExecutableDirectory();
  }
  common::Result<std::string> LookPath(const std::string& program) override {
    return target_.LookPath(program);
  }
  ProcessOutcome Run(const ProcessSpec& spec) override { return target_.Run(spec); }
  common::Error StoreSecret(const std::string& key, const std::string& secret) override {
    return target_.StoreSecret(key, secret);
  }
  common::Result<std::string> LookupSecret(const std::string& key) override {
    return target_.LookupSecret(key);
  }
  common::Result<std::unique_ptr<FileLock>> LockFile(const std::string& path,
                                                     const std::string& holder) override {
    return target_.LockFile(path, holder);
  }
  common::Result<std::string> ParentExecutableName() override {
    return target_.ParentExecutableName();
  }
  std::optional<std::string> EnvironmentVariable(const std::string& name) override {
    return target_.EnvironmentVariable(name);
  }
  bool IsTerminal(StandardStream stream) override { return target_.IsTerminal(stream); }
  std::chrono::system_clock::time_point Now() override { return target_.Now(); }

 private:
  Env& target_;
};

// The local wall-clock time of `t`, broken down in the system's time zone.
std::tm LocalTime(std::chrono::system_clock::time_point t);
// The local time now, as `env`'s clock tells it.
inline std::tm LocalNow(Env& env) { return LocalTime(env.Now()); }

// The system the program was built for, named as in Go-style platform pairs
// ("windows", "linux"; "amd64", "arm64").
const char* OperatingSystemName();
const char* CpuArchitectureName();

}  // namespace platform
