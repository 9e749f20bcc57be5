// File services: reading, writing and creating directories through the
// operating system's own path form (UTF-16 on Windows). Paths are UTF-8.
// Every method is safe to call from any thread.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace platform {

struct ReadResult {
  // The file's bytes; none when the file does not exist (then `err` is empty)
  // or when it could not be read (then `err` says why).
  std::optional<std::string> content;
  common::Error err;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Queries the file's status, then reads it whole. A missing file (or a
  // missing directory on its way) gives no content and no error; any other
  // status failure, or a read failure (a directory, no access), gives the
  // error, and so does anything else that is no regular file (a named pipe, a
  // device), which is never waited on. With `followLinks` false a symbolic
  // link at `path` is an error and is never followed.
  virtual ReadResult ReadFile(const std::string& path, bool followLinks) = 0;

  // Replaces `path` with `bytes` as one step: the bytes go to a new file in the
  // same directory, which is flushed and renamed over `path`. A crash or a full
  // disk leaves either the old file or the new one, never a cut one. A symbolic
  // link at `path` is replaced, not followed. `mode` is the new file's
  // permission bits where the platform has them.
  virtual common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                        unsigned mode) = 0;

  // Queries the status of `path` without opening it. False with no error when
  // the entry, or a directory on the way to it, does not exist; an error when
  // the query fails for another reason (no access, for instance). Either kind,
  // file or directory, counts as existing.
  virtual common::Result<bool> Exists(const std::string& path) = 0;

  // Creates `path` and any missing parents with permission bits `mode` (less
  // the process's mask). An existing directory is no error.
  virtual common::Error MakeDirs(const std::string& path, unsigned mode) = 0;

  // The operating system's implementation; lives for the whole process.
  static FileSystem& Default();
};

// Forwards every call to another FileSystem; override one method to inject a
// fault.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
  ReadResult ReadFile(const std::string& path, bool followLinks) override {
    return target_.ReadFile(path, followLinks);
  }
  common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                unsigned mode) override {
    return target_.WriteFileAtomic(path, bytes, mode);
  }
  common::Result<bool> Exists(const std::string& path) override { return target_.Exists(path); }
  common::Error MakeDirs(const std::string& path, unsigned mode) override {
    return target_.MakeDirs(path, mode);
  }

 private:
  FileSystem& target_;
};

}  // namespace platform
