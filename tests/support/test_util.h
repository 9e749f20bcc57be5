// Helpers shared by the unit tests: a temporary directory removed at the end of
// a test, small file helpers and a child-process runner that captures standard
// output and standard error apart.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// Waits until `done` holds, checking it again every few milliseconds: for
// what nothing can be waited on but by looking (a file another process
// writes, the process's thread list). False when `limit` passes first.
bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `name`, whose "/" become the system's separator.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// Sets both times of `path` itself (a link is not followed) to `seconds` and
// `nanos` since 1970; Windows keeps them in steps of 100 ns.
void SetTimes(const std::string& path, long long seconds, long nanos = 0);
// Sets the permission bits; on Windows only the owner's write bit counts, as
// the read-only attribute.
void SetMode(const std::string& path, unsigned mode);
// Makes `path`, whose name starts with '.', hidden on Windows too, where
// hidden is an attribute whatever the name.
void MakeHidden(const std::string& path);
// A symbolic link at `link` to `target`; false where the system refuses one
// (Windows without the privilege, for instance).
bool MakeSymlink(const std::string& target, const std::string& link, bool isDir = false);
void Rename(const std::string& from, const std::string& to);
// Removes a file, or a directory with everything in it.
void RemoveAll(const std::string& path);
// Copies a file's bytes (and on POSIX its mode); throws when it cannot.
void CopyRegularFile(const std::string& from, const std::string& to);
// The process's working directory, and a change of it.
std::string CurrentDir();
void ChangeDir(const std::string& dir);
// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
// Every regular file under `root`, recursively.
std::vector<std::string> ListFiles(const std::string& root);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path) with `cwd` as working directory
// (unless empty) and `env` entries added to (or replacing) the inherited
// environment; standard input is empty.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd = "",
                         const std::map<std::string, std::string>& env = {});

// True where the credential store can be reached: a session bus on Linux
// (scripts/with-secret-service gives one), always on Windows.
inline bool HaveSessionBus() {
#ifdef _WIN32
  return true;  // the Credential Manager needs no session bus
#else
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && bus[0] != '\0';
#endif
}

#ifdef _WIN32
// Puts the working directory and the directory the system keeps for drive Z:
// (Wine's view of the build machine's root) back at the end of a scope; with
// arguments it sets them first.
class DriveDirs {
 public:
  DriveDirs();
  DriveDirs(const std::string& cwd, const std::string& zDir);
  ~DriveDirs();
  DriveDirs(const DriveDirs&) = delete;
  DriveDirs& operator=(const DriveDirs&) = delete;

 private:
  std::string cwd_;
  std::wstring z_;
};
#endif

}  // namespace testutil

// In a GoogleTest: skips the test without a credential store, or fails it
// when the run asks for one (KV_TEST_REQUIRE_SECRET_SERVICE=1).
#define REQUIRE_SECRET_SERVICE()                                                  \
  do {                                                                            \
    if (!testutil::HaveSessionBus()) {                                            \
      const char* need = std::getenv("KV_TEST_REQUIRE_SECRET_SERVICE");           \
      if (need != nullptr && std::string(need) == "1") {                          \
        FAIL() << "no session bus, but the test run asks for the Secret Service"; \
      }                                                                           \
      GTEST_SKIP() << "no session bus with a Secret Service";                     \
    }                                                                             \
  } while (0)
