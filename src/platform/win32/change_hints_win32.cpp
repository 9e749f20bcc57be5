// ReadDirectoryChangesW: one overlapped read per root, with the root's whole
// subtree. A completed read holds records naming entries relative to the root;
// each record's directory is the root joined with the name's parent part. The
// next read is issued as soon as one completes, so the system keeps gathering
// changes between two Takes.
//
// The records never tell of the watched directory itself: renamed, it goes on
// being watched where it went. So each Take also opens the root's path and
// checks that it still leads to the watched directory.
#include <windows.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/change_hints.h"
#include "platform/paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::Handle;
using win32::Narrow;
using win32::SystemError;
using win32::Widen;
using Batch = ChangeHints::Batch;

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

// The most a read may ask for: a network share refuses larger buffers.
constexpr DWORD kBufferSize = 64 * 1024;

// Completed reads taken from one root in one Take: a tree that changes without
// pause hands over a full buffer after each, and the rest waits for the next
// Take rather than holding this one.
constexpr int kMaxReadsPerTake = 256;

// The identity of an open file or directory on its volume.
struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

bool IdOf(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// One root's watch: its open directory, the read in flight and its buffer.
// Lives at a fixed address, which the system writes to while a read is out.
class RootWatch {
 public:
  explicit RootWatch(std::string path) : path_(std::move(path)), buffer_(new DWORD[kWords]) {}
  ~RootWatch() { Close(); }
  RootWatch(const RootWatch&) = delete;
  RootWatch& operator=(const RootWatch&) = delete;

  bool open() const { return static_cast<bool>(dir_); }

  // Whether the root's path still leads to the watched directory. A path
  // that cannot be opened, or not told apart, does not: a directory removed
  // while open is "delete pending" until the last handle goes, and refuses to
  // be opened.
  bool Stands() const {
    Handle now(CreateFileW(Widen(path_).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileId id;
    return now && IdOf(now.get(), &id) && id == id_;
  }

  common::Error Open() {
    Close();
    Handle dir(CreateFileW(Widen(path_).c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                           nullptr));
    if (!dir) return SystemError("CreateFile", path_, GetLastError());
    if (!IdOf(dir.get(), &id_)) {
      return SystemError("GetFileInformationByHandle", path_, GetLastError());
    }
    if (!event_) {
      event_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!event_) return SystemError("CreateEvent", path_, GetLastError());
    }
    dir_ = std::move(dir);
    if (const DWORD err = Issue(); err != ERROR_SUCCESS) {
      dir_.Close();
      return SystemError("ReadDirectoryChangesW", path_, err);
    }
    return {};
  }

  // Hands the completed reads to `batch`; on a failure, or when the root is
  // no longer the watched directory, the watch is closed and the next AddRoot
  // opens it anew.
  void Take(Batch& batch, std::unordered_set<std::string>& seen) {
    if (!dir_) return;
    Drain(batch, seen);
    if (dir_ && !Stands()) {
      batch.lost = true;
      Close();
    }
  }

 private:
  static constexpr std::size_t kWords = kBufferSize / sizeof(DWORD);

  void Drain(Batch& batch, std::unordered_set<std::string>& seen) {
    for (int reads = 0; reads < kMaxReadsPerTake; ++reads) {
      DWORD n = 0;
      bool overflow = false;
      if (!GetOverlappedResult(dir_.get(), &ov_, &n, FALSE)) {
        const DWORD err = GetLastError();
        if (err == ERROR_IO_INCOMPLETE) return;
        pending_ = false;
        if (err != ERROR_NOTIFY_ENUM_DIR) {
          // The directory was removed, or the read failed otherwise.
          batch.lost = true;
          Close();
          return;
        }
        overflow = true;
      }
      pending_ = false;
      if (overflow || n == 0) {
        // More changed than the system's buffer held: the records are gone.
        batch.lost = true;
      } else {
        Walk(n, batch, seen);
      }
      if (Issue() != ERROR_SUCCESS) {
        batch.lost = true;
        Close();
        return;
      }
    }
  }

  // Starts the next read; ERROR_SUCCESS once it is out (or done already).
  DWORD Issue() {
    ResetEvent(event_.get());
    ov_ = OVERLAPPED{};
    ov_.hEvent = event_.get();
    if (!ReadDirectoryChangesW(dir_.get(), buffer_.get(), kBufferSize, TRUE, kNotifyFilter, nullptr,
                               &ov_, nullptr)) {
      const DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) return err;
    }
    pending_ = true;
    return ERROR_SUCCESS;
  }

  // The records of a completed read of `n` bytes. A record holds the name's
  // length, not a terminator: a one-letter name makes one shorter than the
  // structure's declared size.
  void Walk(DWORD n, Batch& batch, std::unordered_set<std::string>& seen) {
    constexpr std::size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.get());
    for (std::size_t off = 0; off < n;) {
      const auto* rec = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + off);
      if (off + kHeader > n || off + kHeader + rec->FileNameLength > n) {
        batch.lost = true;  // cut short: nothing after it can be read
        return;
      }
      const std::wstring_view name(rec->FileName, rec->FileNameLength / sizeof(WCHAR));
      const std::size_t sep = name.find_last_of(L"\\/");
      std::string dir =
          sep == std::wstring_view::npos ? path_ : JoinPath({path_, Narrow(name.substr(0, sep))});
      if (seen.insert(dir).second) batch.dirs.push_back(std::move(dir));
      if (rec->NextEntryOffset == 0) return;
      off += rec->NextEntryOffset;
    }
  }

  // Ends the read in flight before the buffer it writes to can go.
  void Close() {
    if (dir_ && pending_) {
      DWORD n = 0;
      CancelIoEx(dir_.get(), &ov_);
      GetOverlappedResult(dir_.get(), &ov_, &n, TRUE);
    }
    pending_ = false;
    dir_.Close();
  }

  std::string path_;
  Handle dir_;
  FileId id_;
  Handle event_;
  OVERLAPPED ov_{};
  bool pending_ = false;
  std::unique_ptr<DWORD[]> buffer_;
};

