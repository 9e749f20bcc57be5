// Helpers for the Windows tests: the environment of this process for one
// scope, paths of the cross-built programs in Windows' own form, and
// junctions.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace wintest {

// Sets (or removes) an environment variable of this process for one scope.
// Windows' names ignore letter case, so the old value is found under any
// spelling.
class EnvGuard {
 public:
  EnvGuard(const std::string& name, const std::optional<std::string>& value)
      : name_(platform::win32::Widen(name)) {
    wchar_t buf[32768];
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name_.c_str(), buf, 32768);
    if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(buf, n);
    SetEnvironmentVariableW(name_.c_str(),
                            value ? platform::win32::Widen(*value).c_str() : nullptr);
  }
  ~EnvGuard() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// A path the build names with "/" ("Z:/work/...") in Windows' form.
inline std::string Native(const std::string& path) { return platform::CleanPath(path); }

inline bool CopyExe(const std::string& from, const std::string& to) {
  return CopyFileW(platform::win32::Widen(from).c_str(), platform::win32::Widen(to).c_str(),
                   FALSE) != 0;
}

// The mount-point reparse buffer, which mingw's headers leave out.
struct MountPointBuffer {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  WCHAR PathBuffer[1];
};

// Turns the empty directory `link` into a junction to `target`, as mklink /J
// does; the system's error code on failure.
inline DWORD MakeJunction(const std::string& target, const std::string& link) {
  const std::wstring substitute = L"\\??\\" + platform::win32::Widen(target);
  const std::wstring print = platform::win32::Widen(target);
  const std::size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<char> buf(offsetof(MountPointBuffer, PathBuffer) + pathBytes);
  auto* rp = reinterpret_cast<MountPointBuffer*>(buf.data());
  rp->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  rp->ReparseDataLength =
      static_cast<WORD>(buf.size() - offsetof(MountPointBuffer, SubstituteNameOffset));
  rp->SubstituteNameOffset = 0;
  rp->SubstituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  rp->PrintNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  rp->PrintNameLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(rp->PathBuffer, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(rp->PathBuffer + substitute.size() + 1, print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));

  const HANDLE h =
      CreateFileW(platform::win32::Widen(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                                  static_cast<DWORD>(buf.size()), nullptr, 0, &returned, nullptr);
  const DWORD err = ok ? 0 : GetLastError();
  CloseHandle(h);
  return err;
}

}  // namespace wintest
