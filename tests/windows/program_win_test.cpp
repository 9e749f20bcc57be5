// How the program sets itself up on Windows: the library search that leaves
// out the current directory, and the standard streams of a windowed program
// started from a console (UTF-16 on the console, bytes when redirected).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/win32/console.h"
#include "platform/win32/wide.h"
#include "test_util.h"
#include "win_util.h"

namespace {

using platform::win32::StreamRoute;
using platform::win32::Widen;

// The working directory for one scope.
class InDir {
 public:
  explicit InDir(const std::string& dir) : old_(testutil::CurrentDir()) {
    testutil::ChangeDir(dir);
  }
  ~InDir() { testutil::ChangeDir(old_); }

 private:
  std::string old_;
};

DWORD LoadError(const wchar_t* name) {
  const HMODULE m = LoadLibraryW(name);
  if (m != nullptr) {
    FreeLibrary(m);
    return 0;
  }
  return GetLastError();
}

// A file planted in the current directory under a DLL's name is no image: a
// search that reaches it fails with "bad format", one that skips it finds
// nothing. (The restriction holds for this process from then on; ctest runs
// each test in a process of its own.)
TEST(WinProgram, LibrarySearchLeavesOutTheCurrentDirectory) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "kvplanted1.dll", "not an image");
  testutil::WriteFile(tmp / "kvplanted2.dll", "not an image");
  InDir in(tmp.path());
  ASSERT_EQ(LoadError(L"kvplanted1.dll"), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT))
      << "the current directory should be searched before the restriction";

  const common::Error err = platform::RestrictLibrarySearch();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(LoadError(L"kvplanted2.dll"), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadError(L"kvplanted1.dll"), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadError(L"msimg32.dll"), 0u) << "the system's own libraries still load";
}

