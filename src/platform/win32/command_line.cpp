/*
 * Builds Windows command lines by quoting each argument so that the receiving program's parser
 * restores it.
 */
#include "platform/win32/command_line.h"


namespace platform::win32 {

void AppendArgument(std::wstring& line, const std::wstring& arg, bool alwaysQuote) {
  // An empty argument must be quoted, or it would vanish from the line.
  if (!alwaysQuote && !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      // Held back until the next character shows whether they need doubling.
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows these, so they are doubled: one trailing backslash becomes two.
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

}  // namespace platform::win32
