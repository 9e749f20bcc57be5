#include <windows.h>

#include <string>

#include "platform/paths.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::Narrow;
using win32::SystemError;
using win32::Widen;

// Calls `get(buffer, size)` with a growing buffer; the call returns the length
// written, or the size needed when the buffer was too small, or 0 on failure.
template <typename Get>
bool GrowingCall(std::wstring* out, Get get) {
  std::wstring buf(MAX_PATH, L'\0');
  for (int tries = 0; tries < 8; ++tries) {
    const DWORD n = get(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return false;
    if (n < buf.size()) {
      buf.resize(n);
      *out = std::move(buf);
      return true;
    }
    buf.resize(static_cast<std::size_t>(n) + 1);
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

// A root ("C:\") keeps its separator; anything else loses a trailing one.
std::wstring WithoutTrailingSeparator(std::wstring dir) {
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
    return {Narrow(WithoutTrailingSeparator(std::move(dir))), {}};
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
    const std::wstring shortName = dir;
    if (GrowingCall(&full, [&shortName](wchar_t* b, DWORD n) {
          return GetLongPathNameW(shortName.c_str(), b, n);
        })) {
      dir = std::move(full);
    }
    return {Narrow(WithoutTrailingSeparator(std::move(dir))), {}};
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
    return {CleanPath(Narrow(exe)), {}};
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
