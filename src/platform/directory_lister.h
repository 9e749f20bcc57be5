// Directory listing for the polling watcher: the status of one path, and the
// entries of an open directory with the status of each. A subdirectory is
// opened through its parent and entries are queried relative to the open
// directory, so a listing builds no path per entry. Symbolic links are entries
// of their own and are never followed. Which entries are hidden is the
// platform's decision: a name starting with "." on POSIX, the hidden attribute
// on Windows.
//
// Every method is safe to call from any thread; one Directory is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace platform {

enum class EntryKind : std::uint8_t { kFile, kDir, kSymlink, kOther };

// What a watcher compares between two listings.
struct EntryStatus {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
  // POSIX: st_mode, type and permission bits. Windows: the read-only,
  // directory and reparse-point attributes only; the rest (archive, pinned,
  // offline, not content indexed, recall on access...) is flipped by backup,
  // sync and indexing tools and says nothing about the content.
  std::uint32_t mode = 0;
  EntryKind kind = EntryKind::kOther;
  bool hidden = false;
  // Where the system gives them with the listing, else 0: the file's id (the
  // inode on POSIX) and its status change time, which a rewrite moves even
  // when it keeps the modification time (`cp -p`, `tar`, `rsync -t`, or a
  // coarse clock).
  std::uint64_t fileId = 0;
  std::int64_t ctimeNs = 0;
  // Where the system gives it with the listing, else 0: the file system
  // that holds the entry (st_dev on POSIX). A directory on another one than
  // the directory it lies in is a mount point. Windows lists a mounted
  // volume's folder as a reparse point, a link never followed.
  std::uint64_t device = 0;
};

// An open directory; closed when destroyed.
class Directory {
 public:
  virtual ~Directory() = default;
};

// Receives the entries of a directory as they are read.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // `name` is one element, never "." or "..", and valid during the call only.
  virtual void Add(std::string_view name, const EntryStatus& status) = 0;
};

// With `err`: ErrNotExist (env.h) in its chain when the entry, or a directory
// on the way, is missing or is no directory.
struct StatResult {
  EntryStatus status;
  common::Error err;
};

// With `err`: ErrNotExist (env.h) in its chain when the directory is missing
// or is no longer a directory (a file or a symbolic link has taken its name).
struct OpenResult {
  std::unique_ptr<Directory> dir;  // null on failure
  common::Error err;
};

class DirectoryLister {
 public:
  virtual ~DirectoryLister() = default;

  // The status of the entry at `path` itself, a symbolic link not followed.
  // Fails with "lstat <path>: <reason>".
  virtual StatResult Stat(const std::string& path) = 0;

  // Opens the directory at `path` for Read, never through a symbolic link.
  // With a `parent` it is that directory's entry `name`, and `path` is its
  // full path (backends that list by path use it; error texts name it). Fails
  // with "open <path>: <reason>".
  virtual OpenResult Open(Directory* parent, std::string_view name, const std::string& path) = 0;

  // Hands every entry of `dir` (whose full path is `path`) with its status to
  // `sink`, in the order the system lists them. An entry that disappears
  // between being listed and being queried is left out without an error.
  // Stops at the first failure to read the directory or to query an entry and
  // returns it ("readdir <path>: <reason>", "lstat <path>/<name>: <reason>");
  // what was handed over before then is a part of the listing only.
  virtual common::Error Read(Directory& dir, const std::string& path, EntrySink& sink) = 0;

  // The operating system's implementation; lives for the whole process.
  static DirectoryLister& Default();
};

#ifdef _WIN32
// How the Windows lister reads an entry's attributes and its reparse tag
// (WIN32_FIND_DATAW's dwReserved0). Only name-surrogate reparse points
// (symbolic links, junctions) are links; a directory behind any other reparse
// point, such as a synced folder's cloud placeholder, is a directory and is
// listed.
EntryKind WindowsEntryKind(std::uint32_t attributes, std::uint32_t reparseTag);
// The attributes kept as EntryStatus::mode.
std::uint32_t WindowsWatchedMode(std::uint32_t attributes);
#endif

}  // namespace platform
