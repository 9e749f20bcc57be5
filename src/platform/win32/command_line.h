// Command lines for CreateProcessW. A program parses its own command line,
// usually with CommandLineToArgvW's rules, which these follow.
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

}  // namespace platform::win32
