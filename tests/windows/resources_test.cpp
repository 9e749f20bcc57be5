// The resources linked into kv-workspace.exe (and into a GUI-subsystem test
// program from the same script), read back the way Windows reads them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "test_util.h"

namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// Root of the source tree, set by the build. SourceFile reads the expected manifest and images
// below it.
const std::string kSource = KV_SOURCE_DIR;

// A module loaded as data: its resources can be read, its code never runs.
class DataModule {
 public:
  // A failed load does not throw: it leaves h_ null, and GetLastError tells why as long as it is
  // read at once.
  explicit DataModule(const std::string& path)
      : h_(LoadLibraryExW(Widen(path).c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~DataModule() {
    if (h_ != nullptr) FreeLibrary(h_);
  }
  // Borrowed: the handle is valid only while this object lives.
  HMODULE get() const { return h_; }

  // The bytes of one resource; empty when there is none.
  std::string Bytes(LPCWSTR type, int id) const {
    // FindResourceW takes the id before the type, the reverse of this method's parameters.
    HRSRC r = FindResourceW(h_, MAKEINTRESOURCEW(id), type);
    if (r == nullptr) return {};
    HGLOBAL g = LoadResource(h_, r);
    // LockResource only yields a pointer into the mapped module. There is nothing to unlock, but
    // the pointer dies with the module, so the bytes are copied out.
    const void* p = g != nullptr ? LockResource(g) : nullptr;
    // The length is passed explicitly because icons and version data contain zero bytes.
    return p != nullptr ? std::string(static_cast<const char*>(p), SizeofResource(h_, r))
                        : std::string();
  }

 private:
  // Owned, and freed once by the destructor, so a DataModule must not be copied.
  HMODULE h_;
};

// The three callbacks get the set to fill through the LONG_PTR argument. Returning TRUE keeps the
// enumeration going; FALSE would end it after the first item.
BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR out) {
  reinterpret_cast<std::set<int>*>(out)->insert(lang);
  return TRUE;
}
BOOL CALLBACK AddName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  // An integer id travels in the low word of the pointer. For a resource named by text the pointer
  // is a real address, whose low word would be a meaningless id.
  if (IS_INTRESOURCE(name)) reinterpret_cast<std::set<int>*>(out)->insert(LOWORD(name));
  return TRUE;
}
BOOL CALLBACK AddType(HMODULE, LPWSTR type, LONG_PTR out) {
  if (IS_INTRESOURCE(type)) reinterpret_cast<std::set<int>*>(out)->insert(LOWORD(type));
  return TRUE;
}

// Every resource as "type/id" with its languages.
std::map<std::string, std::set<int>> Inventory(HMODULE m) {
  std::map<std::string, std::set<int>> out;
  // Windows lists resources level by level: types, then the ids of a type, then the languages of
  // one id. Each level is gathered whole before the next is asked for.
  std::set<int> types;
  EnumResourceTypesW(m, AddType, reinterpret_cast<LONG_PTR>(&types));
  for (int type : types) {
    std::set<int> names;
    EnumResourceNamesW(m, MAKEINTRESOURCEW(type), AddName, reinterpret_cast<LONG_PTR>(&names));
    for (int name : names) {
      // The reference points into the map, so AddLanguage fills the entry's set in place.
      std::set<int>& langs = out[std::to_string(type) + "/" + std::to_string(name)];
      EnumResourceLanguagesW(m, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(name), AddLanguage,
                             reinterpret_cast<LONG_PTR>(&langs));
    }
  }
  return out;
}

// The version resource's tree, walked by hand: every node as its path of
// keys, with its text value where it has one ("StringFileInfo/00000000/
// ProductName" -> "kv-workspace.exe").
void Walk(const char* p, std::size_t size, const std::string& prefix,
          std::map<std::string, std::string>* out) {
  std::size_t at = 0;
  // A node starts with three 16-bit words: its whole length, its value's length and its type. With
  // fewer than 6 bytes left there is no further node.
  while (at + 6 <= size) {
    std::uint16_t length, valueLength, type;
    std::memcpy(&length, p + at, 2);
    std::memcpy(&valueLength, p + at + 2, 2);
    std::memcpy(&type, p + at + 4, 2);
    // A zero length would leave the loop at the same node for ever, and one past the end would
    // lead outside the buffer.
    if (length == 0 || at + length > size) return;
    const wchar_t* key = reinterpret_cast<const wchar_t*>(p + at + 6);
    const std::string name = Narrow(key);
    // The key is UTF-16 with a terminating zero, and what follows it is aligned to 4 bytes. For
    // "VS_VERSION_INFO", 15 characters, that is 6 + 16 * 2 = 38, rounded up to 40.
    std::size_t off = 6 + (wcslen(key) + 1) * 2;
    off = (off + 3) & ~std::size_t{3};
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    std::size_t valueBytes = type == 1 ? valueLength * 2u : valueLength;
    // Binary and absent values are both entered with an empty text, so every node walked shows up
    // in the map.
    if (type == 1 && valueLength > 0) {
      (*out)[path] = Narrow(reinterpret_cast<const wchar_t*>(p + at + off));
    } else {
      (*out)[path];
    }
    off = (off + valueBytes + 3) & ~std::size_t{3};
    // Whatever remains of the node after its value is its children, walked the same way with this
    // node's path as prefix.
    if (off < length) Walk(p + at + off, length - off, path, out);
    // The stored length leaves out the padding before the next sibling: a node of 70 bytes is
    // stepped over by 72.
    at += (length + 3) & ~std::size_t{3};
  }
}

