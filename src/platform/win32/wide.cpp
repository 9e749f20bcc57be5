/*
 * Converts text between UTF-8 and UTF-16, compares wide names without regard to case, and repeats
 * Win32 calls until their text fits. The two conversions call the API twice, first to measure and
 * then to fill a string of exactly that size. When the measuring call fails, the result is an
 * empty string.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include <climits>

namespace platform::win32 {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Texts beyond INT_MAX bytes never reach a Windows API; cut rather than wrap.
  const int len = utf8.size() > INT_MAX ? INT_MAX : static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int len = utf16.size() > INT_MAX ? INT_MAX : static_cast<int>(utf16.size());
  // For CP_UTF8 the last two arguments must be null, or the call fails.
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

bool EqualFoldW(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  // The lengths are equal by now, so one check covers both casts to int.
  if (a.size() > INT_MAX) return false;
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool GrowingCall(std::wstring* out,
                 const std::function<unsigned long(wchar_t* buffer, unsigned long size)>& get) {
  std::wstring buf(MAX_PATH, L'\0');
  // A text that keeps growing between two calls (another thread changing the
  // working directory) gives up after a few.
  for (int tries = 0; tries < 8; ++tries) {
    const DWORD n = get(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return false;
    if (n < buf.size()) {
      buf.resize(n);
      *out = std::move(buf);
      return true;
    }
    // Whether or not n counts the terminator, one more leaves room for it: for 300 the next buffer
    // holds 301.
    buf.resize(static_cast<std::size_t>(n) + 1);
  }
  // The last call only reported a size, so the error is set here for the caller to read.
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

}  // namespace platform::win32
