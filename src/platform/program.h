// What the program was started with, as the operating system hands it over.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments after the program path, in UTF-8. On Windows they are read
// from the wide command line: `argv` holds them in the ANSI code page, which
// loses every character outside it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Standard output and error write bytes as given: "\n" stays "\n" on
// Windows too, where the C runtime would write "\r\n".
void UseBinaryStandardStreams();

}  // namespace platform
