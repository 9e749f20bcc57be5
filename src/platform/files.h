// The file backend behind Env's file calls (env.h states their contract);
// one implementation per platform, through the system's own path form (UTF-16
// on Windows). Only the platform layer uses it directly.
#pragma once

#include <string>

#include "common/result.h"

namespace platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual common::Result<std::string> ReadFile(const std::string& path, bool followLinks) = 0;
  virtual common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                        unsigned mode) = 0;
  virtual common::Error Exists(const std::string& path) = 0;
  virtual common::Error MakeDirs(const std::string& path, unsigned mode) = 0;
  virtual common::Result<std::string> RealPath(const std::string& path) = 0;

  // The operating system's implementation; lives for the whole process.
  static FileSystem& Default();
};

}  // namespace platform
