#include "platform/path_within.h"

#include "platform/paths.h"

#ifdef _WIN32
#include <string>

#include "platform/win32/wide.h"
#endif

namespace platform {

namespace {

// `below` starts with `dir` (as the system compares names): whether the rest
// begins a new element rather than continuing dir's last one.
template <typename Text>
bool AtElementBoundary(const Text& below, const Text& dir) {
  if (below.size() == dir.size()) return true;
  // A root ("/", "C:\") ends with its separator already.
  return (!dir.empty() && dir.back() == kPathSeparator) || below[dir.size()] == kPathSeparator;
}

}  // namespace

bool IsWithinDirectory(std::string_view path, std::string_view dir) {
#ifdef _WIN32
  // Compared in UTF-16, where a letter and its other case have one length.
  const std::wstring wpath = win32::Widen(path);
  const std::wstring wdir = win32::Widen(dir);
  if (wpath.size() < wdir.size()) return false;
  if (!win32::EqualFoldW(std::wstring_view(wpath).substr(0, wdir.size()), wdir)) return false;
  return AtElementBoundary(wpath, wdir);
#else
  if (!path.starts_with(dir)) return false;
  return AtElementBoundary(path, dir);
#endif
}

}  // namespace platform
