// What the program was started with, as the operating system hands it over,
// and how it sets itself up before anything else runs. Called on the main
// thread at start, before any other thread exists.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace platform {

// Keeps libraries loaded by name at run time (by the window's toolkit, by the
// system on its behalf) to the system directory and the directories added on
// purpose, never the current directory or PATH, where anyone who can write a
// file could plant one. Call first. Fails, with the system's message, where the
// system cannot restrict the search; nothing to do elsewhere than Windows.
common::Error RestrictLibrarySearch();

// The arguments after the program path, in UTF-8. On Windows they are read
// from the wide command line: `argv` holds them in the ANSI code page, which
// loses every character outside it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Sets standard output and error (std::cout, std::cerr) up for the tool's
// UTF-8 text. Redirected to a file or a pipe they write the bytes as given:
// "\n" stays "\n" on Windows too, where the C runtime would write "\r\n". On
// Windows, a stream that goes to a console, or has no handle at all (the tool
// is a windowed program, which a shell starts without standard handles), is
// written to the console of this process or else of its parent as UTF-16, so
// every character shows; with no console anywhere its text is dropped.
void SetUpStandardStreams();

// Keeps this process's memory, which holds the Redis password, out of crash
// dumps: on POSIX no core file is written (the core size limit is 0, for the
// children too, which get the password as well) and the process cannot be
// dumped or attached to by other processes of the user; on Windows the heap
// is left out of Windows Error Reporting's dumps. Call at start.
void RefuseCoreDumps();

// Gives the streams that SetUpStandardStreams found without a handle, and for
// which no parent's console was found, a console window of their own (a
// windowed program started from Explorer), so a message written next can be
// read. Nothing to do when every stream has somewhere to go.
void OpenOwnConsole();

}  // namespace platform
