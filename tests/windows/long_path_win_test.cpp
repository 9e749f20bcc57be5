// Paths beyond MAX_PATH: the extended form every Windows call is handed, and a
// package tree deeper than 300 characters listed, read, written, watched and
// run in. Wine takes plain paths of any length, so what shows the extended
// form is in use there is a name the system reserves for a device: "aux",
// plain, is the AUX device, while the extended form reaches the directory of
// that name.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"
#include "test_util.h"

namespace {

using platform::win32::ExtendedPath;
using platform::win32::Narrow;
using platform::win32::Widen;
using platform::win32::WithoutExtendedPrefix;
using namespace std::chrono_literals;

const std::string kChild = KV_TEST_CHILD;

// Wide text in a failure message.
std::string Shown(const std::wstring& w) { return "[" + Narrow(w) + "]"; }

TEST(WinExtendedPath, Conversions) {
  const std::string longName(120, 'n');
  struct Case {
    const char* what;
    std::string in;
    std::wstring want;
  };
  const Case cases[] = {
      {"drive path", "C:\\pkg\\src", L"\\\\?\\C:\\pkg\\src"},
      {"forward slashes", "C:/pkg/src/forms", L"\\\\?\\C:\\pkg\\src\\forms"},
      {"drive root", "c:\\", L"\\\\?\\c:\\"},
      {"drive root, forward slash", "D:/", L"\\\\?\\D:\\"},
      {"dot elements", "C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
      {"never above the drive", "C:\\..\\..\\a", L"\\\\?\\C:\\a"},
      {"everything resolved away", "C:\\a\\..", L"\\\\?\\C:\\"},
      {"repeated and trailing separators", "C:\\a\\\\b//\\", L"\\\\?\\C:\\a\\b"},
      {"inner element loses one dot", "C:\\a.\\b..\\c", L"\\\\?\\C:\\a\\b.\\c"},
      {"dots alone stay a name", "C:\\a\\...\\b", L"\\\\?\\C:\\a\\...\\b"},
      {"inner element keeps its spaces", "C:\\a \\b", L"\\\\?\\C:\\a \\b"},
      {"last element loses trailing dots and spaces", "C:\\a\\b. . ", L"\\\\?\\C:\\a\\b"},
      {"a separator after it keeps them", "C:\\a\\b \\", L"\\\\?\\C:\\a\\b "},
      {"non-ASCII", "C:\\Users\\Иван\\pkg", L"\\\\?\\C:\\Users\\Иван\\pkg"},
      {"longer than MAX_PATH", "C:\\" + longName + "\\" + longName + "\\" + longName,
       L"\\\\?\\C:\\" + Widen(longName) + L"\\" + Widen(longName) + L"\\" + Widen(longName)},
      {"share", "\\\\host\\share\\pkg\\..\\src", L"\\\\?\\UNC\\host\\share\\src"},
      {"share, forward slashes", "//host/share/pkg", L"\\\\?\\UNC\\host\\share\\pkg"},
      {"share root", "\\\\host\\share", L"\\\\?\\UNC\\host\\share\\"},
      {"never above the share", "\\\\host\\share\\..\\..\\x", L"\\\\?\\UNC\\host\\share\\x"},
      // The system's own forms, and what names no volume, as they stand.
      {"extended already", "\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {"extended share", "\\\\?\\UNC\\host\\share", L"\\\\?\\UNC\\host\\share"},
      {"device", "\\\\.\\pipe\\kv", L"\\\\.\\pipe\\kv"},
      {"device, forward slashes", "//./C:/x", L"//./C:/x"},
      {"host without a share", "\\\\host", L"\\\\host"},
      {"host, empty share", "\\\\host\\\\share", L"\\\\host\\\\share"},
      {"drive-relative", "C:pkg\\src", L"C:pkg\\src"},
      {"bare drive", "C:", L"C:"},
      {"rooted without a drive", "\\pkg", L"\\pkg"},
      {"relative", "pkg\\..\\src", L"pkg\\..\\src"},
      {"no drive letter", "1:\\x", L"1:\\x"},
      {"empty", "", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendedPath(c.in), c.want) << c.what << ": " << Shown(ExtendedPath(c.in));
  }
}

// The normalisation the extended form turns off is done as the system does
// it: the system's own GetFullPathNameW agrees on what each path names.
TEST(WinExtendedPath, NamesWhatTheSystemWould) {
  const char* paths[] = {
      "C:\\pkg\\src",   "C:/pkg//src/",           "C:\\a\\.\\b\\..\\c", "C:\\..\\a",
      "C:\\a.\\b..\\c", "C:\\a..\\b. \\c. . ",    "C:\\a\\b \\",        "C:\\a\\...",
      "C:\\Иван\\x. ",  "\\\\host\\share\\a\\..", "//host/share/x/./y", "\\\\host\\share\\..\\..",
  };
  // Without the prefix and trailing separators: "C:\a\" and "C:\a" name one
  // directory.
  auto plain = [](std::wstring p) {
    p = WithoutExtendedPrefix(p);
    while (!p.empty() && p.back() == L'\\') p.pop_back();
    return p;
  };
  for (const char* path : paths) {
    std::wstring full;
    const std::wstring wide = Widen(path);
    ASSERT_TRUE(platform::win32::GrowingCall(&full, [&wide](wchar_t* b, DWORD n) {
      return GetFullPathNameW(wide.c_str(), n, b, nullptr);
    })) << path;
    EXPECT_EQ(Shown(plain(ExtendedPath(path))), Shown(plain(full))) << path;
  }
}

TEST(WinExtendedPath, PrefixStrippedFromWhatTheSystemHandsBack) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"\\\\?\\C:\\pkg\\src", L"C:\\pkg\\src"},
      {L"\\\\?\\c:\\", L"c:\\"},
      {L"\\\\?\\UNC\\host\\share\\pkg", L"\\\\host\\share\\pkg"},
      // A volume's name has no other form; a device keeps its own.
      {L"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\",
       L"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\"},
      {L"\\\\.\\pipe\\kv", L"\\\\.\\pipe\\kv"},
      {L"C:\\pkg", L"C:\\pkg"},
      {L"\\\\host\\share", L"\\\\host\\share"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WithoutExtendedPrefix(in), want) << Shown(in);
}

// A package below a temporary directory whose paths pass 300 characters:
// DIR\<100 a>\<100 b>\<100 c>\pkg, with src\forms\order.json, src\aux\x.json
// and overrides\. Made with the platform's own calls, which are under test.
class DeepPackage {
 public:
  testutil::TempDir tmp;
  std::string pkg;

  DeepPackage() {
    pkg = platform::JoinPath(
        {tmp.path(), std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c'), "pkg"});
  }

  std::string P(const std::string& rel) const { return platform::JoinPath({pkg, rel}); }

  // False, with the failure recorded, when the tree cannot be made.
  bool Make() {
    platform::Env& env = platform::Env::Default();
    for (const char* dir : {"src/forms", "src/aux", "overrides"}) {
      if (common::Error err = env.MakeDirs(P(dir), 0755)) {
        ADD_FAILURE() << err.Text();
        return false;
      }
    }
    for (const char* file : {"src/forms/order.json", "src/aux/x.json"}) {
      if (common::Error err = env.WriteFileAtomic(P(file), "{}", 0644)) {
        ADD_FAILURE() << err.Text();
        return false;
      }
    }
    return true;
  }
};

class Names final : public platform::EntrySink {
 public:
  void Add(std::string_view name, const platform::EntryStatus& status) override {
    names.insert(std::string(name) + (status.kind == platform::EntryKind::kDir ? "/" : ""));
  }
  std::set<std::string> names;
};

// The entries of `dir`, a directory's with a "/"; a failure is recorded.
std::set<std::string> List(const std::string& dir) {
  platform::Env& env = platform::Env::Default();
  platform::OpenResult open = env.OpenDirectory(nullptr, "", dir);
  Names sink;
  common::Error err = open.err ? open.err : env.ReadDirectory(*open.dir, dir, sink);
  if (err) ADD_FAILURE() << err.Text();
  return sink.names;
}

TEST(WinLongPaths, DeepPackageIsReadWrittenAndListed) {
  DeepPackage deep;
  ASSERT_GT(deep.P("src/forms/order.json").size(), 300u);
  ASSERT_TRUE(deep.Make());
  platform::Env& env = platform::Env::Default();

  // Plain, the reserved name is the device, never the directory.
  const DWORD plainAttrs = GetFileAttributesW(Widen(deep.P("src/aux")).c_str());
  EXPECT_TRUE(plainAttrs == INVALID_FILE_ATTRIBUTES || (plainAttrs & FILE_ATTRIBUTE_DIRECTORY) == 0)
      << "this system reaches a directory named aux by its plain path";

  EXPECT_EQ(List(deep.pkg), (std::set<std::string>{"overrides/", "src/"}));
  EXPECT_EQ(List(deep.P("src")), (std::set<std::string>{"aux/", "forms/"}));
  EXPECT_EQ(List(deep.P("src/aux")), (std::set<std::string>{"x.json"}));
  const platform::StatResult st = env.Stat(deep.P("src/aux"));
  EXPECT_FALSE(st.err) << st.err.Text();
  EXPECT_EQ(st.status.kind, platform::EntryKind::kDir);

  for (const char* file : {"src/forms/order.json", "src/aux/x.json"}) {
    EXPECT_FALSE(env.Exists(deep.P(file))) << file;
    const common::Result<std::string> read = env.ReadFile(deep.P(file), false);
    EXPECT_FALSE(read.err) << read.err.Text();
    EXPECT_EQ(read.value, "{}") << file;
  }
  ASSERT_FALSE(env.WriteFileAtomic(deep.P("src/aux/x.json"), "{\"v\":2}", 0644));
  EXPECT_EQ(env.ReadFile(deep.P("src/aux/x.json"), true).value, "{\"v\":2}");
  EXPECT_EQ(List(deep.P("src/aux")), (std::set<std::string>{"x.json"})) << "no temporary left";

  // Handed back in the form every other path has. Wine names no file beyond
  // MAX_PATH by its handle: that refusal is an error naming the path, and
  // never reads as a missing file.
  const std::string file = deep.P("src/aux/x.json");
  const common::Result<std::string> real = env.RealPath(file);
  if (platform::RunsUnderWine() && real.err) {
    EXPECT_FALSE(real.err.Is(platform::ErrNotExist())) << real.err.Text();
    EXPECT_EQ(real.err.Text().rfind("realpath " + file + ": ", 0), 0u) << real.err.Text();
  } else {
    ASSERT_FALSE(real.err) << real.err.Text();
    EXPECT_EQ(real.value.rfind("\\\\?\\", 0), std::string::npos) << real.value;
    EXPECT_TRUE(platform::win32::EqualFoldW(Widen(platform::ParentOf(real.value)),
                                            Widen(deep.P("src/aux"))))
        << real.value;
  }

  // What is missing down there still reads as missing.
  const std::string missing = deep.P("src/missing/x.json");
  EXPECT_TRUE(env.Exists(missing).Is(platform::ErrNotExist()));
  EXPECT_TRUE(env.ReadFile(missing, false).err.Is(platform::ErrNotExist()));
  EXPECT_TRUE(env.Stat(missing).err.Is(platform::ErrNotExist()));
  EXPECT_TRUE(
      env.OpenDirectory(nullptr, "", deep.P("src/missing")).err.Is(platform::ErrNotExist()));
}

TEST(WinLongPaths, DeepPackageIsWatched) {
  DeepPackage deep;
  ASSERT_TRUE(deep.Make());
  std::unique_ptr<platform::ChangeHints> hints = platform::Env::Default().OpenChangeHints();
  ASSERT_NE(hints, nullptr);
  for (const char* root : {"src", "overrides"}) {
    const common::Error err = hints->AddRoot(deep.P(root));
    ASSERT_FALSE(err) << err.Text();
  }
  // Listed as the watcher lists a tree it watches (Wine watches a root's
  // subdirectories once they are opened).
  for (const char* dir : {"src", "src/forms", "src/aux", "overrides"}) List(deep.P(dir));
  testutil::WriteFile(deep.P("src/aux/new.json"), "{}");
  testutil::WriteFile(deep.P("overrides/o.json"), "{}");
  const std::set<std::string> want = {deep.P("src/aux"), deep.P("overrides")};
  std::set<std::string> seen;
  bool lost = false;
  auto describe = [&] {
    std::string text = lost ? "lost; seen:" : "seen:";
    for (const std::string& d : seen) text += " " + d;
    return text;
  };
  EXPECT_TRUE(testutil::PollUntil([&] {
    if (!hints->Wait(50ms)) return false;
    platform::ChangeHints::Batch batch = hints->Take();
    seen.insert(batch.dirs.begin(), batch.dirs.end());
    lost = lost || batch.lost;
    for (const std::string& dir : want) {
      if (seen.count(dir) == 0) return false;
    }
    return true;
  })) << describe();
  EXPECT_FALSE(lost);
}

// A program cannot start in a directory that long (Windows refuses it, Wine
// falls over): it starts in the same directory by its short name.
TEST(WinLongPaths, ChildRunsInADeepDirectory) {
  DeepPackage deep;
  ASSERT_FALSE(platform::Env::Default().MakeDirs(deep.P("src/forms"), 0755));
  platform::ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"cwd"};
  spec.workDir = deep.P("src/forms");
  const platform::ProcessOutcome got = platform::ProcessRunner::Default().Run(spec);
  ASSERT_FALSE(got.err) << got.err.Text() << "\n" << got.output;
  std::string cwd = got.output;
  while (!cwd.empty() && (cwd.back() == '\n' || cwd.back() == '\r')) cwd.pop_back();
  EXPECT_LE(Widen(cwd).size(), static_cast<std::size_t>(MAX_PATH)) << cwd;
  std::wstring longForm;
  ASSERT_TRUE(platform::win32::LongPathName(cwd, &longForm)) << cwd;
  EXPECT_TRUE(platform::win32::EqualFoldW(longForm, Widen(spec.workDir))) << Shown(longForm);
}

// A program whose own path passes MAX_PATH (a launcher deep in a package's
// node_modules): CreateProcessW is handed its short form, which leads to the
// same file. Wine starts no program from so long a path whatever it is
// handed; there the run fails naming the program.
TEST(WinLongPaths, ProgramInADeepDirectory) {
  DeepPackage deep;
  const std::string bin = deep.P("node_modules/.bin");
  ASSERT_FALSE(platform::Env::Default().MakeDirs(bin, 0755));
  const std::string program = platform::JoinPath({bin, "kv-configurator.exe"});
  ASSERT_TRUE(CopyFileW(platform::win32::ExtendedPath(kChild).c_str(),
                        platform::win32::ExtendedPath(program).c_str(), FALSE))
      << GetLastError();

  const common::Result<std::wstring> given = platform::win32::ChildProgramPath(program);
  ASSERT_FALSE(given.err) << given.err.Text();
  EXPECT_LT(given.value.size(), static_cast<std::size_t>(MAX_PATH)) << Shown(given.value);
  std::wstring longForm;
  ASSERT_TRUE(platform::win32::LongPathName(platform::win32::Narrow(given.value), &longForm));
  EXPECT_TRUE(platform::win32::EqualFoldW(longForm, Widen(program))) << Shown(longForm);
  const common::Result<std::wstring> shortAlready = platform::win32::ChildProgramPath(kChild);
  ASSERT_FALSE(shortAlready.err) << shortAlready.err.Text();
  EXPECT_EQ(shortAlready.value, Widen(kChild)) << "a short path is handed over as it stands";

  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = {"out", "started"};
  const platform::ProcessOutcome got = platform::ProcessRunner::Default().Run(spec);
  if (platform::RunsUnderWine()) {
    ASSERT_TRUE(got.err);
    EXPECT_NE(got.err.Text().find(program), std::string::npos) << got.err.Text();
  } else {
    ASSERT_FALSE(got.err) << got.err.Text() << "\n" << got.output;
    EXPECT_EQ(got.output, "started");
  }
}

TEST(WinLongPaths, ChildWorkingDirectory) {
  testutil::TempDir tmp;
  // Short already: as it stands.
  const common::Result<std::wstring> shortDir =
      platform::win32::ChildWorkingDirectory(tmp.path() + "\\");
  ASSERT_FALSE(shortDir.err) << shortDir.err.Text();
  EXPECT_EQ(shortDir.value, Widen(tmp.path()));

  // So deep that even the short names pass the limit: refused, naming it.
  std::string deep = tmp.path();
  for (int i = 0; i < 30; ++i)
    deep = platform::JoinPath({deep, "directory number " + std::to_string(i)});
  ASSERT_FALSE(platform::Env::Default().MakeDirs(deep, 0755));
  const common::Result<std::wstring> tooDeep = platform::win32::ChildWorkingDirectory(deep);
  ASSERT_TRUE(tooDeep.err) << Shown(tooDeep.value);
  EXPECT_EQ(tooDeep.err.Text().rfind("chdir " + deep + ": ", 0), 0u) << tooDeep.err.Text();
  platform::ProcessSpec spec;
  spec.program = kChild;
  spec.args = {"cwd"};
  spec.workDir = deep;
  const platform::ProcessOutcome got = platform::ProcessRunner::Default().Run(spec);
  EXPECT_EQ(got.err.Text(), tooDeep.err.Text());
}

// A path the system refuses is an error naming it, never "does not exist";
// what is really missing still is.
TEST(WinLongPaths, RefusedPathIsNoMissingOne) {
  testutil::TempDir tmp;
  testutil::MakeDirs(tmp / "dir");
  testutil::WriteFile(tmp / "file", "");
  struct Case {
    const char* what;
    DWORD code;
    std::string path;
    bool missing;
  };
  const Case cases[] = {
      {"path not found, its directory stands", ERROR_PATH_NOT_FOUND, tmp / "dir/x", false},
      {"path not found below a drive's root", ERROR_PATH_NOT_FOUND, "C:\\x", false},
      {"too long", ERROR_FILENAME_EXCED_RANGE, tmp / "dir/x", false},
      {"access denied", ERROR_ACCESS_DENIED, tmp / "dir/x", false},
      {"path not found, its directory missing", ERROR_PATH_NOT_FOUND, tmp / "missing/x", true},
      {"path not found, a file on the way", ERROR_PATH_NOT_FOUND, tmp / "file/x", true},
      {"file not found", ERROR_FILE_NOT_FOUND, tmp / "dir/x", true},
      {"bad network path", ERROR_BAD_NETPATH, "\\\\host\\share\\x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::win32::IsMissing(c.code, c.path), c.missing);
    const common::Error err = platform::win32::PathError("open", c.path, c.code);
    EXPECT_EQ(err.Is(platform::ErrNotExist()), c.missing) << err.Text();
    EXPECT_EQ(err.Text().rfind("open " + c.path + ": ", 0), 0u) << err.Text();
  }
}

}  // namespace
