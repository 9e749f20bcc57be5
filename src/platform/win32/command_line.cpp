#include "platform/win32/command_line.h"

#include "common/format.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// Characters that make cmd.exe split or act on an unquoted argument.
bool NeedsQuotesForCmd(const std::wstring& arg) {
  return arg.empty() || arg.find_first_of(L" \t\v&|<>^(),;=!'`+[]{}~") != std::wstring::npos;
}

const char* UnsafeForCmd(const std::wstring& arg) {
  for (wchar_t c : arg) {
    switch (c) {
      case L'%':
        return "%";
      case L'"':
        return "a double quote";
      case L'\r':
      case L'\n':
        return "a line break";
      case L'\0':
        return "a NUL character";
      default:
        break;
    }
  }
  return nullptr;
}

}  // namespace

void AppendArgument(std::wstring& line, const std::wstring& arg, bool alwaysQuote) {
  if (!alwaysQuote && !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring ProgramCommandLine(const std::wstring& argv0, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"" + argv0 + L"\"";
  for (const std::wstring& a : args) {
    line += L' ';
    AppendArgument(line, a);
  }
  return line;
}

common::Error BatchCommandLine(const std::wstring& cmdExe, const std::wstring& script,
                               const std::vector<std::wstring>& args, std::wstring* line) {
  if (const char* what = UnsafeForCmd(script)) {
    return common::Errorf("cmd.exe cannot run %q: its path contains %s", Narrow(script), what);
  }
  std::wstring inner = L"\"" + script + L"\"";
  for (const std::wstring& a : args) {
    if (const char* what = UnsafeForCmd(a)) {
      return common::Errorf("cmd.exe cannot pass the argument %q to %q unchanged: it contains %s",
                            Narrow(a), Narrow(script), what);
    }
    inner += L' ';
    // The script usually hands its arguments on to a program (npm.cmd to
    // node.exe), which reads them by CommandLineToArgvW's rules.
    AppendArgument(inner, a, NeedsQuotesForCmd(a));
  }
  *line = L"\"" + cmdExe + L"\" /d /s /c \"" + inner + L"\"";
  return {};
}

}  // namespace platform::win32
