#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "platform/program.h"
#include "platform/win32/console.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Set once on the main thread at start.
std::atomic<bool> streamWithoutHandle{false};

void Route(std::ostream& stream, DWORD which) {
  const HANDLE h = GetStdHandle(which);
  switch (win32::RouteOf(h)) {
    case win32::StreamRoute::kBytes:
      return;
    case win32::StreamRoute::kConsole:
      // Never freed: the streams are flushed until the process ends.
      stream.rdbuf(new win32::ConsoleStreamBuf(h));
      return;
    case win32::StreamRoute::kParentConsole:
      streamWithoutHandle = true;
      stream.rdbuf(new win32::ConsoleStreamBuf(nullptr));
      return;
  }
}

}  // namespace

common::Error RestrictLibrarySearch() {
  // The tool is linked statically: what it loads at run time is the system's.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)) {
    return win32::SystemError("restrict the library search", "", GetLastError());
  }
  // Calls with LOAD_WITH_ALTERED_SEARCH_PATH keep the old search order; an
  // empty DLL directory takes the current directory out of that one too.
  if (!SetDllDirectoryW(L"")) {
    return win32::SystemError("restrict the library search", "", GetLastError());
  }
  return {};
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    // Out of memory: the C runtime's reading is all there is.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(win32::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

void SetUpStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  Route(std::cout, STD_OUTPUT_HANDLE);
  Route(std::cerr, STD_ERROR_HANDLE);
}

void RefuseCoreDumps() {
  // Looked up at run time from the system directory, so the executable
  // imports nothing more and nothing planted elsewhere is loaded.
  const HMODULE wer = LoadLibraryExW(L"wer.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (wer == nullptr) return;
  using SetFlags = HRESULT(WINAPI*)(DWORD);
  const auto setFlags = reinterpret_cast<SetFlags>(
      reinterpret_cast<void*>(GetProcAddress(wer, "WerSetFlags")));
  // WER_FAULT_REPORTING_FLAG_NOHEAP: the dump leaves the heap out.
  constexpr DWORD kNoHeap = 1;
  if (setFlags != nullptr) setFlags(kNoHeap);
}

void OpenOwnConsole() {
  if (streamWithoutHandle) win32::ConsoleOutput(/*own=*/true);
}

}  // namespace platform
