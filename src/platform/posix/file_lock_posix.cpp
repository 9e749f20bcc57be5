#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_lock.h"
#include "platform/not_exist.h"
#include "platform/posix/system_error.h"

namespace platform {

namespace {

constexpr mode_t kLockFileMode = 0600;

class PosixFileLock final : public FileLock {
 public:
  PosixFileLock(std::string path, int fd) : FileLock(std::move(path)), fd_(fd) {}
  ~PosixFileLock() override {
    // Cleared while still held, so a reader never sees a line that names a
    // holder which has already let go; closing the only descriptor of the
    // open file releases the lock.
    (void)ftruncate(fd_, 0);
    close(fd_);
  }

 private:
  int fd_;
};

// Replaces the file's content with `line`, or leaves it empty where the disk
// takes no more: a cut line could name another process.
void WriteLine(int fd, const std::string& line) {
  if (ftruncate(fd, 0) != 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = pwrite(fd, line.data() + done, line.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      (void)ftruncate(fd, 0);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// The holder's line as the file holds it now; empty when it cannot be read.
std::string ReadHolderLine(int fd) {
  char buf[kHolderLineLimit];
  ssize_t n;
  do {
    n = pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? FirstHolderLine(std::string_view(buf, static_cast<std::size_t>(n))) : "";
}

}  // namespace

common::Result<std::unique_ptr<FileLock>> TakeFileLock(const std::string& path,
                                                       const std::string& holder) {
  // Never truncated on open: the holder's line must survive a refused
  // locker. No link is followed, so the holder's line can never be written
  // into whatever file a link at `path` leads to; O_NONBLOCK keeps a named
  // pipe there from holding the open up, and the check below refuses it.
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kLockFileMode);
  if (fd < 0) {
    const int err = errno;
    common::Error sysErr = posix::SystemError("open", path, err);
    return {nullptr, err == ENOENT || err == ENOTDIR ? NotExist(sysErr) : sysErr};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return {nullptr, posix::SystemError("fstat", path, err)};
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return {nullptr, common::Error::New("lock " + path + ": not a regular file")};
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      std::string line = ReadHolderLine(fd);
      close(fd);
      return {nullptr, Locked(path, line)};
    }
    close(fd);
    return {nullptr, posix::SystemError("lock", path, err)};
  }
  // The lock is what keeps two holders apart; a line that cannot be written
  // (a full disk) only leaves a refused locker without the holder's name.
  WriteLine(fd, HolderLine(static_cast<unsigned long>(getpid()), holder));
  return {std::make_unique<PosixFileLock>(path, fd), {}};
}

}  // namespace platform
