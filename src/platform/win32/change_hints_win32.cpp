// ReadDirectoryChangesW: one overlapped read per root, with the root's whole
// subtree. A completed read holds records naming entries relative to the root;
// each record's directory is the root joined with the name's parent part. The
// next read is issued as soon as one completes, so the system keeps gathering
// changes between two Takes.
//
// The records never tell of the watched directory itself: renamed, it goes on
// being watched where it went. So each Take also opens the root's path and
// checks that it still leads to the watched directory.
//
// The open root is the only handle held, opened with every share mode. A
// directory removed while a handle is open on it stays "delete pending" (its
// name taken, nothing to be made there) until the handle closes, so a root
// seen removed or replaced, by a failed read or by that check, is closed in
// the Take that sees it, and opened again only by the AddRoot of the next full
// listing, once a directory stands there again.
//
// Wait waits on each open root's completion event, a manual-reset event the
// system sets when the read in flight completes and that stays set until
// Take has handed the read over and issued the next one. The events live as
// long as the object does, so a Wait holds them without holding the lock.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/change_hints.h"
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

// The identity of the open `h`, and its attributes where asked for.
bool IdOf(HANDLE h, FileId* id, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return true;
}

// What one Take gathers: the batch, the directories in it, and the record
// directories already expanded from short names.
struct Gathered {
  Batch batch;
  std::unordered_set<std::string> seen;
  std::unordered_map<std::wstring, std::optional<std::string>> expanded;

  void Add(std::string dir) {
    if (seen.insert(dir).second) batch.dirs.push_back(std::move(dir));
  }
};

// One root's watch: its open directory, the read in flight and its buffer.
// Lives at a fixed address, which the system writes to while a read is out.
class RootWatch {
 public:
  explicit RootWatch(std::string path)
      : path_(std::move(path)),
        wpath_(ExtendedPath(path_)),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        buffer_(new DWORD[kWords]) {}
  ~RootWatch() { Close(); }
  RootWatch(const RootWatch&) = delete;
  RootWatch& operator=(const RootWatch&) = delete;

  bool open() const { return static_cast<bool>(dir_); }
  // Set while a completed read (or a failure) waits for Take; valid for the
  // watch's whole life.
  HANDLE event() const { return event_.get(); }

