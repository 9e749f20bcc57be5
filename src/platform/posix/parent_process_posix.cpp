/*
 * Gets the file name of the parent process's executable from the link that Linux keeps under
 * /proc.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/parent_process.h"
#include "platform/posix/system_error.h"

namespace platform {

common::Result<std::string> ParentExecutableName() {
  const std::string link = "/proc/" + std::to_string(getppid()) + "/exe";
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return {{}, posix::SystemError("readlink", link, errno)};
    // readlink cuts a long target short without an error, so a result that fills the buffer may be
    // incomplete and is read again into one twice the size.
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<std::size_t>(n));
      // A replaced or deleted executable reads as "<path> (deleted)".
      constexpr std::string_view kDeleted = " (deleted)";
      if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) {
        exe.resize(exe.size() - kDeleted.size());
      }
      // Without a slash, npos + 1 wraps to 0 and the whole text is kept.
      return {exe.substr(exe.rfind('/') + 1), {}};
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platform
