// inotify: one instance per ChangeHints and one watch per directory. Each
// notification names the watch; the watch's directory is the one whose entries
// changed. A directory keeps its watch when renamed, so every AddDirectory
// renames the watch to the path it is listed under now.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/change_hints.h"
#include "platform/posix/system_error.h"

namespace platform {

namespace {

// What a watch reports: a change of an entry (with its name) or of the
// directory itself (without), and the directory's own end.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

// Room for at least a thousand events with names per read.
constexpr std::size_t kReadBufferSize = 64 * 1024;

class InotifyChangeHints final : public ChangeHints {
 public:
  InotifyChangeHints(int fd, int interrupt) : fd_(fd), interrupt_(interrupt) {}
  ~InotifyChangeHints() override {
    close(fd_);
    close(interrupt_);
  }
  InotifyChangeHints(const InotifyChangeHints&) = delete;
  InotifyChangeHints& operator=(const InotifyChangeHints&) = delete;

  common::Error AddRoot(const std::string& root) override {
    // Asked of the system every time: when the root was replaced by a new
    // directory since, the path leads to another directory, which gets a
    // watch of its own. The same directory gets its watch back unchanged.
    const int wd = inotify_add_watch(fd_, root.c_str(), kWatchMask);
    if (wd < 0) return posix::SystemError("inotify_add_watch", root, errno);
    const auto old = roots_.find(root);
    if (old != roots_.end() && old->second != wd) Unroot(old->second, root);
    Watch& w = watches_[wd];
    w.path = root;
    w.root = true;
    roots_[root] = wd;
    return {};
  }

  common::Error AddDirectory(const std::string& dir) override {
    const int wd = inotify_add_watch(fd_, dir.c_str(), kWatchMask);
    if (wd < 0) return posix::SystemError("inotify_add_watch", dir, errno);
    // A directory already watched under another name was renamed (or moved):
    // its notifications name it by where it is now.
    watches_[wd].path = dir;
    return {};
  }

  Batch Take() override {
    Batch batch;
    std::unordered_set<std::string> seen;
    for (;;) {
      const ssize_t n = read(fd_, buffer_, sizeof buffer_);
      if (n < 0) {
        if (errno == EINTR) continue;
        // EAGAIN: nothing more. Anything else leaves the queue unread.
        if (errno != EAGAIN) batch.lost = true;
        break;
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        struct inotify_event ev;
        std::memcpy(&ev, buffer_ + off, sizeof ev);
        off += static_cast<ssize_t>(sizeof ev + ev.len);
        Apply(ev, batch, seen);
      }
    }
    return batch;
  }

  bool Wait(std::chrono::milliseconds timeout) override {
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {interrupt_, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int n = poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && (fds[0].revents & POLLIN) != 0 && (fds[1].revents & POLLIN) == 0;
    }
  }

  void Interrupt() override {
    // The counter stays readable: every later Wait returns at once too.
    const std::uint64_t one = 1;
    while (write(interrupt_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  struct Watch {
    std::string path;
    // A root's own end (removed, moved, its file system unmounted) leaves the
    // whole tree unknown.
    bool root = false;
  };

  void Apply(const struct inotify_event& ev, Batch& batch, std::unordered_set<std::string>& seen) {
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      batch.lost = true;
      return;
    }
    const auto it = watches_.find(ev.wd);
    // A watch dropped before its last notifications were read.
    if (it == watches_.end()) return;
    const Watch& w = it->second;
    if ((ev.mask & kEntryEvents) != 0 && seen.insert(w.path).second) batch.dirs.push_back(w.path);
    if ((ev.mask & (IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
      // The watch's directory is no longer what its path leads to (removed,
      // moved away, or the mount over it gone). Whatever stands there now is
      // listed and watched again: a directory made anew under the old name
      // may even have the old one's file id, so the listing of the directory
      // it lies in cannot tell it from the old one.
      if (!w.root && seen.insert(w.path).second) batch.dirs.push_back(w.path);
    }
    if (w.root && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
      batch.lost = true;
    }
    if ((ev.mask & IN_IGNORED) != 0) {
      // The system dropped the watch (its directory is gone): a root is
      // watched anew by the next AddRoot.
      if (w.root) {
        const auto root = roots_.find(w.path);
        if (root != roots_.end() && root->second == ev.wd) roots_.erase(root);
      }
      watches_.erase(it);
    }
  }

  // The directory that was the root at `root` is no longer there: its watch
  // goes, unless it has been listed somewhere else since (moved into a tree).
  void Unroot(int wd, const std::string& root) {
    const auto it = watches_.find(wd);
    if (it == watches_.end()) return;
    if (it->second.path != root) {
      it->second.root = false;
      return;
    }
    inotify_rm_watch(fd_, wd);
    watches_.erase(it);
  }

  int fd_;
  int interrupt_;  // an eventfd: readable once Interrupt has been called
  std::unordered_map<int, Watch> watches_;
  // Each root's path and the watch on what is there.
  std::unordered_map<std::string, int> roots_;
  alignas(struct inotify_event) char buffer_[kReadBufferSize];
};

// The file systems whose every change reaches inotify: local disks and memory.
// Network and FUSE file systems (NFS, SMB/CIFS, sshfs and other FUSE, 9p as
// under WSL) report only what this machine itself did, overlayfs not every
// change to its lower layers, and an unknown type is not trusted.
constexpr unsigned long kLocalFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // F2FS
};

}  // namespace

std::unique_ptr<ChangeHints> NewChangeHints() {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  const int interrupt = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (interrupt < 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<InotifyChangeHints>(fd, interrupt);
}

bool DeliversChangeHints(const std::string& path) {
  struct statfs st {};
  if (statfs(path.c_str(), &st) != 0) return false;
  // f_type is signed on some architectures; the magic numbers are 32 bits.
  const auto type = static_cast<unsigned long>(static_cast<std::uint32_t>(st.f_type));
  for (const unsigned long local : kLocalFileSystems) {
    if (type == local) return true;
  }
  return false;
}

}  // namespace platform
