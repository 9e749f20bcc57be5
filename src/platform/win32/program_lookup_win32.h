// Finding the program a run starts, the way cmd.exe finds one but never in
// the current directory: a bare name in the absolute entries of PATH, in
// order, each completed with the PATHEXT extensions; a name with directories
// against a base directory, completed the same way. Names come back spelled
// as on disk. Safe from any thread (the environment is only read).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform::win32 {

// The variable's value, or empty when it is not set.
std::wstring GetEnv(const wchar_t* name);

// The extensions to try, in order, each with its dot: PATHEXT's, or the
// system's defaults when it names none.
std::vector<std::wstring> PathExtensions();

// True for a path whose last element ends in .cmd or .bat (any case), which
// only cmd.exe runs.
bool IsBatchFile(std::wstring_view path);
// True for a path whose last element ends in .cmd (any case).
bool IsCmdFile(std::wstring_view path);
// True when `path` names something that is not a directory.
bool IsFile(const std::wstring& path);

// True when `program` names directories (or a drive), so it is not looked
// up on the search path.
bool HasDirectories(const std::string& program);

// The first absolute PATH entry holding `program` completed with one of
// `exts`, or "exec: "<program>": executable file not found in %PATH%".
common::Result<std::string> FindOnSearchPath(const std::string& program,
                                             const std::vector<std::wstring>& exts);
// The same with PathExtensions().
common::Result<std::string> FindOnSearchPath(const std::string& program);

// `program` (named with directories) made absolute against `base` when
// relative, then completed with PathExtensions(); an error saying it is a
// directory, has no extension of PATHEXT, or does not exist otherwise.
common::Result<std::string> ResolveProgramPath(const std::string& program, const std::string& base);

}  // namespace platform::win32