std::string SourceFile(const std::string& name) {
  // An unreadable file gives a visible text instead of an empty one, which could match an empty
  // resource.
  return testutil::ReadFile(kSource + "/resources/" + name).value_or("<missing>");
}

std::uint32_t BigEndian32(const std::string& s, std::size_t at) {
  // Each byte goes through unsigned char, as a plain char of 0x80 or more could be negative and
  // set the higher bits. The bytes 00 00 01 68 give 360. The caller makes sure that four bytes are
  // there.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<unsigned char>(s[at + 3]);
}

// The parameter is the path of an executable; each TEST_P below runs once for each path given to
// INSTANTIATE_TEST_SUITE_P.
class WinResources : public testing::TestWithParam<const char*> {};

TEST_P(WinResources, OnlyVersionManifestAndIconInUsEnglish) {
  DataModule m(GetParam());
  ASSERT_NE(m.get(), nullptr) << GetLastError();
  // Compared for equality, so an extra resource or a second language fails as well as a missing
  // one. 1033 is 0x409, US English.
  const std::map<std::string, std::set<int>> want = {
      {"16/1", {1033}},  // RT_VERSION
      {"24/1", {1033}},  // RT_MANIFEST
      {"3/3", {1033}},   // RT_ICON
      {"14/2", {1033}},  // RT_GROUP_ICON
  };
  EXPECT_EQ(Inventory(m.get()), want);
}

TEST_P(WinResources, VersionInfo) {
  const std::wstring file = Widen(GetParam());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, data.data()));
  // VerQueryValueW returns pointers into data, so data must outlive fixed and translation.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD holds two parts of the version, the higher one in the upper word: 1.0 here and
  // 0.413 below make 1.0.0.413.
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (0u << 16) | 413u);
  // The numeric product version stays zero; the product's version is given only as the text
  // ProductVersion, checked in the tree below.
  EXPECT_EQ(fixed->dwProductVersionMS, 0u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0u);
  EXPECT_EQ(fixed->dwFileType, 0u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);

  // The whole tree, so nothing beyond the three texts hides in it.
  DataModule m(GetParam());
  const std::string raw = m.Bytes(MAKEINTRESOURCEW(16), 1);
  ASSERT_FALSE(raw.empty());
  std::map<std::string, std::string> tree;
  Walk(raw.data(), raw.size(), "", &tree);
  const std::map<std::string, std::string> want = {
      {"VS_VERSION_INFO", ""},
      {"VS_VERSION_INFO/StringFileInfo", ""},
      {"VS_VERSION_INFO/StringFileInfo/00000000", ""},
      {"VS_VERSION_INFO/StringFileInfo/00000000/FileDescription", "kv-workspace.exe"},
      {"VS_VERSION_INFO/StringFileInfo/00000000/ProductName", "kv-workspace.exe"},
      {"VS_VERSION_INFO/StringFileInfo/00000000/ProductVersion", "1.0.0.413"},
      {"VS_VERSION_INFO/VarFileInfo", ""},
      {"VS_VERSION_INFO/VarFileInfo/Translation", ""},
  };
  EXPECT_EQ(tree, want);
  // One pair of 16-bit words, language and code page. Both are zero, which matches the string
  // table's key "00000000".
  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &len));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(*translation, 0u);
}

