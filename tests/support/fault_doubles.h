// Fault-injecting platform environments. Each one forwards to the Env it wraps
// (the real one unless given another, so they stack) and fails only the calls
// a test selects, in the
// words the system would use, so the core meets one fault at a time while
// everything else is real: real files, real child processes, a real
// credential store. All of them are safe to call from any thread; a fault can
// be set or cleared while the core runs.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace testutil {

class FaultyFileSystem : public platform::EnvWrapper {
 public:
  explicit FaultyFileSystem(platform::Env& target = platform::Env::Default())
      : EnvWrapper(target) {}

  // A read-only volume at `root`: creating a directory or writing a file at
  // or below it fails with "<op> <path>: read-only file system" and changes
  // nothing. Reads go on.
  void MakeReadOnly(std::string root);

  // A disk with room for `freeBytes` more: a write of more bytes fails with
  // "write <path>: no space left on device", and so does creating a directory
  // that does not exist yet. The platform's replace leaves the old file as it
  // was; with `leaveCutFile` the bytes that fit replace the file first, as a
  // store that writes in place would leave it.
  void FillDisk(std::size_t freeBytes, bool leaveCutFile = false);

  // Every fault gone.
  void Heal();

  // How many writes failed by a fault.
  int failedWrites();

  common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                unsigned mode) override;
  common::Error MakeDirs(const std::string& path, unsigned mode) override;

 private:
  bool ReadOnlyLocked(const std::string& path) const;

  std::mutex mu_;
  std::optional<std::string> readOnlyRoot_;
  std::optional<std::size_t> freeBytes_;
  bool leaveCutFile_ = false;
  int failedWrites_ = 0;
};

class FaultyCredentials : public platform::EnvWrapper {
 public:
  explicit FaultyCredentials(platform::Env& target = platform::Env::Default())
      : EnvWrapper(target) {}

  // While set, Store or Lookup fails with `text` without reaching the store.
  void FailStore(std::string text);
  void FailLookup(std::string text);
  void Heal();

  common::Error StoreSecret(const std::string& key, const std::string& secret) override;
  common::Result<std::string> LookupSecret(const std::string& key) override;

 private:
  std::mutex mu_;
  std::optional<std::string> storeFailure_;
  std::optional<std::string> lookupFailure_;
};

class FaultyRunner : public platform::EnvWrapper {
 public:
  explicit FaultyRunner(platform::Env& target = platform::Env::Default()) : EnvWrapper(target) {}

  // `program`, as a spec or a lookup names it, is started from `replacement`
  // instead: a missing file, one that may not be executed, or a stand-in
  // script. The real runner does the rest, failures included.
  void Redirect(std::string program, std::string replacement);

  // The programs the real runner was asked to start, after redirection.
  std::vector<std::string> started();

  common::Result<std::string> LookPath(const std::string& program) override;
  platform::ProcessOutcome Run(const platform::ProcessSpec& spec) override;

 private:
  std::string Resolve(const std::string& program);

  std::mutex mu_;
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> started_;
};

// The watcher's listing with one directory made unreadable, as taking away
// its permission bits would make it: its own status is still read, but
// opening it fails with "open <path>: permission denied", a listing of it
// opened before fails on its first entry ("lstat <path>/<name>: permission
// denied"), and so does the status of anything below it.
class FaultyListing : public platform::EnvWrapper {
 public:
  explicit FaultyListing(platform::Env& target = platform::Env::Default()) : EnvWrapper(target) {}

  void MakeUnreadable(std::string path);
  void Heal();

  platform::StatResult Stat(const std::string& path) override;
  platform::OpenResult OpenDirectory(platform::Directory* parent, std::string_view name,
                                     const std::string& path) override;
  common::Error ReadDirectory(platform::Directory& dir, const std::string& path,
                              platform::EntrySink& sink) override;
  // An injected fault changes nothing on disk, so no change notification
  // would have a cycle list the directory again: the watcher lists in full.
  bool DeliversChangeHints(const std::string&) override { return false; }

 private:
  std::optional<std::string> Unreadable();

  std::mutex mu_;
  std::optional<std::string> unreadable_;
};

#ifdef __linux__
// Takes from the calling thread the power to pass over permission bits
// (root's CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so a directory made
// unreadable is unreadable to it too; threads it starts afterwards inherit
// the loss. True when permission bits now apply to the thread.
bool LosePermissionOverride();
#endif

#ifndef _WIN32
// Makes this process's writes fail past `bytes` into a file ("file too
// large"), as a disk that fills makes them fail, for one scope; SIGXFSZ is
// ignored meanwhile so the write reports the failure instead of ending the
// process. The limit holds for the whole process: use it only while no other
// thread of the test writes files.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long oldSoft_ = 0;
  void (*oldHandler_)(int) = nullptr;
};
#endif

}  // namespace testutil
