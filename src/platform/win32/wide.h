// UTF-8 <-> UTF-16 for the Win32 boundary. Every text the backends hand to a
// wide Windows API goes through Widen, every text they get back through
// Narrow, so a user named Иван (whose temporary directory is Cyrillic) works
// regardless of the system's ANSI code page. Invalid input becomes U+FFFD.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// True when the two texts are equal ignoring letter case, as Windows compares
// file and environment variable names (ordinal, not by locale).
bool EqualFoldW(std::wstring_view a, std::wstring_view b);

// Calls `get(buffer, size)` with a growing buffer, for the calls that write a
// text (a path, mostly) and return the length written, or the size needed
// when the buffer was too small, or 0 on failure (the system's error set).
// False on failure, with the error as the call left it.
bool GrowingCall(std::wstring* out,
                 const std::function<unsigned long(wchar_t* buffer, unsigned long size)>& get);

}  // namespace platform::win32