// The assembly, and the one setting: paths beyond MAX_PATH (which Windows
// then takes in their plain form where the machine allows long paths).
TEST_P(WinResources, ManifestNamesTheAssemblyAndDeclaresLongPaths) {
  DataModule m(GetParam());
  const std::string manifest = m.Bytes(MAKEINTRESOURCEW(24), 1);
  // Byte for byte, so a change of line ends or encoding on the way into the program fails too.
  EXPECT_EQ(manifest, SourceFile("kv-workspace.manifest"));
  EXPECT_NE(manifest.find(R"(<assemblyIdentity version="1.0.0.413" processorArchitecture="*" )"
                          R"(name="kv-workspace.exe" type="win32"/>)"),
            std::string::npos);
  // Each inside the one before.
  const char* nested[] = {
      R"(<application xmlns="urn:schemas-microsoft-com:asm.v3">)",
      "<windowsSettings>",
      R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">)"
      "true</longPathAware>",
      "</windowsSettings>",
      "</application>",
      "</assembly>",
  };
  // The search for each element starts after the end of the one before, which makes this a check
  // of order and not just of presence.
  std::size_t at = 0;
  for (const char* element : nested) {
    const std::size_t found = manifest.find(element, at);
    // Must stop the test: adding to npos would wrap round and restart the search near the
    // beginning.
    ASSERT_NE(found, std::string::npos) << element << " missing, or out of place";
    at = found + std::strlen(element);
  }
  // Searched in the whole text, so even an XML comment with one of these words fails.
  for (const char* absent : {"dpiAware", "dependency", "requestedExecutionLevel", "activeCodePage",
                             "trustInfo", "compatibility"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

TEST_P(WinResources, IconGroup2HoldsOnePng360AsIcon3) {
  DataModule m(GetParam());
  const std::string group = m.Bytes(MAKEINTRESOURCEW(14), 2);
  // A 6-byte header and one 14-byte entry. The check also keeps the reads below, up to byte 19, in
  // range.
  ASSERT_EQ(group.size(), 6u + 14u);
  // Reads a little-endian 16-bit word: the bytes 20 00 at offset 12 give 32.
  auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(group[at]) |
                                 (static_cast<unsigned char>(group[at + 1]) << 8));
  };
  EXPECT_EQ(word(0), 0u);  // reserved
  EXPECT_EQ(word(2), 1u);  // icons
  EXPECT_EQ(word(4), 1u);  // one entry
  // Width and height have one byte each, which cannot hold 360.
  EXPECT_EQ(group[6], 0) << "width 0: 256 or more";
  EXPECT_EQ(group[7], 0) << "height 0: 256 or more";
  EXPECT_EQ(group[8], 0) << "no palette";
  EXPECT_EQ(word(10), 1u);   // planes
  EXPECT_EQ(word(12), 32u);  // bits per pixel
  const std::string image = m.Bytes(MAKEINTRESOURCEW(3), 3);
  // The image's size is a 32-bit number at offset 14, read as two words with the lower one first.
  EXPECT_EQ(word(14) | (word(16) << 16), image.size());
  EXPECT_EQ(word(18), 3u);  // the RT_ICON id

  const std::string png = SourceFile("Icon.png");
  EXPECT_EQ(image, png);
  // The 8-byte signature and the whole IHDR chunk: 4 bytes length, 4 type, 13 data and 4 checksum.
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // IHDR's data starts at offset 16 with the width and then the height, both big-endian.
  EXPECT_EQ(BigEndian32(png, 16), 360u);
  EXPECT_EQ(BigEndian32(png, 20), 360u);
  EXPECT_EQ(png[24], 8) << "8 bits a channel";
  EXPECT_EQ(png[25], 6) << "RGBA";
  // Windows' own loader takes the PNG as an icon.
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(image.data())),
                                        static_cast<DWORD>(image.size()), TRUE, 0x00030000, 0, 0,
                                        LR_DEFAULTCOLOR);
  EXPECT_NE(icon, nullptr);
  if (icon != nullptr) DestroyIcon(icon);
}

INSTANTIATE_TEST_SUITE_P(Executables, WinResources, testing::Values(KV_WORKSPACE_EXE, KV_TEST_GUI),
                         [](const auto& info) {
                           // Follows the order of the Values above. Test names must be unique, so
                           // a third executable needs a name of its own here.
                           return std::string(info.index == 0 ? "KvWorkspace" : "GuiProgram");
                         });

TEST(WinResourceFiles, IcoWrapsTheSamePng) {
  const std::string png = SourceFile("Icon.png");
  const std::string ico = SourceFile("kv-workspace.ico");
  // An .ico file has a 6-byte header and a 16-byte entry before the image. The entry is 2 bytes
  // longer than in the resource, as it ends in a 32-bit file offset instead of a 16-bit id.
  ASSERT_EQ(ico.size(), 22 + png.size());
  // The length is needed because the text would otherwise end at its first zero byte.
  const std::string header("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14);
  EXPECT_EQ(ico.substr(0, 14), header);
  const std::uint32_t bytes = static_cast<unsigned char>(ico[14]) |
                              (static_cast<unsigned char>(ico[15]) << 8) |
                              (static_cast<unsigned char>(ico[16]) << 16);
  EXPECT_EQ(bytes, png.size());
  EXPECT_EQ(ico.substr(22), png);
}

TEST(WinResourceFiles, GuiProgramUsesTheGuiSubsystem) {
  const std::string exe = testutil::ReadFile(KV_TEST_GUI).value_or("");
  ASSERT_GT(exe.size(), 0x100u);
  // The DOS header keeps the offset of the PE signature at 0x3C.
  std::uint32_t pe = 0;
  std::memcpy(&pe, exe.data() + 0x3C, 4);
  ASSERT_EQ(exe.substr(pe, 4), std::string("PE\0\0", 4));
  // The subsystem lies 68 bytes into the optional header in both 32-bit and 64-bit programs, so
  // the test need not tell them apart.
  std::uint16_t subsystem = 0;
  // The optional header follows the 4-byte signature and the 20-byte file header.
  std::memcpy(&subsystem, exe.data() + pe + 24 + 68, 2);
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
