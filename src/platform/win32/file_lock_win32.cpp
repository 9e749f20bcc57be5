#include <windows.h>

#include <string>

#include "platform/file_lock.h"
#include "platform/win32/handle.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_error.h"

namespace platform {

namespace {

using win32::Handle;

// Windows' locks are mandatory for the bytes they cover: the one locked byte
// lies far beyond any holder's line, so reading the line never meets it.
constexpr DWORD kLockedByteHigh = 1;  // at 4 GiB

OVERLAPPED LockedByte() {
  OVERLAPPED ov{};
  ov.Offset = 0;
  ov.OffsetHigh = kLockedByteHigh;
  return ov;
}

bool Truncate(HANDLE h) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

// Replaces the file's content with `line`, or leaves it empty where the disk
// takes no more: a cut line could name another process.
void WriteLine(HANDLE h, const std::string& line) {
  if (!Truncate(h)) return;
  DWORD n = 0;
  if (!WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr) ||
      n != line.size()) {
    Truncate(h);
  }
}

// The holder's line as the file holds it now; empty when it cannot be read.
std::string ReadHolderLine(HANDLE h) {
  char buf[kHolderLineLimit];
  OVERLAPPED at{};  // from the start, wherever the handle's position is
  DWORD n = 0;
  if (!ReadFile(h, buf, sizeof buf, &n, &at)) return "";
  return FirstHolderLine(std::string_view(buf, n));
}

class Win32FileLock final : public FileLock {
 public:
  Win32FileLock(std::string path, Handle h) : FileLock(std::move(path)), h_(std::move(h)) {}
  ~Win32FileLock() override {
    // Cleared while still held, so a reader never sees a line that names a
    // holder which has already let go.
    Truncate(h_.get());
    OVERLAPPED ov = LockedByte();
    UnlockFileEx(h_.get(), 0, 1, 0, &ov);
  }

 private:
  Handle h_;
};

}  // namespace

common::Result<std::unique_ptr<FileLock>> TakeFileLock(const std::string& path,
                                                       const std::string& holder) {
  // Others may open the file to read the holder's line (and to try the lock
  // themselves), never delete it while it is held: a new file of the same
  // name would take a second holder. The handle is not inherited, so no
  // child keeps the lock alive. A reparse point at `path` is opened itself,
  // never followed, and refused below.
  Handle h(CreateFileW(win32::ExtendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return {nullptr, win32::PathError("open", path, GetLastError())};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) {
    return {nullptr, win32::SystemError("stat", path, GetLastError())};
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return {nullptr, common::Error::New("lock " + path + ": not a regular file")};
  }
  OVERLAPPED ov = LockedByte();
  if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      return {nullptr, Locked(path, ReadHolderLine(h.get()))};
    }
    return {nullptr, win32::SystemError("lock", path, code)};
  }
  // The lock is what keeps two holders apart; a line that cannot be written
  // (a full disk) only leaves a refused locker without the holder's name.
  WriteLine(h.get(), HolderLine(GetCurrentProcessId(), holder));
  return {std::make_unique<Win32FileLock>(path, std::move(h)), {}};
}

}  // namespace platform
