#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/not_exist.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix/system_error.h"

namespace platform {

namespace {

// write may take fewer bytes than asked: if it takes 4 of 10, the next call starts at offset 4
// with 6 left. The descriptor stays open on failure too; closing it is the caller's job.
common::Error WriteAll(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::SystemError("write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// "a/b" gives "a", "/b" gives "/" rather than an empty string, and "b" gives ".".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class PosixFileSystem final : public FileSystem {
 public:
  common::Result<std::string> ReadFile(const std::string& path, bool followLinks) override {
    struct stat st {};
    const int rc = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (rc != 0) {
      const int err = errno;
      common::Error sysErr = posix::SystemError(followLinks ? "stat" : "lstat", path, err);
      if (err == ENOENT || err == ENOTDIR) return {{}, NotExist(sysErr)};
      return {{}, sysErr};
    }
    if (S_ISLNK(st.st_mode)) {
      return {{}, common::Error::New("open " + path + ": is a symbolic link")};
    }
    // Without O_NONBLOCK the open of a named pipe waits for a writer forever,
    // and a device may never end: only a file (or a directory, which the read
    // refuses) is read.
    const int fd =
        open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return {{}, posix::SystemError("open", path, errno)};
    if (fstat(fd, &st) != 0) {
      const int err = errno;
      close(fd);
      return {{}, posix::SystemError("fstat", path, err)};
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      close(fd);
      return {{}, common::Error::New("open " + path + ": not a regular file")};
    }
    std::string content;
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        close(fd);
        return {{}, posix::SystemError("read", path, err)};
      }
      if (n == 0) break;
      content.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return {std::move(content), {}};
  }

  common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                unsigned mode) override {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The process id separates processes and the counter separates calls within one. Staying in
    // the target's directory keeps both names on one file system, which rename needs.
    const std::string tmp = path + ".tmp-" + std::to_string(getpid()) + "-" +
                            std::to_string(counter.fetch_add(1)) + "-" + std::to_string(stamp);
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(mode));
    if (fd < 0) return posix::SystemError("open", tmp, errno);
    common::Error err = WriteAll(fd, bytes, tmp);
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (!err && fsync(fd) != 0) err = posix::SystemError("sync", tmp, errno);
    // Closed after a failure too, but the first error is the one kept.
    if (close(fd) != 0 && !err) err = posix::SystemError("close", tmp, errno);
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) {
      err = posix::SystemError("rename", path, errno);
    }
    if (err) {
      unlink(tmp.c_str());
      return err;
    }
    // Make the rename itself durable; a failure here leaves a complete file.
    const int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return {};
  }

  common::Error Exists(const std::string& path) override {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return {};
    const int err = errno;
    common::Error sysErr = posix::SystemError("stat", path, err);
    return err == ENOENT || err == ENOTDIR ? NotExist(sysErr) : sysErr;
  }

  common::Error MakeDirs(const std::string& path, unsigned mode) override {
    const std::string clean = CleanPath(path);
    struct stat st {};
    if (stat(clean.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return common::Error::New("mkdir " + clean + ": not a directory");
    }
    const std::size_t slash = clean.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      // Parents come first: with nothing there yet, "a/b/c" makes "a", then "a/b", then "a/b/c".
      if (common::Error err = MakeDirs(clean.substr(0, slash), mode)) return err;
    }
    // Another process may have created the directory since the stat, so EEXIST counts as success.
    if (mkdir(clean.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return posix::SystemError("mkdir", clean, errno);
    }
    return {};
  }

  common::Result<std::string> RealPath(const std::string& path) override {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      const int err = errno;
      common::Error sysErr = posix::SystemError("realpath", path, err);
      return {{}, err == ENOENT || err == ENOTDIR ? NotExist(sysErr) : sysErr};
    }
    std::string out(real);
    free(real);
    return {std::move(out), {}};
  }
};

}  // namespace

FileSystem& FileSystem::Default() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace platform
