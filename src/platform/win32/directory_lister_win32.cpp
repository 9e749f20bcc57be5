// FindFirstFileExW hands over each entry's size, times and attributes with its
// name, so a listing costs no status query per entry. Windows has no openat:
// a directory is opened by its full path, in the extended form (long_path.h)
// so a tree deeper than MAX_PATH is listed too, and the search handle is the
// open directory. The system opens it with every share mode, so a listing
// under way never keeps the directory from being renamed or removed; the
// handle lasts until the Directory goes.
#include <windows.h>

#include <optional>

#include "platform/directory_lister.h"
#include "platform/not_exist.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::ExtendedPath;
using win32::IsMissing;
using win32::PathError;
using win32::SystemError;

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000;

std::int64_t UnixNs(const FILETIME& t) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - kEpochTicks) * 100;
}

// Stands for the tag of a reparse point whose tag could not be read: counted
// as a link, so nothing unknown is followed.
constexpr DWORD kUnreadTag = IO_REPARSE_TAG_SYMLINK;

bool IsLink(DWORD attrs, DWORD tag) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

EntryStatus StatusOf(const WIN32_FIND_DATAW& d) {
  EntryStatus s;
  s.size = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  s.mtimeNs = UnixNs(d.ftLastWriteTime);
  s.mode = WindowsWatchedMode(d.dwFileAttributes);
  // dwReserved0 holds the reparse tag for reparse points.
  s.kind = WindowsEntryKind(d.dwFileAttributes, d.dwReserved0);
  s.hidden = (d.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  return s;
}

// The reparse tag of the entry at `path` (no pattern in it); only a search
// tells it.
DWORD ReparseTag(const std::wstring& path);

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW* data) {
  return FindFirstFileExW(pattern.c_str(), FindExInfoBasic, data, FindExSearchNameMatch, nullptr,
                          FIND_FIRST_EX_LARGE_FETCH);
}

class Win32Directory final : public Directory {
 public:
  // `find` is the search handle with its first entry in `first`, or none for
  // an empty directory.
  Win32Directory(HANDLE find, const WIN32_FIND_DATAW& first) : find_(find), first_(first) {}
  ~Win32Directory() override {
    if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  }
  HANDLE find() const { return find_; }
  // The entry found with the handle, handed over once.
  std::optional<WIN32_FIND_DATAW> TakeFirst() {
    std::optional<WIN32_FIND_DATAW> out = first_;
    first_.reset();
    return out;
  }

 private:
  HANDLE find_;
  std::optional<WIN32_FIND_DATAW> first_;
};

class Win32DirectoryLister final : public DirectoryLister {
 public:
  StatResult Stat(const std::string& path) override {
    const std::wstring wpath = ExtendedPath(path);
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &a)) {
      return {{}, PathError("lstat", path, GetLastError())};
    }
    WIN32_FIND_DATAW d{};
    d.dwFileAttributes = a.dwFileAttributes;
    d.ftLastWriteTime = a.ftLastWriteTime;
    d.nFileSizeHigh = a.nFileSizeHigh;
    d.nFileSizeLow = a.nFileSizeLow;
    if ((a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) d.dwReserved0 = ReparseTag(wpath);
    return {StatusOf(d), {}};
  }

  OpenResult Open(Directory* /*parent*/, std::string_view /*name*/,
                  const std::string& path) override {
    const std::wstring wpath = ExtendedPath(path);
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return {nullptr, PathError("open", path, GetLastError())};
    // A file, a link or a junction has taken its name. A directory behind
    // another kind of reparse point (a synced folder's placeholder) is listed.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLink(attrs, ReparseTag(wpath)))) {
      return {nullptr, NotExist(common::Error::New("open " + path + ": not a directory"))};
    }
    std::wstring pattern = wpath;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW first{};
    const HANDLE h = FindFirst(pattern, &first);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      // No match at all: an empty root directory.
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) {
        return {std::make_unique<Win32Directory>(INVALID_HANDLE_VALUE, first), {}};
      }
      // "Path not found" for the pattern: the directory went since (unless
      // the system refused the pattern while the directory stands).
      common::Error sysErr = SystemError("open", path, err);
      const bool gone =
          err == ERROR_DIRECTORY || (err == ERROR_PATH_NOT_FOUND && IsMissing(err, path + "\\*"));
      return {nullptr, gone ? NotExist(sysErr) : sysErr};
    }
    return {std::make_unique<Win32Directory>(h, first), {}};
  }

  common::Error Read(Directory& dir, const std::string& path, EntrySink& sink) override {
    auto& d = static_cast<Win32Directory&>(dir);
    if (d.find() == INVALID_HANDLE_VALUE) return {};
    std::optional<WIN32_FIND_DATAW> entry = d.TakeFirst();
    std::string name;
    for (;;) {
      if (!entry) {
        WIN32_FIND_DATAW next{};
        if (!FindNextFileW(d.find(), &next)) {
          const DWORD err = GetLastError();
          if (err == ERROR_NO_MORE_FILES) return {};
          return SystemError("readdir", path, err);
        }
        entry = next;
      }
      if (!IsDotOrDotDot(entry->cFileName)) {
        name = win32::Narrow(entry->cFileName);
        sink.Add(name, StatusOf(*entry));
      }
      entry.reset();
    }
  }
};

DWORD ReparseTag(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE h = FindFirst(path, &found);
  if (h == INVALID_HANDLE_VALUE) return kUnreadTag;
  FindClose(h);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0
                                                                      : kUnreadTag;
}

}  // namespace

EntryKind WindowsEntryKind(std::uint32_t attributes, std::uint32_t reparseTag) {
  // Name surrogates (symbolic links, junctions) name another file: listed as
  // links of their own, never followed. Any other reparse point (a cloud
  // file's placeholder, a deduplicated file) is the file or directory itself.
  if (IsLink(attributes, reparseTag)) return EntryKind::kSymlink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDir;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

std::uint32_t WindowsWatchedMode(std::uint32_t attributes) {
  return attributes &
         (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

DirectoryLister& DirectoryLister::Default() {
  static Win32DirectoryLister lister;
  return lister;
}

}  // namespace platform
