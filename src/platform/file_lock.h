// A lock on a file between processes: the operating system's own exclusive
// lock (flock on POSIX, LockFileEx on Windows), held by one handle at a time.
// It ends when the FileLock is destroyed or when its process ends in any way,
// a crash or SIGKILL included: the system drops it with the process, so no
// stale lock is ever left to clean up. The lock belongs to the file, not to
// its name: every path that reaches the same file (a symbolic link, "..")
// meets the same lock, and two files never share one, whatever their names.
// A second handle in the same process is refused like another process.
//
// The locked file holds one line naming its holder, so that whoever is
// refused can say who holds it:
//   <pid> <holder>\n
// the holder's process id in decimal (the system's own id: under Wine, the
// Windows one), one space, and what holds it, as the caller named it ("kv-workspace
// window"), with every line break in it made a space. The line is written
// once the lock is taken and cleared when it is released; another process
// may read it meanwhile (on Windows the lock covers a byte far beyond the
// line, so reading it never meets the lock). The file itself is never
// removed: a removed file would let a second process lock a new file of the
// same name while the first still holds the old one.
//
// A FileLock is used by one thread at a time; the free functions are safe
// from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {

// Holds the lock until destroyed; destroying it clears the holder's line and
// releases the lock.
class FileLock {
 public:
  virtual ~FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The path the lock was taken on, as it was given.
  const std::string& path() const { return path_; }

 protected:
  explicit FileLock(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

// The cause every "another holder has it" error carries, tested with
// `err.Is(platform::ErrLocked())`.
const common::Error& ErrLocked();

// The error of a lock on `path` held elsewhere: "lock <path>: held by another
// process", followed by ": <holderLine>" when that is not empty, with the
// holder's line and then ErrLocked in its chain.
common::Error Locked(std::string_view path, std::string_view holderLine);

// The holder's line that a Locked error carries (without its line break;
// empty when the file held none, as while its holder was still writing it),
// or nothing when `err` is no such error.
std::optional<std::string> LockHolder(const common::Error& err);

// The line a holder writes: "<pid> <holder>\n", line breaks in `holder`
// made spaces.
std::string HolderLine(unsigned long pid, std::string_view holder);

// The holder's line as a refused locker reads it from the file's content:
// the first line, without "\r\n" or "\n", at most kHolderLineLimit bytes.
inline constexpr std::size_t kHolderLineLimit = 512;
std::string FirstHolderLine(std::string_view content);

// The backend of Env::LockFile (env.h states its contract).
common::Result<std::unique_ptr<FileLock>> TakeFileLock(const std::string& path,
                                                       const std::string& holder);

}  // namespace platform