  // Whether the root's path still leads to the watched directory, and that
  // directory is not on its way out: removed while open, it is "delete
  // pending" until the last handle goes (the open handle tells, and the path
  // refuses to be opened). A path that cannot be opened, or not told apart,
  // does not lead there.
  bool Stands() const {
    FILE_STANDARD_INFO standard{};
    if (dir_ &&
        GetFileInformationByHandleEx(dir_.get(), FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
      return false;
    }
    Handle now(CreateFileW(wpath_.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileId id;
    return now && IdOf(now.get(), &id) && id == id_;
  }

  // Opens the root anew; on a failure nothing stays open.
  common::Error Open() {
    Close();
    if (!event_) return SystemError("CreateEvent", path_, GetLastError());
    Handle dir(CreateFileW(wpath_.c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!dir) return SystemError("CreateFile", path_, GetLastError());
    DWORD attributes = 0;
    if (!IdOf(dir.get(), &id_, &attributes)) {
      return SystemError("GetFileInformationByHandle", path_, GetLastError());
    }
    // The call opens a file as well; a file is never watched.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return common::Error::New("CreateFile " + path_ + ": not a directory");
    }
    dir_ = std::move(dir);
    if (const DWORD err = Issue(); err != ERROR_SUCCESS) {
      Close();
      return SystemError("ReadDirectoryChangesW", path_, err);
    }
    return {};
  }

  // Hands the completed reads to `out`; on a failure, or when the root is no
  // longer the watched directory, the watch is closed and the next AddRoot
  // opens it anew.
  void Take(Gathered& out) {
    if (!dir_) return;
    Drain(out);
    if (dir_ && !Stands()) {
      out.batch.lost = true;
      Close();
    }
  }

 private:
  static constexpr std::size_t kWords = kBufferSize / sizeof(DWORD);

  void Drain(Gathered& out) {
    for (int reads = 0; reads < kMaxReadsPerTake; ++reads) {
      DWORD n = 0;
      bool overflow = false;
      if (!GetOverlappedResult(dir_.get(), &ov_, &n, FALSE)) {
        const DWORD err = GetLastError();
        if (err == ERROR_IO_INCOMPLETE) return;
        pending_ = false;
        if (err != ERROR_NOTIFY_ENUM_DIR) {
          // The directory was removed (the read fails with "access denied"
          // once it is delete pending), or the read failed otherwise.
          out.batch.lost = true;
          Close();
          return;
        }
        overflow = true;
      }
      pending_ = false;
      if (overflow || n == 0) {
        // More changed than the system's buffer held, and the records are
        // gone; or the directory itself went, which completes the read empty
        // too, and is not watched on.
        out.batch.lost = true;
        if (!Stands()) {
          Close();
          return;
        }
      } else {
        Walk(n, out);
      }
      if (Issue() != ERROR_SUCCESS) {
        out.batch.lost = true;
        Close();
        return;
      }
    }
  }

  // Starts the next read; ERROR_SUCCESS once it is out (or done already).
  // The event is cleared first: set, it stands for this read's completion.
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
  void Walk(DWORD n, Gathered& out) {
    constexpr std::size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.get());
    for (std::size_t off = 0; off < n;) {
      const auto* rec = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + off);
      if (off + kHeader > n || off + kHeader + rec->FileNameLength > n) {
        out.batch.lost = true;  // cut short: nothing after it can be read
        return;
      }
      const std::wstring_view name(rec->FileName, rec->FileNameLength / sizeof(WCHAR));
      const std::size_t sep = name.find_last_of(L"\\/");
      if (sep == std::wstring_view::npos) {
        out.Add(path_);
      } else if (std::optional<std::string> dir = Directory(name.substr(0, sep), out)) {
        out.Add(std::move(*dir));
      } else {
        // A short name that no longer leads anywhere: no path the watcher
        // knows can be told, so its next cycle lists everything.
        out.batch.lost = true;
      }
      if (rec->NextEntryOffset == 0) return;
      off += rec->NextEntryOffset;
    }
  }

  // A record's directory part as the watcher knows it: the system may write
  // a directory's 8.3 short name ("LONGDI~1\x.json"), which no listing uses.
  // Each is worked out once a Take.
  std::optional<std::string> Directory(std::wstring_view rel, Gathered& out) const {
    const std::wstring key = wpath_ + L'\\' + std::wstring(rel);
    auto it = out.expanded.find(key);
    if (it == out.expanded.end()) {
      it = out.expanded.emplace(key, win32::LongRecordDirectory(path_, rel)).first;
    }
    return it->second;
  }

  // Ends the read in flight before the buffer it writes to can go, and
  // clears the event its end set: a closed watch wakes no Wait.
  void Close() {
    if (dir_ && pending_) {
      DWORD n = 0;
      CancelIoEx(dir_.get(), &ov_);
      GetOverlappedResult(dir_.get(), &ov_, &n, TRUE);
    }
    pending_ = false;
    dir_.Close();
    if (event_) ResetEvent(event_.get());
  }

  std::string path_;
  std::wstring wpath_;
  Handle dir_;
  FileId id_;
  Handle event_;
  OVERLAPPED ov_{};
  bool pending_ = false;
  std::unique_ptr<DWORD[]> buffer_;
};

class Win32ChangeHints final : public ChangeHints {
 public:
  explicit Win32ChangeHints(Handle interrupt) : interrupt_(std::move(interrupt)) {}

  common::Error AddRoot(const std::string& root) override {
    std::lock_guard lock(mu_);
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
    Gathered out;
    std::lock_guard lock(mu_);
    for (auto& [path, watch] : roots_) watch->Take(out);
    return std::move(out.batch);
  }

  bool Wait(std::chrono::milliseconds timeout) override {
    // The interrupt first: of several set events the first one counts. Past
    // the system's limit of events the roots after it are not waited on;
    // the watcher's own cycle lists them.
    std::vector<HANDLE> events{interrupt_.get()};
    {
      std::lock_guard lock(mu_);
      for (const auto& [path, watch] : roots_) {
        if (events.size() == MAXIMUM_WAIT_OBJECTS) break;
        if (watch->open()) events.push_back(watch->event());
      }
    }
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    const DWORD got = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                             FALSE, static_cast<DWORD>(ms));
    return got > WAIT_OBJECT_0 && got < WAIT_OBJECT_0 + events.size();
  }

  void Interrupt() override { SetEvent(interrupt_.get()); }

 private:
  // Set once Interrupt is called, and never cleared.
  Handle interrupt_;
  // The roots, never removed: a Wait under way may hold their events.
  std::mutex mu_;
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

std::unique_ptr<ChangeHints> NewChangeHints() {
  Handle interrupt(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!interrupt) return nullptr;
  return std::make_unique<Win32ChangeHints>(std::move(interrupt));
}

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
  const std::wstring extended = ExtendedPath(path);
  if (GetFileAttributesW(extended.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  wchar_t found[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(extended.c_str(), found, MAX_PATH + 1)) return false;
  const std::wstring volume = win32::WithoutExtendedPrefix(found);
  if (IsUncPath(volume) || GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE) return false;
  wchar_t fsName[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName,
                             MAX_PATH + 1)) {
    return false;
  }
  for (const wchar_t* local : kLocalFileSystems) {
    if (win32::EqualFoldW(fsName, local)) return true;
  }
  return false;
}

}  // namespace platform