// UTF-8 arrives in pieces cut anywhere; only whole characters reach the
// console, and a cut one waits for its rest.
TEST(WinConsoleText, CarriesCutSequencesOver) {
  struct Step {
    std::string in;
    std::wstring out;
    std::size_t pendingAfter;
  };
  const std::string ru = "\xD0\x9F\xD1\x80\xD0\xB8";  // "При"
  const std::string emoji = "\xF0\x9F\x98\x80";       // U+1F600
  const std::vector<std::vector<Step>> runs = {
      {{"help\n", L"help\n", 0}},
      {{ru, L"\u041f\u0440\u0438", 0}},
      {{ru.substr(0, 3), L"\u041f", 1}, {ru.substr(3), L"\u0440\u0438", 0}},
      {{emoji.substr(0, 1), L"", 1},
       {emoji.substr(1, 2), L"", 3},
       {emoji.substr(3) + "!", L"\U0001F600!", 0}},
      {{"a\xE2\x82", L"a", 2}, {"\xAC", L"\u20AC", 0}},
      // Invalid bytes are replaced, never held back.
      {{"x\xFF", L"x\uFFFD", 0}},
      {{"\x80y", L"\uFFFDy", 0}},
      {{"\xC3(", L"\uFFFD(", 0}},
  };
  for (const auto& run : runs) {
    std::string pending;
    for (const Step& s : run) {
      EXPECT_EQ(platform::win32::TakeConsoleText(pending, s.in), s.out)
          << testing::PrintToString(s.in);
      EXPECT_EQ(pending.size(), s.pendingAfter) << testing::PrintToString(s.in);
    }
  }
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

const char* RouteName(StreamRoute r) {
  switch (r) {
    case StreamRoute::kBytes:
      return "bytes";
    case StreamRoute::kConsole:
      return "console";
    case StreamRoute::kParentConsole:
      return "parent console";
  }
  return "?";
}

TEST(WinConsoleRoute, RedirectedStreamsKeepBytes) {
  testutil::TempDir tmp;
  Handle file(CreateFileW(Widen(tmp / "out.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          0, nullptr));
  ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  Handle pipeRead(r);
  Handle pipeWrite(w);
  Handle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(nul.get(), INVALID_HANDLE_VALUE);
  // A handle value this process does not hold, as a windowed program may
  // find one left from its parent.
  HANDLE closed = nullptr;
  {
    Handle gone(CreateFileW(Widen(tmp / "gone.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr));
    closed = gone.get();
  }

  struct Case {
    const char* name;
    HANDLE h;
    StreamRoute want;
  };
  const Case cases[] = {
      {"file", file.get(), StreamRoute::kBytes},
      {"pipe", pipeWrite.get(), StreamRoute::kBytes},
      {"NUL", nul.get(), StreamRoute::kBytes},
      {"no handle", nullptr, StreamRoute::kParentConsole},
      {"invalid handle", INVALID_HANDLE_VALUE, StreamRoute::kParentConsole},
      {"closed handle", closed, StreamRoute::kParentConsole},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(RouteName(platform::win32::RouteOf(c.h)), RouteName(c.want)) << c.name;
  }
}

// This process on a console of its own for one scope; the standard handles
// it had come back afterwards. Skips when the system gives no console.
class OwnConsole {
 public:
  OwnConsole()
      : in_(GetStdHandle(STD_INPUT_HANDLE)),
        out_(GetStdHandle(STD_OUTPUT_HANDLE)),
        err_(GetStdHandle(STD_ERROR_HANDLE)) {
    FreeConsole();
    ok_ = AllocConsole() != 0;
  }
  ~OwnConsole() {
    FreeConsole();
    SetStdHandle(STD_INPUT_HANDLE, in_);
    SetStdHandle(STD_OUTPUT_HANDLE, out_);
    SetStdHandle(STD_ERROR_HANDLE, err_);
  }
  bool ok() const { return ok_; }

  // Every character of the screen buffer, row after row.
  static std::wstring Screen() {
    Handle con(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (con.get() == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(con.get(), &info)) {
      return L"(no screen buffer)";
    }
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    std::wstring text(cells, L' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(con.get(), text.data(), cells, COORD{0, 0}, &read)) {
      return L"(unreadable screen buffer)";
    }
    text.resize(read);
    return text;
  }

 private:
  HANDLE in_;
  HANDLE out_;
  HANDLE err_;
  bool ok_ = false;
};

// Runs kv-workspace.exe with `args` and no standard handles at all, as a shell
// starts a windowed program; its exit status, or -1.
int RunWithoutHandles(const std::wstring& args) {
  const std::wstring exe = Widen(wintest::Native(KV_WORKSPACE_EXE));
  std::wstring line = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return -1;
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Only to end a hung test; the child ends on its own.
  if (WaitForSingleObject(pi.hProcess, 120'000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 99);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}

std::string Shown(const std::wstring& screen) {
  std::wstring trimmed = screen;
  while (!trimmed.empty() && trimmed.back() == L' ') trimmed.pop_back();
  return platform::win32::Narrow(trimmed);
}

// Without standard handles, and with no console anywhere to attach to, the
// program still answers with its exit status.
TEST(WinConsoleRoute, WindowedProgramWithoutHandlesStillExits) {
  FreeConsole();
  EXPECT_EQ(RunWithoutHandles(L"--help"), 0);
  EXPECT_EQ(RunWithoutHandles(L"\u043f\u0443\u0441\u043a"), 1);
}

// Help and errors of a windowed program started from a console shell land on
// that console, every Cyrillic letter intact.
TEST(WinConsoleRoute, WindowedProgramWritesToTheParentsConsole) {
  OwnConsole console;
  if (!console.ok()) GTEST_SKIP() << "the system gives this process no console";
  {
    Handle con(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD mode = 0;
    // Wine without a display hands out a console handle no console call takes.
    if (!GetConsoleMode(con.get(), &mode)) {
      GTEST_SKIP() << "the console made here takes no console calls (error " << GetLastError()
                   << ")";
    }
    ASSERT_STREQ(RouteName(platform::win32::RouteOf(con.get())), "console");
  }

  ASSERT_EQ(RunWithoutHandles(L"--help"), 0) << Shown(OwnConsole::Screen());
  ASSERT_EQ(RunWithoutHandles(L"\u043f\u0443\u0441\u043a"), 1) << Shown(OwnConsole::Screen());
  const std::wstring screen = OwnConsole::Screen();
  EXPECT_NE(screen.find(L"Usage: workspace ui"), std::wstring::npos) << Shown(screen);
  EXPECT_NE(screen.find(L"\u041a\u0440\u043e\u0441\u0441\u043f\u043b\u0430\u0442\u0444\u043e\u0440"
                        L"\u043c\u0435\u043d\u043d\u044b\u0439 ui-"),
            std::wstring::npos)
      << Shown(screen);
  EXPECT_NE(screen.find(L"Error: unknown command \"\u043f\u0443\u0441\u043a\" for \"workspace\""),
            std::wstring::npos)
      << Shown(screen);
}

}  // namespace
