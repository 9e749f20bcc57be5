// The settings store's write and read back, on real files: the input is five
// texts separated by NUL bytes (Sentinel endpoints, master, password, package
// path, environment name). Set stores them; then a fresh store over the same
// directories, as at the next start, must give back
// - the four fields other than the password trimmed of White_Space, with each
//   invalid UTF-8 byte read as U+FFFD;
// - the trimmed password, from the credential store;
// and every settings file written holds the text the file format gives for
// the trimmed settings with an empty password.
//
// The package path is fuzzed too, kept inside the fuzzer's own directory: the
// path text loses every "/", "\" and NUL, so it names at most one element
// under the working directory (or ".."), and an "@" in it stands for the
// working directory's absolute path, which lets inputs hit the working
// directory itself, with white space around it or with a suffix.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "config/settings_file.h"
#include "config/sync_config_provider.h"
#include "fuzz_check.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "test_doubles.h"

namespace {

namespace fs = std::filesystem;
using config::SyncConfigProvider;
using config::SyncConfiguration;

// <root>/w/work is the working directory: two levels down, so that ".." and
// relative paths stay inside <root>/w. <root>/user holds the user's copy.
std::string g_root;
std::string g_workParent;
std::string g_workDir;
std::string g_userDir;

void RemoveRoot() {
  std::error_code ec;
  if (!g_root.empty()) fs::remove_all(g_root, ec);
}

std::vector<std::string> SplitFive(std::string_view input) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 4) {
    const std::size_t nul = input.find('\0', start);
    if (nul == std::string_view::npos) break;
    parts.emplace_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  parts.emplace_back(input.substr(std::min(start, input.size())));
  parts.resize(5);
  return parts;
}

std::string PackagePath(std::string_view text) {
  std::string path;
  bool workDirUsed = false;
  for (char c : text) {
    if (c == '/' || c == '\\' || c == '\0') continue;
    if (c == '@' && !workDirUsed) {
      path += g_workDir;
      workDirUsed = true;
      continue;
    }
    path += c;
  }
  return path;
}

common::Result<std::string> Read(const std::string& path) {
  return platform::Env::Default().ReadFile(path, /*followLinks=*/false);
}

// A file the store wrote: the exact text of the trimmed settings without the
// password, which is well-formed JSON holding no password.
void CheckWritten(const std::string& text, const SyncConfiguration& trimmed) {
  SyncConfiguration onDisk = trimmed;
  onDisk.RedisPassword.clear();
  FUZZ_CHECK_EQ(text, config::EncodeSettingsFile(onDisk));
  FUZZ_CHECK(common::IsValidUtf8(text));
  const auto doc = fuzz::ParseOnce(text);
  FUZZ_CHECK(doc && doc->value.is_object() && !doc->duplicateKeys);
  FUZZ_CHECK(doc->value.size() == 5);
  FUZZ_CHECK(doc->value.at("redisPassword") == "");
  FUZZ_CHECK(config::DecodeSettingsFile(text).RedisPassword.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "kv-fuzz-store-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_root = fs::canonical(tmpl).string();
  g_workParent = g_root + "/w";
  g_workDir = g_workParent + "/work";
  g_userDir = g_root + "/user";
  std::atexit(RemoveRoot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  fs::remove_all(g_workParent, ec);
  fs::remove_all(g_userDir, ec);
  fs::create_directories(g_workDir);
  fs::create_directories(g_userDir);

  const std::vector<std::string> parts = SplitFive(input);
  const SyncConfiguration typed{parts[0], parts[1], parts[2], PackagePath(parts[3]), parts[4]};
  const SyncConfiguration trimmed{common::TrimSpace(typed.RedisDsn),
                                  common::TrimSpace(typed.RedisMaster),
                                  common::TrimSpace(typed.RedisPassword),
                                  common::TrimSpace(typed.Path), common::TrimSpace(typed.EnvName)};

  testutil::UserDirPaths paths(g_userDir);
  testutil::MemoryCredentials credentials(paths);
  const SyncConfigProvider::Options options{g_workDir, "default-dsn", "default-password",
                                            &credentials};

  {
    SyncConfigProvider store(options);
    FUZZ_CHECK(!store.Set(typed));
    FUZZ_CHECK(store.Initialized());
    FUZZ_CHECK(store.Get() == trimmed);

    // The package copy, where its directory could be made; the user's copy
    // exactly when the path differs from the working directory.
    const common::Result<std::string> package =
        Read(platform::JoinPath({platform::MakeAbsolute(trimmed.Path, g_workDir),
                                 config::kSettingsDirName, config::kSettingsFileName}));
    if (!package.err) CheckWritten(package.value, trimmed);
    const common::Result<std::string> user = Read(g_userDir + "/" + config::kSettingsFileName);
    if (trimmed.Path == g_workDir) {
      FUZZ_CHECK(!package.err);
      FUZZ_CHECK(user.err.Is(platform::ErrNotExist()));
    } else {
      FUZZ_CHECK(!user.err);
      CheckWritten(user.value, trimmed);
    }
  }

  // The next start.
  SyncConfigProvider fresh(options);
  FUZZ_CHECK(!fresh.Initialized());
  const SyncConfiguration loaded = fresh.Get();
  FUZZ_CHECK(fresh.Initialized());
  FUZZ_CHECK_EQ(loaded.RedisDsn, common::ToValidUtf8(trimmed.RedisDsn));
  FUZZ_CHECK_EQ(loaded.RedisMaster, common::ToValidUtf8(trimmed.RedisMaster));
  FUZZ_CHECK_EQ(loaded.Path, common::ToValidUtf8(trimmed.Path));
  FUZZ_CHECK_EQ(loaded.EnvName, common::ToValidUtf8(trimmed.EnvName));
  FUZZ_CHECK_EQ(loaded.RedisPassword, trimmed.RedisPassword);

  // Trimming is whole: nothing at either end of a field is White_Space.
  for (const std::string* f : {&trimmed.RedisDsn, &trimmed.RedisMaster, &trimmed.RedisPassword,
                               &trimmed.Path, &trimmed.EnvName}) {
    FUZZ_CHECK(common::TrimSpace(*f) == *f);
  }
  return 0;
}
