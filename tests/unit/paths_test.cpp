/*
 * Pins down how paths are cleaned, joined, made absolute and shortened for display, by comparing
 * input text with expected text. The tests of the pure text rules pass a PathStyle explicitly, so
 * Windows spellings are checked on POSIX hosts and the other way round. MakeAbsolute also depends
 * on the process, so it has separate tests per platform; the main Windows one sets the working
 * directory and a drive's own directory, then compares with the system's answer. The service tests
 * ask for real directories, with XDG_CACHE_HOME pointed into a temporary one.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>

#include "test_util.h"

namespace {

using platform::PathStyle;

TEST(PathClean, PosixAndWindowsRules) {
  struct Case {
    PathStyle style;
    std::string in;
    std::string want;
  };
  // A ".." cancels the part before it, and what happens when none is left depends on the root. In
  // "a/../.." the first ".." removes "a" and the second stays, giving "..", while "/../x" cannot
  // climb above the root and gives "/x". A drive without a separator is not a root: "C:" becomes
  // "C:.", and "c:rel\..\.." keeps one ".." after the drive. Under POSIX rules a backslash is an
  // ordinary character of a name.
  const Case cases[] = {
      {PathStyle::kPosix, "", "."},
      {PathStyle::kPosix, "a//b/./c/..", "a/b"},
      {PathStyle::kPosix, "/../x", "/x"},
      {PathStyle::kPosix, "../../a", "../../a"},
      {PathStyle::kPosix, "a/../..", ".."},
      {PathStyle::kPosix, "/a/b/", "/a/b"},
      {PathStyle::kPosix, "a\\b", "a\\b"},
      {PathStyle::kWindows, "C:\\work\\\\pkg\\.\\src\\..", "C:\\work\\pkg"},
      {PathStyle::kWindows, "C:/work/pkg/", "C:\\work\\pkg"},
      {PathStyle::kWindows, "C:\\..\\x", "C:\\x"},
      {PathStyle::kWindows, "C:", "C:."},
      {PathStyle::kWindows, "c:rel\\..\\..", "c:.."},
      {PathStyle::kWindows, "\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
      {PathStyle::kWindows, "//host/share", "\\\\host\\share"},
      {PathStyle::kWindows, "Иван\\.\\pkg", "Иван\\pkg"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::CleanPath(c.in, c.style), c.want) << c.in;
}

TEST(PathJoin, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(
      platform::JoinPath({"/work/pkg/", ".kv-workspace", "kv-workspace.conf"}, PathStyle::kPosix),
      "/work/pkg/.kv-workspace/kv-workspace.conf");
  // An empty first part adds no separator, so the result stays relative instead of turning into
  // "/.kv-workspace".
  EXPECT_EQ(platform::JoinPath({"", ".kv-workspace"}, PathStyle::kPosix), ".kv-workspace");
  // Nothing to join gives an empty string, unlike CleanPath, which turns "" into ".".
  EXPECT_EQ(platform::JoinPath({"", ""}, PathStyle::kPosix), "");
  EXPECT_EQ(platform::JoinPath({"C:\\work\\pkg\\", ".kv-workspace"}, PathStyle::kWindows),
            "C:\\work\\pkg\\.kv-workspace");
  // The same directory written two ways gives the same key for the store.
  EXPECT_EQ(platform::AbsolutePath("pkg/../pkg/./.kv-workspace", "/w", PathStyle::kPosix),
            platform::AbsolutePath("/w//pkg/.kv-workspace/", "/", PathStyle::kPosix));
  EXPECT_EQ(platform::AbsolutePath("..\\p", "C:\\w\\x", PathStyle::kWindows), "C:\\w\\p");
  EXPECT_TRUE(platform::IsAbsolutePath("\\\\host\\share\\x", PathStyle::kWindows));
  // A drive without a separator after it still depends on that drive's current directory, so it
  // does not count as absolute.
  EXPECT_FALSE(platform::IsAbsolutePath("C:x", PathStyle::kWindows));
}

// By text alone, as both systems spell paths.
TEST(PathAbsolute, TextRules) {
  struct Case {
    PathStyle style;
    std::string path;
    std::string base;
    std::string want;
  };
  // Under Windows rules a path may lack the drive, the root or both, and the base fills in what is
  // missing. "\pkg" takes just the drive or share of the base, so against "C:\w\x" it gives
  // "C:\pkg". "c:..\pkg" matches the base's drive regardless of case and is resolved from its
  // directory, giving "C:\w\pkg". Under POSIX rules the same spellings are plain names below the
  // base.
  const Case cases[] = {
      {PathStyle::kPosix, "pkg", "/w/x", "/w/x/pkg"},
      {PathStyle::kPosix, "../pkg/", "/w/x", "/w/pkg"},
      {PathStyle::kPosix, "", "/w/x/", "/w/x"},
      {PathStyle::kPosix, "/a/../b", "/w", "/b"},
      {PathStyle::kPosix, "\\pkg", "/w", "/w/\\pkg"},
      {PathStyle::kPosix, "C:pkg", "/w", "/w/C:pkg"},
      {PathStyle::kWindows, "pkg", "C:\\w\\x", "C:\\w\\x\\pkg"},
      {PathStyle::kWindows, "..\\pkg", "C:\\w\\x", "C:\\w\\pkg"},
      {PathStyle::kWindows, "", "C:\\w\\x", "C:\\w\\x"},
      {PathStyle::kWindows, "C:\\a\\..\\b", "D:\\w", "C:\\b"},
      {PathStyle::kWindows, "\\pkg", "C:\\w\\x", "C:\\pkg"},
      {PathStyle::kWindows, "/pkg/sub", "D:\\w", "D:\\pkg\\sub"},
      {PathStyle::kWindows, "\\pkg", "\\\\host\\share\\w", "\\\\host\\share\\pkg"},
      {PathStyle::kWindows, "C:pkg", "C:\\w\\x", "C:\\w\\x\\pkg"},
      {PathStyle::kWindows, "c:..\\pkg", "C:\\w\\x", "C:\\w\\pkg"},
      {PathStyle::kWindows, "C:", "C:\\w", "C:\\w"},
      // The other drive's own directory is not in the text: its root stands in.
      {PathStyle::kWindows, "D:pkg", "C:\\w", "D:\\pkg"},
      {PathStyle::kWindows, "D:pkg", "\\\\host\\share\\w", "D:\\pkg"},
      {PathStyle::kWindows, "\\\\host\\share\\x\\", "C:\\w", "\\\\host\\share\\x"},
      {PathStyle::kWindows, "pkg/a/./b", "C:/w", "C:\\w\\pkg\\a\\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::AbsolutePath(c.path, c.base, c.style), c.want)
        << "'" << c.path << "' against '" << c.base << "'";
  }
}

#ifdef _WIN32
// What the system itself makes of `path` in this process.
std::string SystemFullPath(const std::string& path) {
  const std::wstring w = platform::win32::Widen(path);
  wchar_t buf[4096];
  const DWORD n = GetFullPathNameW(w.c_str(), 4096, buf, nullptr);
  // The call returns 0 on failure and the size it needs when the buffer is too small, so both
  // cases yield a text that matches no expected path. Cleaning the result puts both sides of the
  // comparison into one spelling.
  return n == 0 || n >= 4096 ? "(failed)" : platform::CleanPath(platform::win32::Narrow(buf));
}

// Against the working directory on C:, every spelling lands where the system
// puts it; "Z:pkg" on the other drive follows the directory the system keeps
// for Z: (as a console shell sets it), which the text alone cannot know.
TEST(PathMakeAbsolute, ResolvesAsWindowsDoesFromTheWorkingDirectory) {
  testutil::DriveDirs restore;
  testutil::TempDir tmp;
  const std::string cwd = platform::CleanPath(tmp / "work/dir");
  testutil::MakeDirs(cwd);
  // The table below spells out "C:\" for rooted paths, so the test stops here if the working
  // directory would be on another drive.
  ASSERT_EQ(cwd.rfind("C:\\", 0), 0u) << "the temporary directory is expected on C: " << cwd;
  testutil::ChangeDir(cwd);
  ASSERT_TRUE(SetEnvironmentVariableW(L"=Z:", L"Z:\\tmp\\kv"));
  // The cleaned path has no trailing separator, so cutting at the last backslash drops exactly
  // "dir"; the "..\pkg" row needs this.
  const std::string parent = cwd.substr(0, cwd.rfind('\\'));

  struct Case {
    std::string path;
    std::string want;
    // Wine's own resolution takes a path starting with "/" for a Unix one.
    bool systemAgrees = true;
  };
  const Case cases[] = {
      {"\\pkg", "C:\\pkg"},
      {"/pkg/sub", "C:\\pkg\\sub", false},
      {"Z:pkg", "Z:\\tmp\\kv\\pkg"},
      {"z:..\\pkg", "Z:\\tmp\\pkg"},
      {"C:pkg", cwd + "\\pkg"},
      {"c:pkg", cwd + "\\pkg"},
      {"pkg", cwd + "\\pkg"},
      {"..\\pkg", parent + "\\pkg"},
      {"pkg/a//b/", cwd + "\\pkg\\a\\b"},
      {"C:\\a\\..\\b", "C:\\b"},
      {"C:/a/b", "C:\\a\\b"},
      {"\\\\host\\share\\x", "\\\\host\\share\\x"},
      {"//host/share/x/../y", "\\\\host\\share\\y"},
      {"", cwd},
  };
  for (const Case& c : cases) {
    const std::string got = platform::MakeAbsolute(c.path, cwd);
    EXPECT_EQ(got, c.want) << "'" << c.path << "'";
    // The system call fails for an empty path, whereas MakeAbsolute gives the base, so that row is
    // checked against its expected text alone.
    if (!c.path.empty() && c.systemAgrees) {
      EXPECT_EQ(got, SystemFullPath(c.path)) << "'" << c.path << "'";
    }
  }
}

// A drive the system keeps no directory for (nor is it the drive of the
// working directory) resolves to its root.
TEST(PathMakeAbsolute, OtherDriveWithoutItsOwnDirectoryIsItsRoot) {
  // With no buffer, a result of 0 means the variable is not set. Together with the next check this
  // establishes the precondition: a directory kept for Q: would change the expected results.
  ASSERT_EQ(GetEnvironmentVariableW(L"=Q:", nullptr, 0), 0u);
  ASSERT_NE(testutil::CurrentDir().rfind("Q:", 0), 0u);
  EXPECT_EQ(platform::MakeAbsolute("Q:pkg", "C:\\w"), "Q:\\pkg");
  EXPECT_EQ(platform::MakeAbsolute("Q:", "C:\\w"), "Q:\\");
  EXPECT_EQ(platform::MakeAbsolute("\\pkg", "\\\\host\\share\\w"), "\\\\host\\share\\pkg");
}
#else
TEST(PathMakeAbsolute, JoinsRelativePathsToTheBase) {
  struct Case {
    std::string path;
    std::string want;
  };
  // Backslashes and drive letters have no special meaning here, so "D:pkg" is a name below the
  // base. For "../../../.." two steps climb from "/w/x" to "/" and the other two stay there.
  const Case cases[] = {
      {"pkg", "/w/x/pkg"},     {"../pkg", "/w/pkg"}, {"./pkg//src/", "/w/x/pkg/src"},
      {"/a/../b", "/b"},       {"", "/w/x"},         {"\\pkg", "/w/x/\\pkg"},
      {"D:pkg", "/w/x/D:pkg"}, {"../../../..", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MakeAbsolute(c.path, "/w/x"), c.want) << "'" << c.path << "'";
  }
}
#endif

// The Windows service (the user's temporary directory) is tested in
// tests/windows/.
#ifndef _WIN32
TEST(PathRelativeForDisplay, BelowTheBaseWithForwardSlashes) {
  struct Case {
    std::string path, base, want;
  };
#ifdef _WIN32
  const Case cases[] = {
      {"C:\\pkg\\src\\forms\\a.json", "C:\\pkg", "src/forms/a.json"},
      {"C:\\pkg\\meta.json", "C:\\pkg", "meta.json"},
      {"C:\\pkgs\\x", "C:\\pkg", "C:/pkgs/x"},  // a sibling sharing the prefix
      {"C:\\src\\a", "C:\\", "src/a"},
  };
#else
  // The base must match up to a separator, otherwise the path comes back unchanged, as "/w/pkgs/x"
  // does for "/w/pkg". The base itself also comes back whole rather than as an empty text. The
  // base "/" already ends in its separator, so "/src/a" loses just that one character.
  const Case cases[] = {
      {"/w/pkg/src/forms/a.json", "/w/pkg", "src/forms/a.json"},
      {"/w/pkg/meta.json", "/w/pkg", "meta.json"},
      {"/w/pkgs/x", "/w/pkg", "/w/pkgs/x"},  // a sibling sharing the prefix
      {"/w/pkg", "/w/pkg", "/w/pkg"},
      {"/src/a", "/", "src/a"},
  };
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(platform::RelativeForDisplay(c.path, c.base), c.want) << c.path;
  }
}

TEST(PathsService, UserDirectoryIsPrivateAndPersistent) {
  testutil::TempDir home;
  const std::string cache = home / "cache";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  auto [dir, err] = platform::Paths::Default().UserTempDirectory();
  // Unset before the assertion, because a failing ASSERT leaves the test at once and the variable
  // would stay set for later tests.
  unsetenv("XDG_CACHE_HOME");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(dir, cache + "/kv-workspace");
  struct stat st {};
  // lstat does not follow links, so a link to a directory would fail the S_ISDIR check below.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the permission bits alone: full access for the owner and none for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in its place is refused.
  testutil::TempDir other;
  const std::string cache2 = other / "cache";
  testutil::MakeDirs(cache2);
  // The link leads to a directory that exists, so following it would find nothing amiss; an error
  // is expected because the entry itself is a link.
  ASSERT_EQ(symlink(other.path().c_str(), (cache2 + "/kv-workspace").c_str()), 0);
  setenv("XDG_CACHE_HOME", cache2.c_str(), 1);
  auto planted = platform::Paths::Default().UserTempDirectory();
  unsetenv("XDG_CACHE_HOME");
  EXPECT_TRUE(planted.err);
}
#endif

TEST(PathsService, WorkingAndExecutableDirectories) {
  auto [cwd, err] = platform::Paths::Default().WorkingDirectory();
  ASSERT_FALSE(err);
  EXPECT_TRUE(platform::IsAbsolutePath(cwd));
  auto exe = platform::Paths::Default().ExecutableDirectory();
  ASSERT_FALSE(exe.err);
#ifdef _WIN32
  // The directory is verified by finding the test program in it, so renaming that program means
  // changing the name here and in the other branch.
  EXPECT_TRUE(testutil::Exists(exe.value + "\\kv_unit_tests.exe")) << exe.value;
#else
  EXPECT_TRUE(testutil::Exists(exe.value + "/kv_unit_tests"));
#endif
}

}  // namespace
