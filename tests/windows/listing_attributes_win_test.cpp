// How the Windows lister reads attributes and reparse tags: which reparse
// points are links (listed, never followed) and which are the directory
// itself (a synced folder's cloud placeholder), and which attributes count as
// a mode. Cloud placeholders cannot be made without a sync provider, so the
// decision is checked as a table; a real junction shows the lister applies it.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/win32/wide.h"
#include "test_util.h"
#include "win_util.h"

namespace {

using platform::EntryKind;
using platform::WindowsEntryKind;
using platform::WindowsWatchedMode;

// Tags the SDK may not name; values as Windows defines them.
constexpr DWORD kTagCloud = 0x9000001A;      // IO_REPARSE_TAG_CLOUD
constexpr DWORD kTagCloud3 = 0x9000301A;     // IO_REPARSE_TAG_CLOUD_3 (OneDrive)
constexpr DWORD kTagCloudF = 0x9000F01A;     // IO_REPARSE_TAG_CLOUD_F
constexpr DWORD kTagDedup = 0x80000013;      // IO_REPARSE_TAG_DEDUP
constexpr DWORD kTagAppExec = 0x8000001B;    // IO_REPARSE_TAG_APPEXECLINK
constexpr DWORD kTagWci = 0x80000018;        // IO_REPARSE_TAG_WCI (containers)
constexpr DWORD kTagLxSymlink = 0xA000001D;  // IO_REPARSE_TAG_LX_SYMLINK (WSL)

const char* KindName(EntryKind k) {
  switch (k) {
    case EntryKind::kFile:
      return "file";
    case EntryKind::kDir:
      return "dir";
    case EntryKind::kSymlink:
      return "link";
    case EntryKind::kOther:
      return "other";
  }
  return "?";
}

TEST(WinListingKind, OnlyNameSurrogatesAreLinks) {
  constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr DWORD kPinned = 0x00080000;    // FILE_ATTRIBUTE_PINNED
  constexpr DWORD kUnpinned = 0x00100000;  // FILE_ATTRIBUTE_UNPINNED
  constexpr DWORD kRecall = 0x00400000;    // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
  struct Case {
    const char* name;
    DWORD attrs;
    DWORD tag;
    EntryKind want;
  };
  const Case cases[] = {
      {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, EntryKind::kFile},
      {"plain dir", kDir, 0, EntryKind::kDir},
      // A tag left in dwReserved0 without the attribute means nothing.
      {"dir, stray tag", kDir, IO_REPARSE_TAG_SYMLINK, EntryKind::kDir},
      {"device", FILE_ATTRIBUTE_DEVICE, 0, EntryKind::kOther},
      {"dir symlink", kDir | kReparse, IO_REPARSE_TAG_SYMLINK, EntryKind::kSymlink},
      {"file symlink", kReparse, IO_REPARSE_TAG_SYMLINK, EntryKind::kSymlink},
      {"junction", kDir | kReparse, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::kSymlink},
      {"WSL symlink", kReparse, kTagLxSymlink, EntryKind::kSymlink},
      {"cloud dir", kDir | kReparse, kTagCloud, EntryKind::kDir},
      {"OneDrive dir", kDir | kReparse | kPinned, kTagCloud3, EntryKind::kDir},
      {"cloud dir, online only", kDir | kReparse | kUnpinned | kRecall, kTagCloudF,
       EntryKind::kDir},
      {"cloud file", kReparse | FILE_ATTRIBUTE_OFFLINE, kTagCloud3, EntryKind::kFile},
      {"dedup file", kReparse | FILE_ATTRIBUTE_ARCHIVE, kTagDedup, EntryKind::kFile},
      {"app execution alias", kReparse, kTagAppExec, EntryKind::kFile},
      {"container dir", kDir | kReparse, kTagWci, EntryKind::kDir},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(KindName(WindowsEntryKind(c.attrs, c.tag)), KindName(c.want)) << c.name;
  }
}

TEST(WinListingKind, ModeKeepsReadOnlyDirectoryAndReparseOnly) {
  constexpr DWORD kKept =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  for (DWORD bit = 1; bit != 0; bit <<= 1) {
    EXPECT_EQ(WindowsWatchedMode(bit), (bit & kKept) != 0 ? bit : 0u) << std::hex << bit;
  }
  EXPECT_EQ(WindowsWatchedMode(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

class Collect final : public platform::EntrySink {
 public:
  void Add(std::string_view name, const platform::EntryStatus& status) override {
    kinds[std::string(name)] = status.kind;
  }
  std::map<std::string, EntryKind> kinds;
};

// A junction made as mklink /J makes one is listed as a link, and is neither
// opened nor followed.
TEST(WinListingKind, JunctionIsListedAsALinkAndNotOpened) {
  testutil::TempDir tmp;
  const std::string target = tmp / "target";
  const std::string dir = tmp / "dir";
  const std::string junction = tmp / "dir/junction";
  testutil::MakeDirs(target);
  testutil::WriteFile(tmp / "target/inside", "x");
  testutil::MakeDirs(junction);
  if (const DWORD err = wintest::MakeJunction(target, junction)) {
    GTEST_SKIP() << "the system makes no junction here: error " << err;
  }
  platform::Env& lister = platform::Env::Default();

  const platform::StatResult st = lister.Stat(junction);
  ASSERT_FALSE(st.err) << st.err.Text();
  EXPECT_STREQ(KindName(st.status.kind), "link");

  const platform::OpenResult opened = lister.OpenDirectory(nullptr, "", junction);
  EXPECT_EQ(opened.dir, nullptr) << "a junction is never listed through";
  EXPECT_TRUE(opened.err.Is(platform::ErrNotExist()));

  platform::OpenResult parent = lister.OpenDirectory(nullptr, "", dir);
  ASSERT_NE(parent.dir, nullptr) << parent.err.Text();
  Collect entries;
  ASSERT_FALSE(lister.ReadDirectory(*parent.dir, dir, entries));
  ASSERT_EQ(entries.kinds.size(), 1u);
  EXPECT_STREQ(KindName(entries.kinds["junction"]), "link");
}

}  // namespace
