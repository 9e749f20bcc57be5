/*
 * Gathers the program's access to the operating system behind one Env object. Env::Default makes
 * it on first use, which binds the default file system, directory lister, paths, process runner
 * and credential store; calls for these pass straight through, with arguments and results
 * unchanged. Change hints, file locks, environment variables, terminal checks and the parent
 * process's name go to free functions instead, and the clock is read directly. Around it stand the
 * shared not-found error, the conversion to local time and the platform names fixed at compile
 * time.
 */
#include "platform/env.h"

#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/parent_process.h"
#include "platform/paths.h"

namespace platform {

const common::Error& ErrNotExist() {
  // Made on the first call, so it can be used even while another file's globals are being
  // initialised.
  static const common::Error err = common::Error::New("file does not exist");
  return err;
}

common::Error NotExist(const common::Error& systemError) {
  // Only the text of `systemError` is kept, for the reader; the chain continues with ErrNotExist,
  // so causes wrapped inside `systemError` cannot be found in the result.
  return common::Error::Wrap(systemError.Text(), ErrNotExist());
}

namespace {

// The backends of this platform, each made once for the whole process.
class SystemEnv final : public Env {
 public:
  common::Result<std::string> ReadFile(const std::string& path, bool followLinks) override {
    return files_.ReadFile(path, followLinks);
  }
  common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                unsigned mode) override {
    return files_.WriteFileAtomic(path, bytes, mode);
  }
  common::Error Exists(const std::string& path) override { return files_.Exists(path); }
  common::Error MakeDirs(const std::string& path, unsigned mode) override {
    return files_.MakeDirs(path, mode);
  }
  common::Result<std::string> RealPath(const std::string& path) override {
    return files_.RealPath(path);
  }
  StatResult Stat(const std::string& path) override { return lister_.Stat(path); }
  OpenResult OpenDirectory(Directory* parent, std::string_view name,
                           const std::string& path) override {
    return lister_.Open(parent, name, path);
  }
  common::Error ReadDirectory(Directory& dir, const std::string& path, EntrySink& sink) override {
    return lister_.Read(dir, path, sink);
  }
  std::unique_ptr<ChangeHints> OpenChangeHints() override { return NewChangeHints(); }
  bool DeliversChangeHints(const std::string& path) override {
    // The qualifier is needed: without it the name would find this method, which would call itself
    // without end. ParentExecutableName and EnvironmentVariable below need theirs for the same
    // reason.
    return platform::DeliversChangeHints(path);
  }
  common::Result<std::string> WorkingDirectory() override { return paths_.WorkingDirectory(); }
  common::Result<std::string> UserTempDirectory() override { return paths_.UserTempDirectory(); }
  common::Result<std::string> ExecutableDirectory() override {
    return paths_.ExecutableDirectory();
  }
  common::Result<std::string> LookPath(const std::string& program) override {
    return runner_.LookPath(program);
  }
  ProcessOutcome Run(const ProcessSpec& spec) override { return runner_.Run(spec); }
  common::Error StoreSecret(const std::string& key, const std::string& secret) override {
    return credentials_.Store(key, secret);
  }
  common::Result<std::string> LookupSecret(const std::string& key) override {
    return credentials_.Lookup(key);
  }
  common::Result<std::unique_ptr<FileLock>> LockFile(const std::string& path,
                                                     const std::string& holder) override {
    return TakeFileLock(path, holder);
  }
  common::Result<std::string> ParentExecutableName() override {
    return platform::ParentExecutableName();
  }
  std::optional<std::string> EnvironmentVariable(const std::string& name) override {
    return platform::EnvironmentVariable(name);
  }
  bool IsTerminal(StandardStream stream) override { return StreamIsTerminal(stream); }
  std::chrono::system_clock::time_point Now() override {
    return std::chrono::system_clock::now();
  }

 private:
  // Bound when the object is made and never rebound; the backends are not owned here.
  FileSystem& files_ = FileSystem::Default();
  DirectoryLister& lister_ = DirectoryLister::Default();
  Paths& paths_ = Paths::Default();
  ProcessRunner& runner_ = ProcessRunner::Default();
  Credentials& credentials_ = Credentials::Default();
};

}  // namespace

Env& Env::Default() {
  // Initialised once, even when several threads make the first call together.
  static SystemEnv env;
  return env;
}

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm out{};
#ifdef _WIN32
  // The two functions take their arguments in opposite order. Both fill the caller's `out`, unlike
  // std::localtime, whose shared buffer another call may overwrite.
  localtime_s(&out, &secs);
#else
  localtime_r(&secs, &out);
#endif
  return out;
}

const char* OperatingSystemName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

// Names the architecture built for, not the machine's: a 32-bit x86 build gives "386" on a 64-bit
// processor too.
const char* CpuArchitectureName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace platform