class Win32ChangeHints final : public ChangeHints {
 public:
  common::Error AddRoot(const std::string& root) override {
    auto it = roots_.find(root);
    if (it == roots_.end()) it = roots_.emplace(root, std::make_unique<RootWatch>(root)).first;
    // A root replaced since (removed and made anew, or renamed away) before
    // a Take noticed is watched anew too.
    if (it->second->open() && it->second->Stands()) return {};
    return it->second->Open();
  }

  // The root's watch covers its whole tree.
  common::Error AddDirectory(const std::string& /*dir*/) override { return {}; }

  Batch Take() override {
    Batch batch;
    std::unordered_set<std::string> seen;
    for (auto& [path, watch] : roots_) watch->Take(batch, seen);
    return batch;
  }

 private:
  std::map<std::string, std::unique_ptr<RootWatch>> roots_;
};

bool IsUncPath(const std::wstring& path) {
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() < 2 || !sep(path[0]) || !sep(path[1])) return false;
  // "\\?\C:\..." and "\\.\C:\..." are local drives in the long form;
  // "\\?\UNC\host\share" is a share.
  if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && sep(path[3])) {
    return path.size() >= 8 && win32::EqualFoldW(path.substr(4, 4), L"UNC\\");
  }
  return true;
}

// The file systems whose every change the system reports: Windows' own disk
// file systems. A network redirector reports only what the server tells it,
// and a file system of another vendor is not trusted.
constexpr const wchar_t* kLocalFileSystems[] = {L"NTFS", L"ReFS", L"FAT", L"FAT32", L"exFAT"};

}  // namespace

std::unique_ptr<ChangeHints> NewChangeHints() { return std::make_unique<Win32ChangeHints>(); }

bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool DeliversChangeHints(const std::string& path) {
  // Seen in the test suite: with several processes watching, records of a
  // directory whose inode number had just been freed elsewhere stopped for
  // good. Real Windows keeps its watches by handle, not by inode.
  if (RunsUnderWine()) return false;
  const std::wstring wpath = Widen(path);
  if (wpath.empty() || wpath.find(L'\0') != std::wstring::npos) return false;
  if (IsUncPath(wpath)) return false;
  // A missing path's file system cannot be told (its drive may be one, but
  // not what gets mounted there).
  if (GetFileAttributesW(wpath.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(wpath.c_str(), volume, MAX_PATH + 1)) return false;
  if (IsUncPath(volume) || GetDriveTypeW(volume) == DRIVE_REMOTE) return false;
  wchar_t fsName[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, fsName, MAX_PATH + 1)) {
    return false;
  }
  for (const wchar_t* local : kLocalFileSystems) {
    if (win32::EqualFoldW(fsName, local)) return true;
  }
  return false;
}

}  // namespace platform
