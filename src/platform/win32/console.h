// Standard output and error of a windowed program on a console. The tool is a
// GUI-subsystem program: started from cmd.exe or PowerShell it gets no
// standard handles, and whatever it writes is lost unless it attaches to the
// console of the shell that started it. A console takes UTF-16 text
// (WriteConsoleW), so the tool's UTF-8 is converted on the way; a stream
// redirected to a file or a pipe keeps getting the bytes as they are.
//
// The stream buffer serialises its writes with a mutex, so any thread may
// write; a failed console write is dropped, as a write to a closed console
// would be.
#pragma once

#include <windows.h>

#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace platform::win32 {

enum class StreamRoute {
  kBytes,          // a file, a pipe or another device: bytes as given
  kConsole,        // a console handle: UTF-16 through WriteConsoleW
  kParentConsole,  // no usable handle: the console of the parent, if any
};

// Where a standard stream whose handle is `h` goes.
StreamRoute RouteOf(HANDLE h);

// Appends `utf8` to `pending` and returns the UTF-16 of its longest prefix
// that does not end inside a UTF-8 sequence; that prefix is taken out of
// `pending`, and the cut sequence waits there for the rest of its bytes.
// Invalid bytes become U+FFFD.
std::wstring TakeConsoleText(std::string& pending, std::string_view utf8);

// The console of this process for writing ("CONOUT$"), opened once. With
// `own`, a process that has none and whose parent has none gets a console
// window of its own. Null when there is no console to write to.
HANDLE ConsoleOutput(bool own);

// Writes UTF-8 text to a console as UTF-16. With a null handle the console is
// looked up (ConsoleOutput) at each write until one is found, so a console
// opened after the stream was set up is still used.
class ConsoleStreamBuf final : public std::streambuf {
 public:
  explicit ConsoleStreamBuf(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  void Write(std::string_view utf8);

  std::mutex mu_;
  HANDLE console_;       // guarded by mu_
  std::string pending_;  // guarded by mu_
};

}  // namespace platform::win32
