/*
 * Checks the platform's default directory lister against real files in a temporary directory. A
 * test opens a directory, hands the handle to Read together with a sink, and the sink gathers each
 * name with its status for the assertions that follow. Opening a child goes through its parent's
 * handle, while Stat takes a full path. The failure cases check both the error text and whether
 * the error counts as "does not exist", and the last test deletes files from inside the sink while
 * Read is still running.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>

#include "platform/directory_lister.h"
#include "platform/not_exist.h"
#include "test_util.h"
#ifdef _WIN32
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"
#endif

namespace {

using platform::DirectoryLister;
using platform::EntryKind;
using platform::EntryStatus;

struct Collect : platform::EntrySink {
  std::map<std::string, EntryStatus> entries;
  void Add(std::string_view name, const EntryStatus& status) override {
    // The name is copied into a string the map owns. emplace keeps the first status should a name
    // come twice, so the map's size counts distinct names.
    entries.emplace(std::string(name), status);
  }
};

#ifdef _WIN32
// Windows keeps times in steps of 100 ns.
constexpr std::int64_t kFileTimeNs = 1'500'000'000'123'456'700;
#else
// The final 89 ns do not fit in steps of 100 ns, so an exact match here shows that no precision
// was dropped.
constexpr std::int64_t kFileTimeNs = 1'500'000'000'123'456'789;
#endif

// f (5 bytes, read-only, a known time), d/inner, l -> d, .h, and on POSIX the
// fifo p.
struct Fixture {
  testutil::TempDir tmp;
  std::string root = tmp / "r";
  bool link = false;
  // The order matters: f gets its content before it turns read-only, and its times come after the
  // write, which would otherwise move them. The link's target is relative, so "d" is looked up
  // beside the link, in root.
  Fixture() {
    testutil::MakeDirs(root + "/d");
    testutil::WriteFile(root + "/d/inner", "i");
    testutil::WriteFile(root + "/f", "fives");
    testutil::SetMode(root + "/f", 0440);
    // Splits the time into 1'500'000'000 seconds and the nanoseconds left over, 123'456'789 on
    // POSIX.
    testutil::SetTimes(root + "/f", kFileTimeNs / 1'000'000'000, kFileTimeNs % 1'000'000'000);
    link = testutil::MakeSymlink("d", root + "/l", /*isDir=*/true);
    testutil::WriteFile(root + "/.h", "");
    testutil::MakeHidden(root + "/.h");
#ifndef _WIN32
    EXPECT_TRUE(link);
    EXPECT_EQ(mkfifo((root + "/p").c_str(), 0600), 0);
#endif
  }
};

TEST(WatcherListing, ReadsEveryEntryWithItsStatusAndFollowsNoLink) {
  Fixture fx;
  DirectoryLister& lister = DirectoryLister::Default();
  platform::OpenResult open = lister.Open(nullptr, fx.root, fx.root);
  ASSERT_TRUE(open.dir) << open.err.Text();
  Collect got;
  ASSERT_FALSE(lister.Read(*open.dir, fx.root, got));

#ifdef _WIN32
  ASSERT_EQ(got.entries.size(), fx.link ? 4u : 3u);
#else
  // d, f, l, .h and p. inner is missing from the count because Read lists one level only, and "."
  // and ".." are not handed over.
  ASSERT_EQ(got.entries.size(), 5u);
#endif
  const EntryStatus& f = got.entries.at("f");
  EXPECT_EQ(f.kind, EntryKind::kFile);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.mtimeNs, kFileTimeNs);
#ifdef _WIN32
  // A new file carries the archive attribute, which is no mode.
  EXPECT_EQ(f.mode, static_cast<std::uint32_t>(FILE_ATTRIBUTE_READONLY)) << std::hex << f.mode;
  EXPECT_EQ(got.entries.at("d").mode, static_cast<std::uint32_t>(FILE_ATTRIBUTE_DIRECTORY));
#else
  // The mode holds the file type bits as well as the permissions.
  EXPECT_EQ(f.mode, S_IFREG | 0440u);
  EXPECT_EQ(got.entries.at("p").kind, EntryKind::kOther);
#endif
  EXPECT_FALSE(f.hidden);
  EXPECT_EQ(got.entries.at("d").kind, EntryKind::kDir);
  EXPECT_TRUE(got.entries.at(".h").hidden);
  // Skipping leaves the test here, so the checks that need no link come before it.
  if (!fx.link) GTEST_SKIP() << "this system makes no symbolic links here";
  EXPECT_EQ(got.entries.at("l").kind, EntryKind::kSymlink);
