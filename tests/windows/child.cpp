// A child for the process runner's tests on Windows: runs the actions on its
// command line in order, writing with WriteFile only so nothing waits in a C
// runtime buffer and no "\n" becomes "\r\n".
//   out TEXT / err TEXT   TEXT and a newline to standard output / error
//   exit N                ends with code N (decimal or 0x hex, up to 32 bits)
//   env NAME              "NAME=value", or "NAME unset"
//   envcount NAME         how many environment entries have exactly that name
//   envcountfold NAME     the same, names compared ignoring letter case
//   envlast N             the last N environment entries, one a line
//   envorder PREFIX       the entries whose name starts with PREFIX (ignoring
//                         letter case), in the order of the block
//   args                  every argument (as CommandLineToArgvW splits the
//                         command line) on its own line in brackets, then ends
//                         with 0
//   cwd                   the working directory
//   bulk MB               MB MiB where the byte at offset i is i % 251
//   errbulk MB            the same to standard error
//   repeat MS TEXT        TEXT and a newline every MS milliseconds, without end
//   pidfile PATH          writes the process id to PATH (complete when it shows)
//   spawn N               starts a copy of itself running the next N arguments
//                         as its actions, with the same standard handles, and
//                         goes on without waiting for it
//   sleep MS              sleeps MS milliseconds
//   waitfor PATH          waits until PATH exists (two minutes at most, then
//                         ends with code 97)
//   closeout              closes standard output and standard error
//   parent                the parent process's executable name
//   configurator          stands in for the package's configurator, as the
//                         watch tests' shell launcher does on POSIX: appends
//                         its run number N to $RESOURCES_PATH/.runs, prints
//                         {"message":"pass N"}, sleeps the milliseconds in
//                         .sleep-N (or .sleep), waits while .gate-N exists,
//                         appends N to .ends, exits with the code in .exit-N
//                         (or .exit); ends the action list
// A failed write ends the child with code 101, an unknown action with 99.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/parent_process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/wide.h"

namespace {

using platform::win32::Narrow;

void WriteAll(DWORD which, const std::string& text) {
  const HANDLE h = GetStdHandle(which);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr)) {
      ExitProcess(101);
    }
    done += n;
  }
}

void Out(const std::string& text) { WriteAll(STD_OUTPUT_HANDLE, text + "\n"); }
void Err(const std::string& text) { WriteAll(STD_ERROR_HANDLE, text + "\n"); }

std::vector<std::wstring> Environment() {
  std::vector<std::wstring> all;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) all.emplace_back(e);
  FreeEnvironmentStringsW(block);
  return all;
}

