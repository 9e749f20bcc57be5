/*
 * Overrides selected platform calls, which either return a made-up error or go on to the wrapped
 * Env. The faults are plain members guarded by each object's own mu_, so a call acts on the
 * setting it finds when it checks. Paths are cleaned on both sides before they are compared. The
 * last two helpers work on the real system instead: one changes a thread's capabilities, the other
 * the process's file size limit.
 */
#include "fault_doubles.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <stdexcept>
#include <utility>

#include "platform/paths.h"

namespace testutil {

void FaultyFileSystem::MakeReadOnly(std::string root) {
  std::lock_guard lock(mu_);
  readOnlyRoot_ = platform::CleanPath(root);
}

// The allowance is compared with each write on its own and is not used up: after FillDisk(10), two
// writes of 10 bytes both pass and one of 11 fails.
void FaultyFileSystem::FillDisk(std::size_t freeBytes, bool leaveCutFile) {
  std::lock_guard lock(mu_);
  freeBytes_ = freeBytes;
  leaveCutFile_ = leaveCutFile;
}

void FaultyFileSystem::Heal() {
  std::lock_guard lock(mu_);
  readOnlyRoot_.reset();
  freeBytes_.reset();
  leaveCutFile_ = false;
}

int FaultyFileSystem::failedWrites() {
  std::lock_guard lock(mu_);
  return failedWrites_;
}

// Call with mu_ held. With a root of /a/b (4 characters), /a/b/c matches because the separator is
// at index 4, while /a/bc only shares the prefix and does not.
bool FaultyFileSystem::ReadOnlyLocked(const std::string& path) const {
  if (!readOnlyRoot_) return false;
  const std::string clean = platform::CleanPath(path);
  const std::string& root = *readOnlyRoot_;
  return clean == root || (clean.size() > root.size() && clean.compare(0, root.size(), root) == 0 &&
                           clean[root.size()] == platform::kPathSeparator);
}

common::Error FaultyFileSystem::WriteFileAtomic(const std::string& path, const std::string& bytes,
                                                unsigned mode) {
  std::size_t cut = 0;
  {
    std::lock_guard lock(mu_);
    if (ReadOnlyLocked(path)) {
      ++failedWrites_;
      return common::Error::New("open " + path + ": read-only file system");
    }
    // The real write runs with mu_ held, so writes that pass go one at a time and no fault can be
    // set halfway through one.
    if (!freeBytes_ || bytes.size() <= *freeBytes_) {
      return EnvWrapper::WriteFileAtomic(path, bytes, mode);
    }
    ++failedWrites_;
    if (!leaveCutFile_) return common::Error::New("write " + path + ": no space left on device");
    cut = *freeBytes_;
  }
  // With 4 bytes free, abcdefgh is cut to abcd. The result of this write is dropped, since the
  // caller gets the disk-full error either way.
  EnvWrapper::WriteFileAtomic(path, bytes.substr(0, cut), mode);
  return common::Error::New("write " + path + ": no space left on device");
}

common::Error FaultyFileSystem::MakeDirs(const std::string& path, unsigned mode) {
  bool full = false;
  {
    std::lock_guard lock(mu_);
    if (ReadOnlyLocked(path)) {
      return common::Error::New("mkdir " + platform::CleanPath(path) + ": read-only file system");
    }
    full = freeBytes_.has_value();
  }
  // A full disk still has the directories it has.
  if (full && Exists(path)) {
    return common::Error::New("mkdir " + platform::CleanPath(path) + ": no space left on device");
  }
  return EnvWrapper::MakeDirs(path, mode);
}

void FaultyCredentials::FailStore(std::string text) {
  std::lock_guard lock(mu_);
  storeFailure_ = std::move(text);
}

void FaultyCredentials::FailLookup(std::string text) {
  std::lock_guard lock(mu_);
  lookupFailure_ = std::move(text);
}

void FaultyCredentials::Heal() {
  std::lock_guard lock(mu_);
  storeFailure_.reset();
  lookupFailure_.reset();
}

common::Error FaultyCredentials::StoreSecret(const std::string& key, const std::string& secret) {
  {
    std::lock_guard lock(mu_);
    if (storeFailure_) return common::Error::New(*storeFailure_);
  }
  return EnvWrapper::StoreSecret(key, secret);
}

common::Result<std::string> FaultyCredentials::LookupSecret(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    if (lookupFailure_) return {{}, common::Error::New(*lookupFailure_)};
  }
  return EnvWrapper::LookupSecret(key);
}

