#include "platform/win32/program_lookup_win32.h"

#include <windows.h>

#include <utility>

#include "platform/paths.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

common::Error NotFound(const std::string& program) {
  return common::Errorf("exec: %q: executable file not found in %%PATH%%", program);
}

std::vector<std::wstring> Split(const std::wstring& list) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring item = list.substr(start, end - start);
    start = end + 1;
    // PATH entries may be quoted ("C:\Program Files\nodejs").
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') {
      item = item.substr(1, item.size() - 2);
    }
    if (!item.empty()) out.push_back(std::move(item));
  }
  return out;
}

// The extension of the last element of `path`, with its dot; empty if none.
std::wstring_view ExtensionOf(std::wstring_view path) {
  const std::size_t dot = path.rfind(L'.');
  const std::size_t sep = path.find_last_of(L"\\/:");
  if (dot == std::wstring_view::npos || (sep != std::wstring_view::npos && dot < sep)) return {};
  return path.substr(dot);
}

bool HasExtensionIn(std::wstring_view path, const std::vector<std::wstring>& exts) {
  const std::wstring_view ext = ExtensionOf(path);
  if (ext.empty()) return false;
  for (const std::wstring& e : exts) {
    if (EqualFoldW(ext, e)) return true;
  }
  return false;
}

// `path` (which names a file) with its last element spelled as on disk, so
// "npm" + ".CMD" from PATHEXT shows as the npm.cmd it is.
std::wstring OnDiskName(const std::wstring& path) {
  WIN32_FIND_DATAW d{};
  const HANDLE h = FindFirstFileExW(ExtendedPath(Narrow(path)).c_str(), FindExInfoBasic, &d,
                                    FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return path;
  FindClose(h);
  const std::size_t sep = path.find_last_of(L"\\/");
  return path.substr(0, sep == std::wstring::npos ? 0 : sep + 1) + d.cFileName;
}

// `base` as it stands when it already ends in an executable extension, else
// `base` with the first extension that names a file. A name without one is
// never run as it stands: npm puts a shell script without extension beside
// every .cmd it makes.
bool Complete(const std::wstring& base, const std::vector<std::wstring>& exts, std::wstring* out) {
  if (HasExtensionIn(base, exts) && IsFile(base)) {
    *out = base;
    return true;
  }
  for (const std::wstring& e : exts) {
    const std::wstring candidate = base + e;
    if (IsFile(candidate)) {
      *out = OnDiskName(candidate);
      return true;
    }
  }
  return false;
}

}  // namespace

std::wstring GetEnv(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

// Wine spells PATHEXT's extensions in lower case.
std::vector<std::wstring> PathExtensions() {
  std::vector<std::wstring> exts;
  for (std::wstring& e : Split(GetEnv(L"PATHEXT"))) {
    if (e.front() != L'.') e.insert(e.begin(), L'.');
    exts.push_back(std::move(e));
  }
  if (exts.empty()) exts = {L".com", L".exe", L".bat", L".cmd"};
  return exts;
}

bool IsBatchFile(std::wstring_view path) {
  const std::wstring_view ext = ExtensionOf(path);
  return EqualFoldW(ext, L".cmd") || EqualFoldW(ext, L".bat");
}

bool IsCmdFile(std::wstring_view path) { return EqualFoldW(ExtensionOf(path), L".cmd"); }

bool IsFile(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(ExtendedPath(Narrow(path)).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasDirectories(const std::string& program) {
  return program.find_first_of("\\/:") != std::string::npos;
}

common::Result<std::string> FindOnSearchPath(const std::string& program,
                                             const std::vector<std::wstring>& exts) {
  if (program.empty()) return {{}, NotFound(program)};
  for (const std::wstring& dir : Split(GetEnv(L"PATH"))) {
    // Relative entries name the current directory, usually the user's
    // package: a npm.cmd planted there must never run by accident.
    if (!IsAbsolutePath(Narrow(dir), PathStyle::kWindows)) continue;
    std::wstring found;
    if (Complete(Widen(JoinPath({Narrow(dir), program})), exts, &found)) {
      return {Narrow(found), {}};
    }
  }
  return {{}, NotFound(program)};
}

common::Result<std::string> FindOnSearchPath(const std::string& program) {
  return FindOnSearchPath(program, PathExtensions());
}

common::Result<std::string> ResolveProgramPath(const std::string& program,
                                               const std::string& base) {
  const std::string abs =
      IsAbsolutePath(program) ? CleanPath(program) : AbsolutePath(program, base);
  const std::wstring wabs = Widen(abs);
  const DWORD attrs = GetFileAttributesW(ExtendedPath(abs).c_str());
  std::wstring found;
  if (Complete(wabs, PathExtensions(), &found)) return {Narrow(found), {}};
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {{}, common::Errorf("exec: %q: is a directory", program)};
  }
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    return {{},
            common::Errorf("exec: %q: not an executable file (no extension of PATHEXT)", program)};
  }
  return {{},
          common::Errorf("exec: %q: %w", program, SystemError("stat", abs, ERROR_FILE_NOT_FOUND))};
}

}  // namespace platform::win32
