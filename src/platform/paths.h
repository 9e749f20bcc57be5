// Paths: joining and cleaning (pure text, the same rules everywhere above the
// platform layer) and the directories the system reports (working directory,
// the user's directory for temporary files, the executable's directory).
//
// Cleaning merges repeated separators, drops "." elements and resolves ".."
// against the element before it; ".." at the root of an absolute path is
// dropped. On Windows both "/" and "\" separate, the result uses "\", and a
// drive ("C:") or share ("\\host\share") prefix is kept as the volume.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {

enum class PathStyle { kPosix, kWindows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
inline constexpr char kPathSeparator = '/';
#endif

// The cleaned form of `path`; "." for an empty path.
std::string CleanPath(std::string_view path, PathStyle style = kNativePathStyle);

// Joins the non-empty parts with the separator and cleans the result; empty
// when every part is empty.
std::string JoinPath(std::initializer_list<std::string_view> parts,
                     PathStyle style = kNativePathStyle);

bool IsAbsolutePath(std::string_view path, PathStyle style = kNativePathStyle);

// The directory a clean native path lies in: what comes before its last
// separator; empty when it has none.
inline std::string_view ParentOf(std::string_view path) {
  const std::size_t at = path.rfind(kPathSeparator);
  return at == std::string_view::npos ? std::string_view() : path.substr(0, at);
}

// A Windows path that names a drive but no root ("D:pkg", "D:") on another
// drive than `base` (absolute): only the system knows that drive's current
// directory.
bool IsOnAnotherDrive(std::string_view path, std::string_view base,
                      PathStyle style = kNativePathStyle);

// `path` made absolute against `base` (itself absolute) and cleaned, by text
// alone. On Windows a rooted path without a volume ("\pkg") takes the volume of
// `base`, a drive-relative path on the drive of `base` is taken against `base`,
// and one on another drive against that drive's root, since the text does not
// hold that drive's own current directory (MakeAbsolute asks the system).
std::string AbsolutePath(std::string_view path, std::string_view base,
                         PathStyle style = kNativePathStyle);

// A package path as the user typed it (absolute, or relative to `base`, the
// working directory captured at start) made absolute and cleaned, the way the
// system resolves it in a process whose current directory is `base`. Every
// package path goes through here.
//
// Elsewhere than Windows this is AbsolutePath. On Windows, "pkg" and "..\pkg"
// are joined to `base`; "\pkg" (and "/pkg") is on the volume of `base`, drive
// or share, as the system puts it on the volume of the current directory;
// "C:pkg" with `base` on C: is joined to `base`, since the current directory
// is the current directory of its own drive; "D:pkg" on another drive is
// resolved by the system (GetFullPathNameW) against the current directory it
// keeps for D:, and that drive's root when it keeps none or the call fails.
// Never fails; thread-safe (the per-drive directories live in the process's
// environment, which nothing in the tool changes).
std::string MakeAbsolute(std::string_view path, std::string_view base);

// A clean absolute path as the user reads it against `base` (clean and
// absolute too): the part below `base`, with "/" as separator everywhere
// ("src/forms/a.json"); `path` itself, with "/", when it is not below `base`.
std::string RelativeForDisplay(std::string_view path, std::string_view base);

// The directories the system reports: the backend behind Env's calls of the
// same names (env.h states their contract). Safe to call from any thread.
class Paths {
 public:
  virtual ~Paths() = default;

  // The process's current working directory, absolute.
  virtual common::Result<std::string> WorkingDirectory() = 0;
  // The user's own directory for the settings copy, without a trailing
  // separator. On Windows the user's temporary directory; elsewhere a private
  // (0700) folder under the user's cache directory, created when missing,
  // because the shared /tmp is writable by other users.
  virtual common::Result<std::string> UserTempDirectory() = 0;
  // The directory of the running executable.
  virtual common::Result<std::string> ExecutableDirectory() = 0;

  // The operating system's implementation; lives for the whole process.
  static Paths& Default();
};


}  // namespace platform
