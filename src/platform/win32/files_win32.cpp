// Every path goes to the system in the extended form (long_path.h), so a
// package deeper than MAX_PATH is read and written like any other.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::ExtendedPath;
using win32::Handle;
using win32::kShareAll;
using win32::Narrow;
using win32::PathError;
using win32::SystemError;

// WriteFile takes a 32-bit count, so the bytes go out in chunks of at most 1 GiB: 2.5 GiB needs at
// least three calls. `done` advances by what was really written, so a short write resumes where it
// stopped. Empty input makes no call and succeeds.
common::Error WriteAll(HANDLE h, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
      return SystemError("write", path, GetLastError());
    }
    done += n;
  }
  return {};
}

// Length of the volume part of a clean path: "C:" or "\\host\share".
std::size_t VolumeLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':') return 2;
  if (!p.starts_with("\\\\")) return 0;
  // For "\\host\share\a" the first search stops at 6, after the host, and the second at 12, after
  // the share, so the length is 12.
  std::size_t at = p.find('\\', 2);
  if (at == std::string::npos) return p.size();
  at = p.find('\\', at + 1);
  return at == std::string::npos ? p.size() : at;
}

class Win32FileSystem final : public FileSystem {
 public:
  common::Result<std::string> ReadFile(const std::string& path, bool followLinks) override {
    const std::wstring wpath = ExtendedPath(path);
    WIN32_FILE_ATTRIBUTE_DATA attrs{};
    if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &attrs)) {
      return {{}, PathError(followLinks ? "stat" : "lstat", path, GetLastError())};
    }
    if (!followLinks && (attrs.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return {{}, common::Error::New("open " + path + ": is a symbolic link")};
    }
    if ((attrs.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {{}, common::Error::New("read " + path + ": is a directory")};
    }
    // Opened without following a link as well, so a link put in place after
    // the status query is not read through.
    const DWORD flags = followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    Handle h(CreateFileW(wpath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    if (!h) return {{}, PathError("open", path, GetLastError())};
    if (!followLinks) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (GetFileInformationByHandle(h.get(), &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return {{}, common::Error::New("open " + path + ": is a symbolic link")};
      }
    }
    std::string content;
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
        return {{}, SystemError("read", path, GetLastError())};
      }
      if (n == 0) break;
      content.append(buf, n);
    }
    return {std::move(content), {}};
  }

  common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                unsigned /*mode*/) override {
    static std::atomic<unsigned> counter{0};
    const std::string tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(counter.fetch_add(1)) + "-" +
                            std::to_string(GetTickCount64());
    const std::wstring wtmp = ExtendedPath(tmp);
    common::Error err;
    {
      Handle h(CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h) return SystemError("open", tmp, GetLastError());
      err = WriteAll(h.get(), bytes, tmp);
      if (!err && !FlushFileBuffers(h.get())) err = SystemError("sync", tmp, GetLastError());
    }
    // MoveFileEx replaces a link at `path` itself, never its target.
    if (!err && !MoveFileExW(wtmp.c_str(), ExtendedPath(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      err = SystemError("rename", path, GetLastError());
    }
    if (err) DeleteFileW(wtmp.c_str());
    return err;
  }

  common::Error Exists(const std::string& path) override {
    if (GetFileAttributesW(ExtendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return {};
    return PathError("stat", path, GetLastError());
  }

  common::Error MakeDirs(const std::string& path, unsigned mode) override {
    const std::string clean = CleanPath(path);
    const std::wstring wclean = ExtendedPath(clean);
    const DWORD attrs = GetFileAttributesW(wclean.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
      return common::Error::New("mkdir " + clean + ": not a directory");
    }
    const std::size_t sep = clean.rfind('\\');
    // Parents down to the volume ("C:\" or "\\host\share"), which is never created.
    if (sep != std::string::npos && sep > VolumeLength(clean)) {
      if (common::Error err = MakeDirs(clean.substr(0, sep), mode)) return err;
    }
    if (!CreateDirectoryW(wclean.c_str(), nullptr)) {
      const DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS) return SystemError("mkdir", clean, err);
    }
    return {};
  }

  common::Result<std::string> RealPath(const std::string& path) override {
    // The handle is opened through every reparse point, and the system names
    // the file it ends on; no access is asked, only the name.
    Handle h(CreateFileW(ExtendedPath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return {{}, PathError("realpath", path, GetLastError())};
    std::wstring name;
    if (!win32::GrowingCall(&name, [&h](wchar_t* b, DWORD n) {
          return GetFinalPathNameByHandleW(h.get(), b, n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        })) {
      return {{}, SystemError("realpath", path, GetLastError())};
    }
    // "\\?\C:\dir" and "\\?\UNC\host\share\dir" in the form every other call uses.
    return {CleanPath(Narrow(win32::WithoutExtendedPrefix(name))), {}};
  }
};

}  // namespace

FileSystem& FileSystem::Default() {
  static Win32FileSystem fs;
  return fs;
}

}  // namespace platform
