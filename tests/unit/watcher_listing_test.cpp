#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/directory_lister.h"
#include "test_util.h"

namespace {

using platform::DirectoryLister;
using platform::EntryKind;
using platform::EntryStatus;

struct Collect : platform::EntrySink {
  std::map<std::string, EntryStatus> entries;
  void Add(std::string_view name, const EntryStatus& status) override {
    entries.emplace(std::string(name), status);
  }
};

// f (5 bytes, 0640, a known time), d/inner, l -> d, .h, the fifo p.
struct Fixture {
  testutil::TempDir tmp;
  std::string root = tmp / "r";
  Fixture() {
    testutil::MakeDirs(root + "/d");
    testutil::WriteFile(root + "/d/inner", "i");
    testutil::WriteFile(root + "/f", "fives");
    EXPECT_EQ(chmod((root + "/f").c_str(), 0640), 0);
    const timespec times[2] = {{1'500'000'000, 123'456'789}, {1'500'000'000, 123'456'789}};
    EXPECT_EQ(utimensat(AT_FDCWD, (root + "/f").c_str(), times, 0), 0);
    EXPECT_EQ(symlink("d", (root + "/l").c_str()), 0);
    testutil::WriteFile(root + "/.h", "");
    EXPECT_EQ(mkfifo((root + "/p").c_str(), 0600), 0);
  }
};

TEST(WatcherListing, ReadsEveryEntryWithItsStatusAndFollowsNoLink) {
  Fixture fx;
  DirectoryLister& lister = DirectoryLister::Default();
  platform::OpenResult open = lister.Open(nullptr, fx.root, fx.root);
  ASSERT_TRUE(open.dir) << open.err.Text();
  Collect got;
  ASSERT_FALSE(lister.Read(*open.dir, fx.root, got));

  ASSERT_EQ(got.entries.size(), 5u);
  const EntryStatus& f = got.entries.at("f");
  EXPECT_EQ(f.kind, EntryKind::kFile);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.mtimeNs, 1'500'000'000'123'456'789);
  EXPECT_EQ(f.mode, S_IFREG | 0640u);
  EXPECT_FALSE(f.hidden);
  EXPECT_EQ(got.entries.at("d").kind, EntryKind::kDir);
  EXPECT_EQ(got.entries.at("l").kind, EntryKind::kSymlink);
  EXPECT_EQ(got.entries.at("l").size, 1u) << "the link, not its target";
  EXPECT_TRUE(got.entries.at(".h").hidden);
  EXPECT_EQ(got.entries.at("p").kind, EntryKind::kOther);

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
    const char* reason;  // empty: it opens
  };
  const Case cases[] = {
      {"d", ""},
      {"l", "not a directory"},  // O_NOFOLLOW with O_DIRECTORY
      {"f", "not a directory"},
      {"missing", "no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fx.root + "/" + c.name;
    platform::OpenResult sub = lister.Open(parent.dir.get(), c.name, path);
    if (*c.reason == '\0') {
      ASSERT_TRUE(sub.dir) << sub.err.Text();
      Collect got;
      EXPECT_FALSE(lister.Read(*sub.dir, path, got));
      EXPECT_EQ(got.entries.count("inner"), 1u);
    } else {
      EXPECT_FALSE(sub.dir);
      EXPECT_TRUE(sub.gone);
      EXPECT_EQ(sub.err.Text(), "open " + path + ": " + c.reason);
    }
  }
}

TEST(WatcherListing, StatFailureSaysWhetherTheEntryIsGone) {
  Fixture fx;
  for (const std::string& path : {fx.root + "/missing", fx.root + "/f/x"}) {
    const platform::StatResult st = DirectoryLister::Default().Stat(path);
    EXPECT_TRUE(st.gone) << path;
    EXPECT_EQ(st.err.Text(),
              "lstat " + path + ": " +
                  (path.ends_with("/x") ? "not a directory" : "no such file or directory"));
  }
}

// Removes every other entry when the first one arrives; their status is
// queried after that.
struct RemoveTheRest : platform::EntrySink {
  std::string dir;
  std::map<std::string, EntryStatus> entries;
  void Add(std::string_view name, const EntryStatus& status) override {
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
  EXPECT_EQ(sink.entries.size(), 1u);
}

}  // namespace
