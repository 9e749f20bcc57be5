#include "config/settings_dir.h"

#include "platform/paths.h"

namespace config {

namespace {
constexpr unsigned kDirMode = 0777;
constexpr unsigned kGitIgnoreMode = 0644;
}  // namespace

common::Error MakeSettingsDir(platform::Env& env, const std::string& dir) {
  const bool isNew = env.Exists(dir).Is(platform::ErrNotExist());
  if (common::Error err = env.MakeDirs(dir, kDirMode)) return err;
  if (isNew) {
    env.WriteFileAtomic(platform::JoinPath({dir, kGitIgnoreName}), kGitIgnoreText, kGitIgnoreMode);
  }
  return {};
}

}  // namespace config
