// Helpers shared by the unit tests: a temporary directory removed at the end of
// a test, small file helpers and a child-process runner that captures standard
// output and standard error apart.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `name`.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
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

}  // namespace testutil