#ifndef _WIN32
  // A link's size is the length of its target text, and "d" is one byte.
  EXPECT_EQ(got.entries.at("l").size, 1u) << "the link, not its target";
#endif

  const platform::StatResult link = lister.Stat(fx.root + "/l");
  EXPECT_FALSE(link.err);
  EXPECT_EQ(link.status.kind, EntryKind::kSymlink);
}

TEST(WatcherListing, OpensADirectoryThroughItsParentButNothingElse) {
  Fixture fx;
  DirectoryLister& lister = DirectoryLister::Default();
  platform::OpenResult parent = lister.Open(nullptr, fx.root, fx.root);
  ASSERT_TRUE(parent.dir) << parent.err.Text();
  struct Case {
    const char* name;
    std::string reason;  // empty: it opens
  };
  const Case cases[] = {
      {"d", ""},
      {"l", "not a directory"},  // O_NOFOLLOW with O_DIRECTORY
      {"f", "not a directory"},
#ifdef _WIN32
      {"missing", platform::win32::SystemMessage(ERROR_FILE_NOT_FOUND)},
#else
      {"missing", "no such file or directory"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as a std::string, since == on two char pointers would compare addresses.
    if (std::string(c.name) == "l" && !fx.link) continue;
    const std::string path = fx.root + "/" + c.name;
    platform::OpenResult sub = lister.Open(parent.dir.get(), c.name, path);
    if (c.reason.empty()) {
      ASSERT_TRUE(sub.dir) << sub.err.Text();
      Collect got;
      EXPECT_FALSE(lister.Read(*sub.dir, path, got));
      EXPECT_EQ(got.entries.count("inner"), 1u);
    } else {
      EXPECT_FALSE(sub.dir);
      // This holds for l and f too, although both exist: an entry that is no directory counts as
      // not there to be opened as one. Only the text tells the cases apart, as in "open <root>/f:
      // not a directory".
      EXPECT_TRUE(sub.err.Is(platform::ErrNotExist()));
      EXPECT_EQ(sub.err.Text(), "open " + path + ": " + c.reason);
    }
  }
}

TEST(WatcherListing, StatFailureSaysWhetherTheEntryIsGone) {
  Fixture fx;
  // The first path lacks its last component; the second runs through f, a regular file. The system
  // reports them differently, yet both must count as gone.
  for (const std::string& path : {fx.root + "/missing", fx.root + "/f/x"}) {
    const platform::StatResult st = DirectoryLister::Default().Stat(path);
    EXPECT_TRUE(st.err.Is(platform::ErrNotExist())) << path;
#ifdef _WIN32
    EXPECT_EQ(st.err.Text(),
              "lstat " + path + ": " +
                  platform::win32::SystemMessage(path.ends_with("/x") ? ERROR_PATH_NOT_FOUND
                                                                      : ERROR_FILE_NOT_FOUND));
#else
    EXPECT_EQ(st.err.Text(),
              "lstat " + path + ": " +
                  (path.ends_with("/x") ? "not a directory" : "no such file or directory"));
#endif
  }
}

// Removes every other entry when the first one arrives; their status is
// queried after that.
struct RemoveTheRest : platform::EntrySink {
  std::string dir;
  std::map<std::string, EntryStatus> entries;
  void Add(std::string_view name, const EntryStatus& status) override {
    // True for the first entry only, because the emplace below comes after the check. That entry's
    // own file is spared.
    if (entries.empty()) {
      for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename() != name) std::filesystem::remove(e.path());
      }
    }
    entries.emplace(std::string(name), status);
  }
};

TEST(WatcherListing, EntryRemovedWhileListedIsLeftOutWithoutError) {
  testutil::TempDir tmp;
  for (int i = 0; i < 50; ++i) testutil::WriteFile(tmp / ("f" + std::to_string(i)), "x");
  DirectoryLister& lister = DirectoryLister::Default();
  platform::OpenResult open = lister.Open(nullptr, tmp.path(), tmp.path());
  ASSERT_TRUE(open.dir);
  RemoveTheRest sink;
  sink.dir = tmp.path();
  EXPECT_FALSE(lister.Read(*open.dir, tmp.path(), sink));
#ifdef _WIN32
  // Entries come with their status in the listing itself; none is queried
  // later, so what was listed before the removal may still be handed over.
  EXPECT_GE(sink.entries.size(), 1u);
#else
  // Of the 50 files 49 are removed during the first Add. Names already read by then fail their
  // status query and must be dropped silently, which leaves the first entry alone.
  EXPECT_EQ(sink.entries.size(), 1u);
#endif
}

}  // namespace