std::wstring NameOf(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

std::optional<std::string> Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number in `dir`/`name`-N, else in `dir`/`name`, else 0.
long Setting(const std::filesystem::path& dir, const std::wstring& name, int run) {
  auto text = Slurp(dir / (name + L"-" + std::to_wstring(run)));
  if (!text) text = Slurp(dir / name);
  return text ? std::strtol(text->c_str(), nullptr, 10) : 0;
}

void Bulk(DWORD which, const std::string& megabytes) {
  const std::size_t total = std::strtoull(megabytes.c_str(), nullptr, 10) << 20;
  std::string chunk(65536, '\0');
  for (std::size_t off = 0; off < total; off += chunk.size()) {
    const std::size_t len = std::min(chunk.size(), total - off);
    for (std::size_t k = 0; k < len; ++k) chunk[k] = static_cast<char>((off + k) % 251);
    WriteAll(which, chunk.substr(0, len));
  }
}

// Written beside and renamed into place, so a reader never sees half a number.
void WritePidFile(const std::string& path) {
  const std::wstring wpath = platform::win32::Widen(path);
  const std::wstring part = wpath + L".part";
  {
    std::ofstream out(std::filesystem::path(part), std::ios::binary | std::ios::trunc);
    out << GetCurrentProcessId() << "\n";
    if (!out.flush()) ExitProcess(103);
  }
  if (!MoveFileExW(part.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING)) ExitProcess(103);
}

void Spawn(const std::vector<std::string>& actions) {
  wchar_t self[32768];
  const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) ExitProcess(104);
  std::vector<std::wstring> args;
  for (const std::string& a : actions) args.push_back(platform::win32::Widen(a));
  std::wstring line = platform::win32::ProgramCommandLine(L"kv_test_child", args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    ExitProcess(104);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

int Configurator() {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(L"RESOURCES_PATH", buf, 32768);
  const std::filesystem::path dir(std::wstring(buf, n));
  const std::string runs = Slurp(dir / L".runs").value_or("");
  const int run = static_cast<int>(std::count(runs.begin(), runs.end(), '\n')) + 1;
  std::ofstream(dir / L".runs", std::ios::binary | std::ios::app) << run << "\n";
  Out("{\"message\":\"pass " + std::to_string(run) + "\"}");
  Sleep(static_cast<DWORD>(Setting(dir, L".sleep", run)));
  const std::filesystem::path gate = dir / (L".gate-" + std::to_wstring(run));
  // Held until the test releases the gate; a test that never does gets a
  // failed pass it can name, not a child left waiting.
  std::error_code ec;
  const ULONGLONG deadline = GetTickCount64() + 120000;
  while (std::filesystem::exists(gate, ec)) {
    if (GetTickCount64() > deadline) {
      Err("gate " + std::to_string(run) + " never released");
      return 97;
    }
    Sleep(10);
  }
  const int code = static_cast<int>(Setting(dir, L".exit", run));
  std::ofstream(dir / L".ends", std::ios::binary | std::ios::app) << run << "\n";
  return code;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int i = 0; i < argc; ++i) argv.push_back(Narrow(wargv[i]));
  LocalFree(wargv);

  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& action = argv[i];
    if (action == "args") {
      for (const std::string& a : argv) Out("[" + a + "]");
      return 0;
    }
    if (action == "configurator") return Configurator();
    if (action == "parent") {
      auto [name, err] = platform::ParentExecutableName();
      Out(err ? "error: " + err.Text() : name);
      continue;
    }
    if (action == "closeout") {
      // Both may be one handle: it is closed once.
      const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
      const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
      SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
      SetStdHandle(STD_ERROR_HANDLE, nullptr);
      CloseHandle(out);
      if (err != out) CloseHandle(err);
      continue;
    }
    if (action == "cwd") {
      wchar_t buf[32768];
      const DWORD n = GetCurrentDirectoryW(32768, buf);
      Out(Narrow(std::wstring_view(buf, n)));
      continue;
    }
    if (i + 1 >= argv.size()) {
      WriteAll(STD_ERROR_HANDLE, "missing operand for " + action + "\n");
      return 99;
    }
    const std::string& operand = argv[++i];
    const std::wstring wop = platform::win32::Widen(operand);
    if (action == "out") {
      Out(operand);
    } else if (action == "err") {
      WriteAll(STD_ERROR_HANDLE, operand + "\n");
    } else if (action == "exit") {
      ExitProcess(static_cast<UINT>(std::strtoul(operand.c_str(), nullptr, 0)));
    } else if (action == "env") {
      wchar_t buf[32768];
      SetLastError(0);
      const DWORD n = GetEnvironmentVariableW(wop.c_str(), buf, 32768);
      const bool unset = n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND;
      Out(unset ? operand + " unset" : operand + "=" + Narrow(std::wstring_view(buf, n)));
    } else if (action == "envcount" || action == "envcountfold") {
      int count = 0;
      for (const std::wstring& e : Environment()) {
        const std::wstring name = NameOf(e);
        count += action == "envcount" ? name == wop : platform::win32::EqualFoldW(name, wop);
      }
      Out(std::to_string(count));
    } else if (action == "envorder") {
      for (const std::wstring& e : Environment()) {
        if (e.size() >= wop.size() && platform::win32::EqualFoldW(e.substr(0, wop.size()), wop)) {
          Out(Narrow(e));
        }
      }
    } else if (action == "envlast") {
      const std::vector<std::wstring> all = Environment();
      const std::size_t n = std::min(all.size(), std::strtoull(operand.c_str(), nullptr, 10));
      for (std::size_t k = all.size() - n; k < all.size(); ++k) Out(Narrow(all[k]));
    } else if (action == "bulk") {
      Bulk(STD_OUTPUT_HANDLE, operand);
    } else if (action == "errbulk") {
      Bulk(STD_ERROR_HANDLE, operand);
    } else if (action == "repeat") {
      if (i + 1 >= argv.size()) return 99;
      const std::string text = argv[++i];
      for (;;) {
        Out(text);
        Sleep(static_cast<DWORD>(std::strtoul(operand.c_str(), nullptr, 10)));
      }
    } else if (action == "pidfile") {
      WritePidFile(operand);
    } else if (action == "spawn") {
      const std::size_t count = std::strtoull(operand.c_str(), nullptr, 10);
      if (i + count >= argv.size()) return 99;
      Spawn(std::vector<std::string>(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     argv.begin() + static_cast<std::ptrdiff_t>(i + count) + 1));
      i += count;
    } else if (action == "sleep") {
      Sleep(static_cast<DWORD>(std::strtoul(operand.c_str(), nullptr, 10)));
    } else if (action == "waitfor") {
      const ULONGLONG deadline = GetTickCount64() + 120000;
      while (GetFileAttributesW(wop.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() > deadline) ExitProcess(97);
        Sleep(5);
      }
    } else {
      WriteAll(STD_ERROR_HANDLE, "unknown action " + action + "\n");
      return 99;
    }
  }
  return 0;
}
