/*
 * Answers where the process works, where its executable lies and which per-user folder it may keep
 * files in. The answers come from the kernel, the environment and the password database, and are
 * worked out afresh on each call; the shared PosixPaths object holds no state. Asking for the
 * per-user folder also creates it when it is missing.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/system_error.h"

namespace platform {

namespace {

std::string HomeDirectory() {
  // An unset or relative HOME is passed over for the password database; an empty result means that
  // neither gave a directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

class PosixPaths final : public Paths {
 public:
  common::Result<std::string> WorkingDirectory() override {
    std::vector<char> buf(PATH_MAX);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
      // ERANGE only says that the buffer is too small; other errors end the loop.
      if (errno != ERANGE) return {{}, posix::SystemError("getwd", "", errno)};
      buf.resize(buf.size() * 2);
    }
    return {buf.data(), {}};
  }

  common::Result<std::string> UserTempDirectory() override {
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
      cache = xdg;
    } else {
      const std::string home = HomeDirectory();
      if (home.empty()) return {{}, common::Error::New("cannot find the home directory")};
      cache = JoinPath({home, ".cache"});
    }
    const std::string dir = JoinPath({cache, "kv-workspace"});
    // mkdir makes one level at a time, so the cache folder must come before the folder inside it.
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
      return {{}, posix::SystemError("mkdir", cache, errno)};
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return {{}, posix::SystemError("mkdir", dir, errno)};
    }
    // An existing folder must still be a private directory of ours, not a link
    // or a folder someone else can write to.
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return {{}, posix::SystemError("lstat", dir, errno)};
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      return {{}, common::Error::New("settings folder " + dir + " is not a private directory")};
    }
    // Mode 0755 leaves 0055 under this mask and is tightened to 0700; 0700 leaves 0 and needs no
    // call.
    if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) {
      return {{}, posix::SystemError("chmod", dir, errno)};
    }
    return {dir, {}};
  }

  common::Result<std::string> ExecutableDirectory() override {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
      const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0) return {{}, posix::SystemError("readlink", "/proc/self/exe", errno)};
      if (static_cast<std::size_t>(n) < buf.size()) {
        const std::string exe(buf.data(), static_cast<std::size_t>(n));
        // Keeping the slash makes "/app" give "/" instead of an empty string.
        return {CleanPath(exe.substr(0, exe.rfind('/') + 1)), {}};
      }
      buf.resize(buf.size() * 2);
    }
  }
};

}  // namespace

std::string MakeAbsolute(std::string_view path, std::string_view base) {
  return AbsolutePath(path, base);
}

Paths& Paths::Default() {
  static PosixPaths paths;
  return paths;
}

}  // namespace platform
