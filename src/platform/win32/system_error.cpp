#include "platform/win32/system_error.h"

#include <windows.h>

#include "platform/not_exist.h"
#include "platform/paths.h"
#include "platform/win32/long_path.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

std::wstring Format(DWORD code, DWORD lang) {
  wchar_t* buf = nullptr;
  // The system allocates the text and stores its address through the cast pointer, so LocalFree
  // has to release it.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text;
  if (n > 0 && buf != nullptr) text.assign(buf, n);
  if (buf != nullptr) LocalFree(buf);
  return text;
}

}  // namespace

std::string SystemMessage(std::uint32_t code) {
  // English first: the texts end up in bug reports and tests compare them.
  std::wstring text = Format(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets the system choose one when the English text cannot be had.
  if (text.empty()) text = Format(code, 0);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  // Only ASCII capitals change: 'T' (84) becomes 't' (116).
  if (text[0] >= L'A' && text[0] <= L'Z') text[0] = static_cast<wchar_t>(text[0] + 32);
  return Narrow(text);
}

common::Error SystemError(std::string_view op, std::string_view path, std::uint32_t code) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text.append(path);
  }
  text += ": ";
  text += SystemMessage(code);
  return common::Error::New(std::move(text));
}

bool IsNotFound(std::uint32_t code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_INVALID_NAME;
}

namespace {

// "Path not found" for a path whose directory stands: the system refused
// the path rather than missed a directory on the way.
bool RefusedWhereParentStands(std::uint32_t code, std::string_view path) {
  if (code != ERROR_PATH_NOT_FOUND) return false;
  const std::string clean = CleanPath(path);
  const std::string_view parent = ParentOf(clean);
  if (parent.empty() || !IsAbsolutePath(clean)) return false;
  // "C:" stands for the drive's root.
  const std::string dir = parent.size() == 2 ? std::string(parent) + "\\" : std::string(parent);
  const DWORD attrs = GetFileAttributesW(ExtendedPath(dir).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool IsMissing(std::uint32_t code, std::string_view path) {
  return IsNotFound(code) && !RefusedWhereParentStands(code, path);
}

common::Error PathError(std::string_view op, std::string_view path, std::uint32_t code) {
  if (IsNotFound(code) && RefusedWhereParentStands(code, path)) {
    return common::Error::New(std::string(op) + " " + std::string(path) +
                              ": refused by the system, though the directory it lies in exists (" +
                              std::to_string(Widen(path).size()) +
                              " characters): " + SystemMessage(code));
  }
  common::Error err = SystemError(op, path, code);
  return IsNotFound(code) ? NotExist(err) : err;
}

}  // namespace platform::win32
