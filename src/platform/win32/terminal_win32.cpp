/*
 * Tells whether a standard stream is attached to a console, and reads environment variables as
 * UTF-8 through the wide Win32 call.
 */
#include <windows.h>

#include <vector>

#include "platform/terminal.h"
#include "platform/win32/wide.h"

namespace platform {

bool StreamIsTerminal(StandardStream stream) {
  const HANDLE h =
      GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or a pipe
  // gives false.
  return GetConsoleMode(h, &mode) != 0;
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::wstring wide = win32::Widen(name);
  std::vector<wchar_t> value(256);
  for (;;) {
    // A successful call need not reset the last error, and a stale code could make an empty
    // variable look missing.
    SetLastError(NO_ERROR);
    const DWORD n =
        GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is also the length of a variable set to nothing.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) return win32::Narrow(std::wstring_view(value.data(), n));
    value.resize(n);
  }
}

}  // namespace platform
