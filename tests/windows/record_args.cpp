// Stands in for a program whose command line and environment a test checks
// (the Code.exe behind VS Code's code.cmd). Set through its environment:
//   KV_RECORD_TO    the file to write: every argument after the program's own
//                   name (as CommandLineToArgvW splits the command line) on a
//                   line of its own in brackets, then for each name in
//                   KV_RECORD_ENV (";" between them) "NAME=value" or
//                   "NAME unset"; written beside and renamed into place, so a
//                   reader never sees half of it
//   KV_RECORD_GATE  when set, the name of an event the test made: waits after
//                   writing until the test sets it, a minute at most, then
//                   ends with code 97
//   KV_RECORD_EXIT  the exit code otherwise (0 when unset)
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/win32/wide.h"

namespace {

using platform::win32::Narrow;

std::optional<std::wstring> Get(const wchar_t* name) {
  wchar_t buf[32768];
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(buf, n);
}

bool WriteWhole(const std::wstring& path, const std::string& text) {
  const std::wstring part = path + L".part";
  const HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok =
      WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
  CloseHandle(h);
  return ok && MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string record;
  for (int i = 1; i < argc; ++i) record += "[" + Narrow(argv[i]) + "]\n";
  const std::wstring names = Get(L"KV_RECORD_ENV").value_or(L"");
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find(L';', start);
    if (end == std::wstring::npos) end = names.size();
    const std::wstring name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    const std::optional<std::wstring> value = Get(name.c_str());
    record += Narrow(name) + (value ? "=" + Narrow(*value) : " unset") + "\n";
  }
  const std::optional<std::wstring> to = Get(L"KV_RECORD_TO");
  if (!to || !WriteWhole(*to, record)) return 101;
  if (const std::optional<std::wstring> gate = Get(L"KV_RECORD_GATE")) {
    const HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, gate->c_str());
    if (event == nullptr) return 102;
    const DWORD waited = WaitForSingleObject(event, 60000);
    CloseHandle(event);
    if (waited != WAIT_OBJECT_0) return 97;
  }
  const std::optional<std::wstring> code = Get(L"KV_RECORD_EXIT");
  return code ? static_cast<int>(std::wcstol(code->c_str(), nullptr, 10)) : 0;
}
