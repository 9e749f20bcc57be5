#include "platform/win32/console.h"

#include <algorithm>

#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// The length of `text` without a UTF-8 sequence cut off at its end.
std::size_t CompletePrefix(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(text[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // Bytes 0xF8 and up start no sequence; the converter replaces them.
    return need > back && b < 0xF8 ? n - back : n;
  }
  return n;
}

HANDLE OpenConsoleOutput() {
  const HANDLE h =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

StreamRoute RouteOf(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return StreamRoute::kParentConsole;
  SetLastError(NO_ERROR);
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
      return StreamRoute::kBytes;
    case FILE_TYPE_CHAR: {
      // NUL and serial ports are character devices too, and take bytes.
      DWORD mode = 0;
      return GetConsoleMode(h, &mode) ? StreamRoute::kConsole : StreamRoute::kBytes;
    }
    default:
      // A handle value the process does not hold: a windowed program's
      // leftover from its parent.
      return GetLastError() != NO_ERROR ? StreamRoute::kParentConsole : StreamRoute::kBytes;
  }
}

std::wstring TakeConsoleText(std::string& pending, std::string_view utf8) {
  pending.append(utf8);
  const std::size_t complete = CompletePrefix(pending);
  std::wstring text = Widen(std::string_view(pending).substr(0, complete));
  pending.erase(0, complete);
  return text;
}

HANDLE ConsoleOutput(bool own) {
  static std::mutex mu;
  static HANDLE out = nullptr;  // guarded by mu
  static bool attachTried = false;
  std::lock_guard lock(mu);
  if (out != nullptr) return out;
  if (!attachTried) {
    attachTried = true;
    // Fails when this process has a console already, which CONOUT$ then opens.
    AttachConsole(ATTACH_PARENT_PROCESS);
  }
  out = OpenConsoleOutput();
  if (out == nullptr && own && AllocConsole()) out = OpenConsoleOutput();
  return out;
}

ConsoleStreamBuf::int_type ConsoleStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  Write(std::string_view(&ch, 1));
  return c;
}

std::streamsize ConsoleStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (n > 0) Write(std::string_view(s, static_cast<std::size_t>(n)));
  return n;
}

void ConsoleStreamBuf::Write(std::string_view utf8) {
  std::lock_guard lock(mu_);
  if (console_ == nullptr) console_ = ConsoleOutput(/*own=*/false);
  const std::wstring text = TakeConsoleText(pending_, utf8);
  if (console_ == nullptr) return;
  // Older consoles refuse a single write much above 64 KB.
  constexpr std::size_t kChunk = 8192;
  for (std::size_t at = 0; at < text.size();) {
    const DWORD len = static_cast<DWORD>(std::min(kChunk, text.size() - at));
    DWORD written = 0;
    if (!WriteConsoleW(console_, text.data() + at, len, &written, nullptr) || written == 0) return;
    at += written;
  }
}

}  // namespace platform::win32
