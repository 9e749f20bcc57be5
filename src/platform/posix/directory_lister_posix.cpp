#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/directory_lister.h"
#include "platform/not_exist.h"
#include "platform/posix/system_error.h"

namespace platform {

namespace {

// O_DIRECTORY and O_NOFOLLOW make the open itself refuse a file or a link, leaving no gap between
// a check and the open. O_CLOEXEC keeps the descriptor out of programs this process executes.
constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class PosixDirectory final : public Directory {
 public:
  explicit PosixDirectory(int fd) : fd_(fd) {}
  ~PosixDirectory() override { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

EntryKind KindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return EntryKind::kFile;
    case S_IFDIR:
      return EntryKind::kDir;
    case S_IFLNK:
      return EntryKind::kSymlink;
    default:
      return EntryKind::kOther;
  }
}

EntryStatus StatusOf(const struct stat& st, std::string_view name) {
  EntryStatus s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  s.fileId = static_cast<std::uint64_t>(st.st_ino);
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.mode = st.st_mode;
  s.kind = KindOf(st.st_mode);
  s.hidden = !name.empty() && name[0] == '.';
  return s;
}

// A path ending in "/" gives an empty name, which StatusOf takes as not hidden.
std::string_view BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

std::string JoinName(const std::string& dir, const char* name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

class PosixDirectoryLister final : public DirectoryLister {
 public:
  StatResult Stat(const std::string& path) override {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      const int err = errno;
      common::Error sysErr = posix::SystemError("lstat", path, err);
      return {{}, err == ENOENT || err == ENOTDIR ? NotExist(sysErr) : sysErr};
    }
    return {StatusOf(st, BaseName(path)), {}};
  }

  OpenResult Open(Directory* parent, std::string_view name, const std::string& path) override {
    int fd;
    if (parent == nullptr) {
      fd = open(path.c_str(), kOpenFlags);
    } else {
      // openat needs the name terminated; names are short, so no allocation.
      char buf[NAME_MAX + 1];
      if (name.size() > NAME_MAX) return {nullptr, posix::SystemError("open", path, ENAMETOOLONG)};
      std::memcpy(buf, name.data(), name.size());
      buf[name.size()] = '\0';
      fd = openat(static_cast<PosixDirectory*>(parent)->fd(), buf, kOpenFlags);
    }
    if (fd < 0) {
      const int err = errno;
      // A file or a symbolic link has taken its name: ENOTDIR (ELOOP on some systems).
      common::Error sysErr = posix::SystemError("open", path, err);
      return {nullptr, err == ENOENT || err == ENOTDIR || err == ELOOP ? NotExist(sysErr) : sysErr};
    }
    return {std::make_unique<PosixDirectory>(fd), {}};
  }

  common::Error Read(Directory& dir, const std::string& path, EntrySink& sink) override {
    const int fd = static_cast<PosixDirectory&>(dir).fd();
    // Aligned because the records are read in place and hold 64-bit fields.
    alignas(8) char buf[32768];
    for (;;) {
      const ssize_t n = getdents64(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return posix::SystemError("readdir", path, errno);
      }
      if (n == 0) return {};
      for (ssize_t off = 0; off < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
        // Records vary in length. The step comes before the skips below, so a `continue` moves on
        // to the next record: lengths 24 and 32 put the second at offset 24 and end the batch at
        // 56.
        off += d->d_reclen;
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // removed since the directory was read
          return posix::SystemError("lstat", JoinName(path, d->d_name), errno);
        }
        // `name` points into buf, which the next getdents64 overwrites.
        sink.Add(name, StatusOf(st, name));
      }
    }
  }
};

}  // namespace

DirectoryLister& DirectoryLister::Default() {
  static PosixDirectoryLister lister;
  return lister;
}

}  // namespace platform
