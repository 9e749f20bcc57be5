// Command lines for CreateProcessW. A program parses its own command line
// (usually with CommandLineToArgvW's rules); cmd.exe, which runs .cmd and .bat
// files, has rules of its own on top, and some characters it cannot be made
// to pass on unchanged at all.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace platform::win32 {

// Appends `arg`, quoted where needed (or always), so that CommandLineToArgvW
// gives it back unchanged.
void AppendArgument(std::wstring& line, const std::wstring& arg, bool alwaysQuote = false);

// The command line for a program: argv0 quoted as CommandLineToArgvW reads a
// program name (no escapes), then the arguments.
std::wstring ProgramCommandLine(const std::wstring& argv0, const std::vector<std::wstring>& args);

// The command line that makes `cmdExe` run the batch file `script` with
// `args`: /d (no AutoRun commands) /s /c and the whole command in quotes.
// Fails for an argument (or a script path) cmd.exe would change: one holding
// '%' (variables expand even inside quotes), '"' (quotes cannot be escaped),
// a line break or NUL (they end the command).
common::Error BatchCommandLine(const std::wstring& cmdExe, const std::wstring& script,
                               const std::vector<std::wstring>& args, std::wstring* line);

}  // namespace platform::win32
