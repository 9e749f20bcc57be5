#include <windows.h>

#include <string>

#include "platform/paths.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::GrowingCall;
using win32::Narrow;
using win32::SystemError;
using win32::Widen;

// A directory as the system reports it, in the form every path above the
// platform layer has: without the extended prefix (a process started in a
// "\\?\" directory reports it so), and without a trailing separator but
// for a root ("C:\").
std::wstring Reported(const std::wstring& reported) {
  std::wstring dir = win32::WithoutExtendedPrefix(reported);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return dir;
}

class Win32Paths final : public Paths {
 public:
  common::Result<std::string> WorkingDirectory() override {
    std::wstring dir;
    if (!GrowingCall(&dir, [](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); })) {
      return {{}, SystemError("getwd", "", GetLastError())};
    }
    return {Narrow(Reported(dir)), {}};
  }

  common::Result<std::string> UserTempDirectory() override {
    // The user's own temporary directory is private to the user already.
    std::wstring dir;
    if (!GrowingCall(&dir, [](wchar_t* b, DWORD n) { return GetTempPathW(n, b); })) {
      return {{}, SystemError("temp dir", "", GetLastError())};
    }
    // TMP may hold an 8.3 name (C:\Users\IVAN~1\...); the settings copy and its
    // credential key are shown by the full name.
    std::wstring full;
    if (win32::LongPathName(Narrow(dir), &full)) dir = std::move(full);
    return {Narrow(Reported(dir)), {}};
  }

  common::Result<std::string> ExecutableDirectory() override {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
      if (n == 0) return {{}, SystemError("executable path", "", GetLastError())};
      if (n < exe.size()) {
        exe.resize(n);
        break;
      }
      if (exe.size() >= 32768)
        return {{}, SystemError("executable path", "", ERROR_FILENAME_EXCED_RANGE)};
      exe.resize(exe.size() * 2);
    }
    const std::size_t sep = exe.find_last_of(L"\\/");
    if (sep != std::wstring::npos) exe.resize(sep + 1);
    return {CleanPath(Narrow(win32::WithoutExtendedPrefix(exe))), {}};
  }
};

}  // namespace

std::string MakeAbsolute(std::string_view path, std::string_view base) {
  if (!IsOnAnotherDrive(path, base)) return AbsolutePath(path, base);
  // Only the system knows the directory it keeps for another drive (the
  // hidden "=D:" environment variable a console shell sets).
  const std::wstring wpath = Widen(path);
  std::wstring full;
  if (wpath.find(L'\0') == std::wstring::npos && GrowingCall(&full, [&wpath](wchar_t* b, DWORD n) {
        return GetFullPathNameW(wpath.c_str(), n, b, nullptr);
      })) {
    return CleanPath(Narrow(full));
  }
  return AbsolutePath(path, base);
}

Paths& Paths::Default() {
  static Win32Paths paths;
  return paths;
}

}  // namespace platform
