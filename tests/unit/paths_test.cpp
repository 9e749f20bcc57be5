#include "platform/paths.h"

#include <gtest/gtest.h>
#ifndef _WIN32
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
  EXPECT_EQ(platform::JoinPath({"", ".kv-workspace"}, PathStyle::kPosix), ".kv-workspace");
  EXPECT_EQ(platform::JoinPath({"", ""}, PathStyle::kPosix), "");
  EXPECT_EQ(platform::JoinPath({"C:\\work\\pkg\\", ".kv-workspace"}, PathStyle::kWindows),
            "C:\\work\\pkg\\.kv-workspace");
  // The same directory written two ways gives the same key for the store.
  EXPECT_EQ(platform::AbsolutePath("pkg/../pkg/./.kv-workspace", "/w", PathStyle::kPosix),
            platform::AbsolutePath("/w//pkg/.kv-workspace/", "/", PathStyle::kPosix));
  EXPECT_EQ(platform::AbsolutePath("..\\p", "C:\\w\\x", PathStyle::kWindows), "C:\\w\\p");
  EXPECT_TRUE(platform::IsAbsolutePath("\\\\host\\share\\x", PathStyle::kWindows));
  EXPECT_FALSE(platform::IsAbsolutePath("C:x", PathStyle::kWindows));
}

// The Windows service (the user's temporary directory) is tested in
// tests/windows/.
#ifndef _WIN32
TEST(PathsService, UserDirectoryIsPrivateAndPersistent) {
  testutil::TempDir home;
  const std::string cache = home / "cache";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  auto [dir, err] = platform::Paths::Default().UserTempDirectory();
  unsetenv("XDG_CACHE_HOME");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(dir, cache + "/kv-workspace");
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in its place is refused.
  testutil::TempDir other;
  const std::string cache2 = other / "cache";
  testutil::MakeDirs(cache2);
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
  EXPECT_TRUE(testutil::Exists(exe.value + "\\kv_unit_tests.exe")) << exe.value;
#else
  EXPECT_TRUE(testutil::Exists(exe.value + "/kv_unit_tests"));
#endif
}

}  // namespace
