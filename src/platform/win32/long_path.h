// Paths beyond MAX_PATH (260 characters) for the Win32 calls. A package deep
// in a synced folder easily has longer ones, and a plain path that long fails
// as "path not found" on a machine that has not enabled long paths, which
// would read as "does not exist". Every path the backends hand to a wide
// Windows call goes through ExtendedPath instead of a bare Widen; every path
// the system hands back goes through WithoutExtendedPrefix, so the paths
// shown and compared above the platform layer keep their usual form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform::win32 {

// `path` (UTF-8) in the form the system takes at any length:
//   C:\x, C:/x             \\?\C:\x
//   \\host\share\x         \\?\UNC\host\share\x
//   \\?\..., \\.\...       as they stand (the system's own forms)
//   anything else          as it stands: a relative path ("x", "\x", "C:x")
//                          is resolved by the system against its current
//                          directories, as for any call; the tool itself
//                          hands absolute paths only
// The extended form turns off the system's own normalisation, so it is done
// here the way the system does it: "/" separates too, repeated separators
// merge, "." and ".." elements are resolved (never above the drive or the
// share), an inner element loses one trailing ".", and the last element (of a
// path not ending with a separator) loses its trailing dots and spaces. A
// drive's or share's root keeps its separator ("\\?\C:\").
std::wstring ExtendedPath(std::string_view path);

// `path` as the system hands it back, without the extended prefix:
// \\?\C:\x -> C:\x, \\?\UNC\host\share\x -> \\host\share\x; any other path
// as it stands (a device's \\.\ or a volume's \\?\Volume{...} too).
std::wstring WithoutExtendedPrefix(std::wstring_view path);

// The long form of `path` (every 8.3 short name in it replaced by the long
// one), without the extended prefix; false on failure, with the system's
// error set. GetLongPathNameW is handed the plain path while that fits in
// MAX_PATH: Wine passes any path that starts with "\\" through unexpanded.
bool LongPathName(std::string_view path, std::wstring* out);

// The directory a change record names, `root` joined with `rel` (the record's
// directory part, relative to the root), with every 8.3 short name in `rel`
// ("LONGDI~1") replaced by the entry's long name, as every listing spells it.
// Only an element with a "~" can be a short name, so no other costs a call.
// Nothing when a short name cannot be expanded (the directory is gone), or
// when an element that looks like one comes back as it was.
std::optional<std::string> LongRecordDirectory(const std::string& root, std::wstring_view rel);

// The working directory to hand CreateProcessW for `dir` (absolute). It takes
// none of MAX_PATH - 2 characters or more, whatever the manifest declares,
// and refuses the extended form too: a longer directory goes as its 8.3 short
// form where the volume keeps short names and that form fits. Fails with
// "chdir <dir>: ..." naming the directory otherwise.
common::Result<std::wstring> ChildWorkingDirectory(const std::string& dir);

// The program to hand CreateProcessW for `program` (absolute): it starts
// none whose path has MAX_PATH characters or more, extended or not, so a
// longer one goes as its 8.3 short form where the volume keeps short names
// and that form fits. Fails with "fork/exec <program>: ..." otherwise.
common::Result<std::wstring> ChildProgramPath(const std::string& program);

}  // namespace platform::win32