void FaultyRunner::Redirect(std::string program, std::string replacement) {
  std::lock_guard lock(mu_);
  redirects_[std::move(program)] = std::move(replacement);
}

std::vector<std::string> FaultyRunner::started() {
  std::lock_guard lock(mu_);
  return started_;
}

// Looks up one step only: with a redirected to b and b to c, a gives b. It takes mu_ itself, so it
// must not be called with the lock held.
std::string FaultyRunner::Resolve(const std::string& program) {
  std::lock_guard lock(mu_);
  auto it = redirects_.find(program);
  return it == redirects_.end() ? program : it->second;
}

common::Result<std::string> FaultyRunner::LookPath(const std::string& program) {
  return EnvWrapper::LookPath(Resolve(program));
}

platform::ProcessOutcome FaultyRunner::Run(const platform::ProcessSpec& spec) {
  platform::ProcessSpec redirected = spec;
  redirected.program = Resolve(spec.program);
  {
    std::lock_guard lock(mu_);
    // Noted before the start, so a program that then fails to start is listed too.
    started_.push_back(redirected.program);
  }
  return EnvWrapper::Run(redirected);
}

void FaultyListing::MakeUnreadable(std::string path) {
  std::lock_guard lock(mu_);
  unreadable_ = platform::CleanPath(path);
}

void FaultyListing::Heal() {
  std::lock_guard lock(mu_);
  unreadable_.reset();
}

// Returns a copy, so callers can compare paths and call the wrapped Env without holding mu_.
std::optional<std::string> FaultyListing::Unreadable() {
  std::lock_guard lock(mu_);
  return unreadable_;
}

platform::StatResult FaultyListing::Stat(const std::string& path) {
  const std::optional<std::string> dir = Unreadable();
  const std::string clean = platform::CleanPath(path);
  // Strictly below only: with /w/d unreadable, /w/d/f fails, while /w/d itself and /w/dx go to the
  // wrapped Stat.
  if (dir && clean.size() > dir->size() && clean.compare(0, dir->size(), *dir) == 0 &&
      clean[dir->size()] == platform::kPathSeparator) {
    return {{}, common::Error::New("lstat " + path + ": permission denied")};
  }
  return EnvWrapper::Stat(path);
}

platform::OpenResult FaultyListing::OpenDirectory(platform::Directory* parent,
                                                  std::string_view name, const std::string& path) {
  const std::optional<std::string> dir = Unreadable();
  if (dir && platform::CleanPath(path) == *dir) {
    return {nullptr, common::Error::New("open " + path + ": permission denied")};
  }
  return EnvWrapper::OpenDirectory(parent, name, path);
}

common::Error FaultyListing::ReadDirectory(platform::Directory& dir, const std::string& path,
                                           platform::EntrySink& sink) {
  const std::optional<std::string> unreadable = Unreadable();
  if (!unreadable || platform::CleanPath(path) != *unreadable) {
    return EnvWrapper::ReadDirectory(dir, path, sink);
  }
  // The names can still be read, but no entry's status can be queried.
  class FirstName : public platform::EntrySink {
   public:
    void Add(std::string_view name, const platform::EntryStatus&) override {
      if (first.empty()) first = name;
    }
    std::string first;
  } names;
  if (common::Error err = EnvWrapper::ReadDirectory(dir, path, names)) return err;
  // An empty directory has no entry whose status could fail, so its listing succeeds.
  if (names.first.empty()) return {};
  return common::Error::New("lstat " + path + platform::kPathSeparator + names.first +
                            ": permission denied");
}

#ifdef __linux__
bool LosePermissionOverride() {
  if (geteuid() != 0) return true;
  // Pid 0 means the calling thread. Version 3 of the interface splits the capability bits over two
  // 32-bit halves, hence the array of two; both bits cleared below are in the first half.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}
#endif

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit lim{};
  if (getrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("getrlimit failed");
  oldSoft_ = lim.rlim_cur;
  // Ignored before the limit drops, so that no write in between can end the process by the signal.
  oldHandler_ = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves; the hard one stays, so the destructor can raise the soft limit
  // again without privilege.
  lim.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  // The limit goes back before the handler, so the old handler is not in force while the lowered
  // limit still is.
  lim.rlim_cur = oldSoft_;
  setrlimit(RLIMIT_FSIZE, &lim);
  signal(SIGXFSZ, oldHandler_);
}
#endif

}  // namespace testutil
