/*
 * Keeps one process-wide directory string, which the capture replaces and readers get by
 * reference.
 */
#include "config/work_dir.h"

#include <cstdio>

namespace config {

namespace {
std::string& Storage() {
  static std::string dir;
  return dir;
}
}  // namespace

const std::string& workDir() { return Storage(); }

common::Error CaptureWorkDir(platform::Env& env) {
  auto [dir, err] = env.WorkingDirectory();
  // Returning here leaves the stored directory unchanged.
  if (err) return err;
  Storage() = std::move(dir);
  return {};
}

std::string WorkDirFailureLine(const std::tm& t, const common::Error& err) {
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return stamp + err.Text() + "\n";
}

}  // namespace config
