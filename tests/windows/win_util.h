// Helpers for the Windows tests: the environment of this process for one
// scope, and paths of the cross-built programs in Windows' own form.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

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

}  // namespace wintest
