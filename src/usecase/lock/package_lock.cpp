/*
 * Guards a package with a lock file in its settings directory and words the refusal when it is
 * held. LockPackage makes the directory, asks for the lock and passes the holder's line to
 * HeldText, which gets the process id from HolderPid.
 */
#include "usecase/lock/package_lock.h"

#include "config/settings_dir.h"
#include "platform/paths.h"

namespace usecase::lock {

std::string LockFilePath(const std::string& packageDir) {
  return platform::JoinPath({packageDir, config::kSettingsDirName, kLockFileName});
}

common::Result<std::unique_ptr<platform::FileLock>> LockPackage(platform::Env& env,
                                                                const std::string& packageDir,
                                                                const std::string& holder) {
  const std::string dir = platform::JoinPath({packageDir, config::kSettingsDirName});
  // The lock file lies in this directory, so it must exist before LockFile runs.
  if (common::Error err = config::MakeSettingsDir(env, dir)) return {nullptr, err};
  auto locked = env.LockFile(LockFilePath(packageDir), holder);
  if (locked.err) {
    // Without a holder's line the failure is returned unchanged below.
    if (const auto line = platform::LockHolder(locked.err)) {
      return {nullptr, common::Error::Wrap(HeldText(*line), locked.err)};
    }
  }
  return locked;
}

std::optional<unsigned long> HolderPid(std::string_view holderLine) {
  constexpr unsigned long long kMaxPid = 0xFFFFFFFFull;
  if (holderLine.empty() || holderLine[0] < '1' || holderLine[0] > '9') return std::nullopt;
  unsigned long long pid = 0;
  std::size_t i = 0;
  for (; i < holderLine.size() && holderLine[i] >= '0' && holderLine[i] <= '9'; ++i) {
    pid = pid * 10 + static_cast<unsigned>(holderLine[i] - '0');
    // Checked after each digit, so pid * 10 cannot overflow: 4294967295 passes, 4294967296 is
    // refused.
    if (pid > kMaxPid) return std::nullopt;
  }
  // "12 x" gives 12, "12x" gives nothing.
  if (i < holderLine.size() && holderLine[i] != ' ') return std::nullopt;
  return static_cast<unsigned long>(pid);
}

std::string HeldText(std::string_view holderLine) {
  std::string text = "Пакет уже синхронизирует другой процесс kv-workspace";
  if (const auto pid = HolderPid(holderLine)) text += " (PID " + std::to_string(*pid) + ")";
  return text;
}

}  // namespace usecase::lock
