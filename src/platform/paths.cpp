/*
 * Path arithmetic on text alone, with the style passed in for all but the display form, so Windows
 * rules can run on any platform. VolumeLength splits off the drive or share, and the other
 * functions classify a path by that length: 0 is none, 2 a drive, more a share. JoinPath hands its
 * text to CleanPath, and AbsolutePath picks which parts to join, so absolute results come out
 * cleaned too.
 */
#include "platform/paths.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

// Length of the Windows volume prefix: "C:" or "\\host\share".
std::size_t VolumeLength(std::string_view p, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  // "\\srv\pkg\a" gives 9, the length of "\\srv\pkg". A host without a share is no volume, and a
  // host part starting with '.' is excluded, which keeps out device paths such as "\\.\pipe".
  if (p.size() >= 5 && IsSeparator(p[0], style) && IsSeparator(p[1], style) &&
      !IsSeparator(p[2], style) && p[2] != '.') {
    std::size_t i = 3;
    while (i < p.size() && !IsSeparator(p[i], style)) ++i;  // host
    if (i + 1 < p.size() && !IsSeparator(p[i + 1], style)) {
      ++i;
      while (i < p.size() && !IsSeparator(p[i], style)) ++i;  // share
      return i;
    }
  }
  return 0;
}

bool SameDriveLetter(char a, char b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return lower(a) == lower(b);
}

}  // namespace

std::string CleanPath(std::string_view path, PathStyle style) {
  const char sep = style == PathStyle::kWindows ? '\\' : '/';
  const std::size_t volLen = VolumeLength(path, style);
  std::string vol(path.substr(0, volLen));
  for (char& c : vol) {
    if (c == '/') c = sep;
  }
  const std::string_view rest = path.substr(volLen);
  // An empty path also ends here and becomes ".".
  if (rest.empty()) {
    // A bare share name stays as it is; a bare drive means its current directory.
    return volLen > 2 ? vol : vol + ".";
  }
  const bool rooted = IsSeparator(rest[0], style);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i], style)) ++i;
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j], style)) ++j;
    const std::string_view el = rest.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // ".." removes the last real name. With none left, a rooted path drops it, as nothing lies
      // above the root ("/a/../../b" gives "/b"), while a relative one keeps it ("a/../../b" gives
      // "../b").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = vol;
  if (rooted) out += sep;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out.append(parts[k]);
  }
  // Everything cancelled out: "a/.." becomes "." and "C:a\.." becomes "C:.", since a bare "C:"
  // would lose the explicit element.
  if (out.size() == vol.size()) out += '.';
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts, PathStyle style) {
  const char sep = style == PathStyle::kWindows ? '\\' : '/';
  std::string joined;
  bool any = false;
  for (std::string_view p : parts) {
    // An empty part must add no separator, or {"", "a"} would turn into the rooted "/a". When all
    // are empty the result is empty, not ".".
    if (p.empty()) continue;
    if (any) joined += sep;
    joined.append(p);
    any = true;
  }
  return any ? CleanPath(joined, style) : std::string();
}

bool IsAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return !path.empty() && path[0] == '/';
  const std::size_t volLen = VolumeLength(path, style);
  if (volLen > 2) return true;  // a share is always absolute
  // "C:\x" is absolute; "C:x" and "\x" are not, as each still depends on a current directory or
  // drive.
  return volLen == 2 && path.size() > 2 && IsSeparator(path[2], style);
}

namespace {

bool IsDriveRelativePath(std::string_view path, PathStyle style) {
  return VolumeLength(path, style) == 2 && !IsAbsolutePath(path, style);
}

}  // namespace

// A base on a share, or with no volume at all, counts as another drive too.
bool IsOnAnotherDrive(std::string_view path, std::string_view base, PathStyle style) {
  return IsDriveRelativePath(path, style) &&
         !(VolumeLength(base, style) == 2 && SameDriveLetter(path[0], base[0]));
}

// The result is absolute only if `base` is. With base "C:\work", "\pkg" gives "C:\pkg", "c:x"
// gives "C:\work\x" and "D:x" gives "D:\x".
std::string AbsolutePath(std::string_view path, std::string_view base, PathStyle style) {
  if (IsAbsolutePath(path, style)) return CleanPath(path, style);
  if (style == PathStyle::kWindows) {
    const std::size_t baseVol = VolumeLength(base, style);
    if (!path.empty() && IsSeparator(path[0], style)) {
      // "\pkg": the root of the base's volume.
      return JoinPath({base.substr(0, baseVol), path}, style);
    }
    if (IsDriveRelativePath(path, style)) {
      // Another drive's own current directory is not text: its root stands in.
      return IsOnAnotherDrive(path, base, style)
                 ? JoinPath({path.substr(0, 2), "\\", path.substr(2)}, style)
                 : JoinPath({base, path.substr(2)}, style);
    }
  }
  return JoinPath({base, path}, style);
}

std::string RelativeForDisplay(std::string_view path, std::string_view base) {
  std::string_view below = path;
  // Compared byte for byte, letter case included. A path equal to `base` fails the size test and
  // is shown in full; the separator check below keeps "/pkg2/a" whole for base "/pkg".
  if (!base.empty() && path.size() > base.size() && path.substr(0, base.size()) == base) {
    // A root ("/", "C:\\") ends with its separator already.
    const bool rootBase = base.back() == kPathSeparator;
    if (rootBase) {
      below = path.substr(base.size());
    } else if (path[base.size()] == kPathSeparator) {
      below = path.substr(base.size() + 1);
    }
  }
  std::string out(below);
  if (kPathSeparator != '/') std::replace(out.begin(), out.end(), kPathSeparator, '/');
  return out;
}

}  // namespace platform
