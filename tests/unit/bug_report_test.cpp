/*
 * Runs the bug report use case against real temporary directories and compares the text it writes
 * with text built here. The fixture stores settings and a password, builds a provider from them,
 * and hands it to the use case together with an environment whose clock and executable directory
 * are fixed. Fault tests put a wrapper around that environment, which fails one chosen call and
 * forwards the rest. Expected tree lines take their sizes from the file system, so they have to
 * describe the package as the walk sees it. The last test calls the tree walk directly, without a
 * report around it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "build_settings.h"
#include "config/settings_file.h"
#include "config/stored_password.h"
#include "config/sync_config_provider.h"
#include "test_doubles.h"
#include "test_util.h"
#include "usecase/bugreport/bug_report_usecase.h"
#include "usecase/bugreport/packet_tree.h"

namespace {

using config::SyncConfigProvider;
using config::SyncConfiguration;
using testutil::TempDir;
using usecase::bugreport::BugReportUseCase;
using usecase::bugreport::PacketTreeLines;

// The report file is named after the clock's Unix seconds, so this number and the one in
// kReportName have to change together.
constexpr std::int64_t kNow = 1765850000;
constexpr char kReportName[] = "report_1765850000.log";
constexpr char kExeDir[] = "/opt/kv/bin";

// Values that can only come from the provider, so finding one in a report
// means it leaked.
constexpr char kDsn[] = "sentinel-a.quokka.test:26379,sentinel-b.quokka.test:26380";
constexpr char kMaster[] = "master-Wombat-77";
constexpr char kPassword[] = "pw-Zebra-9931";

#if defined(__x86_64__)
// The architecture name the report is expected to print. On a processor that neither branch names,
// kArch is undefined and the tests do not compile.
constexpr char kArch[] = "amd64";
#elif defined(__aarch64__)
constexpr char kArch[] = "arm64";
#endif

using testutil::MemoryCredentials;

// The user's directory at a test directory, a fixed executable directory and
// a clock that shows `now` (Unix seconds).
class TestPaths : public testutil::UserDirPaths {
 public:
  using UserDirPaths::UserDirPaths;
  // The flag is read at each call, so a test can switch the failure on or off between reports made
  // with the same paths_.
  common::Result<std::string> ExecutableDirectory() override {
    if (failExe) return {{}, common::Error::New("no executable path")};
    return {kExeDir, {}};
  }
  std::chrono::system_clock::time_point Now() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(now.load()));
  }
  bool failExe = false;
  // Can be moved while a use case already exists: Exec takes the time anew for each report, which
  // ReportsOfOneSecondShareAFile relies on.
  std::atomic<std::int64_t> now{kNow};
};

// Uses lstat, so a symbolic link is measured itself: a link to "src" gives 3, the length of its
// target text. If the call fails, the test is marked failed and the zeroed struct gives 0, so the
// caller carries on.
std::uint64_t LstatSize(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_size);
}

// The tree line for `path` with the size the system reports for the entry itself.
std::string TreeLine(const std::string& path) {
  // A directory's size depends on the file system, so the expected line asks the system instead of
  // fixing a number.
  return path + ": " + std::to_string(LstatSize(path));
}

// Puts line feeds between lines and none after the last, as the report ends: {"a", "b"} gives
// "a\nb", and an empty list gives "".
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

// The reports in `dir`, sorted (not the .gitignore beside them).
std::vector<std::string> ReportFiles(const std::string& dir) {
  std::vector<std::string> files = testutil::ListFiles(dir);
  // Compares the last path component alone. Without a separator find_last_of gives npos, and npos
  // + 1 wraps to 0, so the whole string is the name. rfind with position 0 matches at the start
  // only, so "old_report_1" would be dropped.
  std::erase_if(files, [](const std::string& f) {
    return f.substr(f.find_last_of("/\\") + 1).rfind("report_", 0) != 0;
  });
  // Gives a fixed order for comparing whole vectors; names with equally many digits sort by time.
  std::sort(files.begin(), files.end());
  return files;
}

// Changes the process's directory for one test.
class ScopedCurrentDir {
 public:
  // The old directory is saved in the initializer list, which runs before the body changes it.
  explicit ScopedCurrentDir(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Runs on an early return from a failed ASSERT as well. A guard local to a test is destroyed
  // before the fixture's members, so the process has left root_ by the time root_ is destroyed.
  ~ScopedCurrentDir() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// Gives each test its own working directory and package directory side by side under root_, so the
// settings file written to work() stays out of the tree of pkg() unless a test configures work()
// as the package.
class BugReportTest : public ::testing::Test {
 protected:
  BugReportTest() : paths_(userDir_.path()), creds_(paths_) {
    testutil::MakeDirs(work());
    testutil::MakeDirs(pkg());
  }

  std::string work() const { return root_ / "work"; }
  std::string pkg() const { return root_ / "pkg"; }

  // A provider that loads these settings from the working directory's copy,
  // the password from the credential store, as the tool does.
  SyncConfigProvider& Configure(const std::string& path, const std::string& envName = "dev-stand") {
    const std::string dir = work() + "/.kv-workspace";
    const std::string file = dir + "/kv-workspace.conf";
    testutil::MakeDirs(dir);
    testutil::WriteFile(file, config::EncodeSettingsFile({kDsn, kMaster, "", path, envName}));
    // The secret is filed under the settings file's path, and it carries the same address and
    // master name as the file beside the password.
    creds_.StoreSecret(file, config::EncodeStoredPassword({kDsn, kMaster, kPassword}));
    // Built after both the file and the secret are in place. A second call destroys the previous
    // provider, so a reference from an earlier Configure must not be used after it; the looping
    // tests make a new use case for each case for that reason.
    provider_ = std::make_unique<SyncConfigProvider>(SyncConfigProvider::Options{
        work(), "dsn-default", "pw-default", &creds_});
    return *provider_;
  }

  // `env` wraps paths_ when given.
  BugReportUseCase UseCase(SyncConfigProvider& provider, platform::Env* env = nullptr) {
    // An environment passed here should forward to paths_, or the report loses the fixed clock and
    // with it the name that ReportPath expects.
    return BugReportUseCase(provider, env != nullptr ? *env : paths_);
  }

  // Holds while the clock shows kNow, and for a package path without a trailing separator, since
  // one is added here.
  std::string ReportPath(const std::string& packagePath) const {
    return packagePath + "/.kv-workspace/" + kReportName;
  }

  // A package with everything the walk must get right; gives the tree lines
  // the report should show, in order.
  std::vector<std::string> BuildTree() {
    const std::string p = pkg();
    testutil::WriteFile(p + "/package.json", R"({"name":"@kv/demo"})");
    testutil::WriteFile(p + "/B.txt", "bb");
    testutil::WriteFile(p + "/a.txt", "a");
    testutil::WriteFile(p + "/.hidden", "h");
    // Directories named .git and node_modules must be missing from the tree together with their
    // contents. One node_modules lies at the top and one under src/lib, so a check limited to the
    // root's own entries would fail.
    testutil::MakeDirs(p + "/.git/objects");
    testutil::WriteFile(p + "/.git/HEAD", "ref: refs/heads/main\n");
    testutil::MakeDirs(p + "/node_modules/@kv/factory");
    testutil::WriteFile(p + "/node_modules/@kv/factory/index.js", "x");
    testutil::MakeDirs(p + "/src/lib/node_modules/dep");
    testutil::WriteFile(p + "/src/lib/node_modules/dep/a.js", "x");
    testutil::WriteFile(p + "/src/lib/m.js", "mmm");
    // Here .git is a regular file, and it is expected in the tree: the name is skipped for
    // directories only.
    testutil::WriteFile(p + "/src/.git", "gitdir: ../.git/modules/src\n");
    testutil::WriteFile(p + "/src/Z.js", "zz");
    // An empty file is still listed, with size 0.
    testutil::WriteFile(p + "/src/a.js", "");
    testutil::MakeDirs(p + "/src/Ж");
    testutil::WriteFile(p + "/src/Ж/inner.txt", "inner");
    // Sizes count bytes, not letters: this file holds one two-byte letter and shows 2, the next
    // holds two of them and shows 4.
    testutil::WriteFile(p + "/src/я.js", "я");
    testutil::WriteFile(p + "/src/ё.js", "ёё");
    EXPECT_EQ(symlink("src", (p + "/link").c_str()), 0);
    EXPECT_EQ(LstatSize(p + "/link"), 3u);  // the link itself, not its target

    // Byte order: "." < upper case < lower case < Cyrillic, and "я" (D1 8F)
    // before "ё" (D1 91) although the alphabet has it the other way round.
    return {
        TreeLine(p),
        TreeLine(p + "/.hidden"),
        TreeLine(p + "/B.txt"),
        TreeLine(p + "/a.txt"),
        TreeLine(p + "/link"),
        TreeLine(p + "/package.json"),
        TreeLine(p + "/src"),
        TreeLine(p + "/src/.git"),
        TreeLine(p + "/src/Z.js"),
        TreeLine(p + "/src/a.js"),
        TreeLine(p + "/src/lib"),
        TreeLine(p + "/src/lib/m.js"),
        TreeLine(p + "/src/Ж"),
        TreeLine(p + "/src/Ж/inner.txt"),
        TreeLine(p + "/src/я.js"),
        TreeLine(p + "/src/ё.js"),
    };
  }

  static state::AppState SampleState() {
    state::AppState s;
    s.SyncStatus = "Синхронизация запущена";
    s.ValidationStatus = "Ошибок нет";
    // Must not reach the report, whose version line is expected to carry build::buildVersion
    // instead.
    s.AppVersion = "ignored-app-version";
    s.Deps.FactoryVersion = "3.4.0";
    s.Deps.FactoryAvailableVersion = "3.5.1";
    s.Deps.StudioVersion = "2.0.7";
    s.Deps.PacketName = "@kv/demo";
    s.Deps.PacketVersion = "1.2.3";
    s.Deps.NodePath = "/usr/bin/node";
    s.Deps.NodeVersion = "v20.11.1";
    s.Deps.NpmPath = "/usr/bin/npm";
    s.Deps.NpmVersion = "10.2.4";
    s.Deps.NpmRegistryConnected = true;
    return s;
  }

  // One message spans two lines and the other is empty, which covers both shapes of the "Message:
  // " line. The report is expected to keep the entries in the order given.
  static std::vector<logs::UILog> SampleLogs() {
    return {
        {logs::UILogTypeError, "line one\nline two", "Ошибка синхронизации", "09.10 14:03:27"},
        {logs::UILogTypeInfo, "", "Запуск", "09.10 14:03:20"},
    };
  }

  TempDir root_;
  // Kept apart from root_, so nothing stored in the user's directory can turn up in a package
  // tree.
  TempDir userDir_;
  // Declaration order matters from here on: paths_ is built from userDir_, creds_ from paths_, and
  // provider_ is given a pointer to creds_, so it comes last and is destroyed first.
  TestPaths paths_;
  MemoryCredentials creds_;
  std::unique_ptr<SyncConfigProvider> provider_;
};

TEST_F(BugReportTest, WritesTheWholeReport) {
  // Measured before Exec and without a .kv-workspace line: the package is walked before the
  // report's own directory is created in it.
  const std::vector<std::string> tree = BuildTree();
  auto [path, err] = UseCase(Configure(pkg())).Exec(SampleState(), SampleLogs());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(path, ReportPath(pkg()));

  // The path and env-name lines come from the provider, the version line from the build, the
  // executable directory from paths_, and the package, tool and log lines from the sample state
  // and logs.
  const std::string want =
      "Статус синхронизации: Синхронизация запущена\n"
      "Статус валидации: Ошибок нет\n"
      "Конфигурация:\n"
      "path: " +
      pkg() +
      "\n"
      "env-name: dev-stand\n"
      "Пакет: @kv/demo\n"
      "Версия пакета: 1.2.3\n"
      "\n\n----------\n"
      "\nСистемное окружение:\n"
      "Kovral.Workspace version: " +
      std::string(build::buildVersion) +
      "\n"
      "Kovral.Factory version: 3.4.0\n"
      "Kovral.Factory available version: 3.5.1\n"
      "Kovral.Studio version: 2.0.7\n"
      "nodejs path: /usr/bin/node\n"
      "nodejs version: v20.11.1\n"
      "npm path: /usr/bin/npm\n"
      "npm version: 10.2.4\n"
      "npm registry available: true\n"
      "Executable dir: /opt/kv/bin\n"
      "OS: linux\n"
      "ARCH: " +
      std::string(kArch) +
      "\n"
      "\n\n----------\n"
      "\nLast logs:\n"
      "\nDate: 09.10 14:03:27\nType: error\nTitle: Ошибка синхронизации\n"
      "Message: line one\nline two\n"
      "\nDate: 09.10 14:03:20\nType: info\nTitle: Запуск\nMessage: \n"
      "\n\n----------\n"
      "\nPacket Tree:\n" +
      Join(tree);
  // Compared whole: no byte order mark in front, no line feed at the end.
  EXPECT_EQ(testutil::ReadFile(path), want);
}

TEST_F(BugReportTest, StateAndSystemLines) {
  struct Case {
    const char* name;
    bool registry;
    bool failExe;
    std::string want;
  };
  // Each wanted text starts with a line feed, so it matches only at the start of a line.
  const Case cases[] = {
      {"registry unreachable", false, false, "\nnpm registry available: false\n"},
      {"registry reachable", true, false, "\nnpm registry available: true\n"},
      // The line stays, with nothing after the blank.
      {"unknown executable directory", true, true, "\nExecutable dir: \nOS: "},
  };
  for (const Case& c : cases) {
    // paths_ is shared by the cases, so the flag is set for each one rather than only for the case
    // that needs it.
    paths_.failExe = c.failExe;
    state::AppState s = SampleState();
    s.Deps.NpmRegistryConnected = c.registry;
    auto [path, err] = UseCase(Configure(pkg())).Exec(s, SampleLogs());
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    // The clock stands still, so each case overwrites the same report and the text read back is
    // from this run. A missing file reads as "" and fails the search.
    EXPECT_NE(testutil::ReadFile(path).value_or("").find(c.want), std::string::npos) << c.name;
  }
}

TEST_F(BugReportTest, NoLogsLeaveAnEmptySection) {
  testutil::WriteFile(pkg() + "/a.txt", "a");
  auto [path, err] = UseCase(Configure(pkg())).Exec(SampleState(), {});
  ASSERT_FALSE(err) << err.Text();
  const std::string text = testutil::ReadFile(path).value_or("");
  // The first of the three line feeds ends the ARCH line; the other two open the separator. "Last
  // logs:" is followed in the same way, so an empty section adds nothing of its own.
  EXPECT_NE(text.find("ARCH: " + std::string(kArch) +
                      "\n\n\n----------\n\nLast logs:\n\n\n----------\n\nPacket Tree:\n" +
                      TreeLine(pkg()) + "\n" + TreeLine(pkg() + "/a.txt")),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Date:"), std::string::npos);
}

TEST_F(BugReportTest, NeverShowsTheSentinelSettings) {
  // The package is the working directory, so its settings file is in the tree.
  testutil::WriteFile(work() + "/package.json", "{}");
  SyncConfigProvider& provider = Configure(work(), "env-Platypus");
  const SyncConfiguration conf = provider.Get();
  ASSERT_EQ(conf.RedisPassword, kPassword);  // the secrets really are in play
  ASSERT_EQ(conf.RedisDsn, kDsn);
  ASSERT_EQ(conf.RedisMaster, kMaster);

  auto [path, err] = UseCase(provider).Exec(SampleState(), SampleLogs());
  ASSERT_FALSE(err) << err.Text();
  const std::string text = testutil::ReadFile(path).value_or("");
  EXPECT_NE(text.find("\nenv-name: env-Platypus\n"), std::string::npos);
  // The settings file may appear by name and size; what must stay out is its content.
  EXPECT_NE(text.find(TreeLine(work() + "/.kv-workspace/kv-workspace.conf")), std::string::npos);
  // The two host names are searched for separately as well, so an address that was split or
  // reformatted before printing would still be found.
  for (const std::string secret :
       {kPassword, kMaster, kDsn, "sentinel-a.quokka.test", "sentinel-b.quokka.test"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// The skipping rule holds for the package directory itself: the report is still written into it,
// but ends right after the tree heading, without a line feed.
TEST_F(BugReportTest, PackageNamedNodeModulesHasNoTree) {
  const std::string root = root_ / "node_modules";
  testutil::MakeDirs(root);
  testutil::WriteFile(root + "/package.json", "{}");
  auto [path, err] = UseCase(Configure(root)).Exec(SampleState(), SampleLogs());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(path, ReportPath(root));
  const std::string text = testutil::ReadFile(path).value_or("");
  const std::string tail = "\n\n\n----------\n\nPacket Tree:";
  // Stops the test before the subtraction below: with a shorter text the unsigned difference would
  // wrap and substr would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(BugReportTest, RelativeAndEmptyPathsFollowTheCurrentDirectory) {
  for (const char* dir : {"rel", "slash"}) {
    testutil::MakeDirs(root_ / dir);
    testutil::WriteFile(root_ / dir + "/a.txt", "a");
  }
  // Has to come before the table, whose LstatSize("rel") and LstatSize("slash") are resolved
  // against the current directory. Those sizes are also taken before any report adds a directory
  // there.
  ScopedCurrentDir cwd(root_.path());
  struct Case {
    std::string path;
    std::string wantFile;
    std::string wantTree;
  };
  const Case cases[] = {
      {"rel", "rel/.kv-workspace/report_1765850000.log",
       "\nPacket Tree:\nrel: " + std::to_string(LstatSize("rel")) + "\nrel/a.txt: 1"},
      // The configured text leads every path; a trailing separator is not doubled.
      {"slash/", "slash/.kv-workspace/report_1765850000.log",
       "\nPacket Tree:\nslash/: " + std::to_string(LstatSize("slash")) + "\nslash/a.txt: 1"},
      // No package directory: no tree, the report lands in the current directory.
      {"", ".kv-workspace/report_1765850000.log", "\nPacket Tree:"},
  };
  for (const Case& c : cases) {
    auto [path, err] = UseCase(Configure(c.path)).Exec(SampleState(), SampleLogs());
    ASSERT_FALSE(err) << c.path << ": " << err.Text();
    // The returned path stays relative, as configured; the file is then read through root_ to show
    // where it really landed.
    EXPECT_EQ(path, c.wantFile) << c.path;
    const std::string text = testutil::ReadFile(root_ / c.wantFile).value_or("");
    ASSERT_GE(text.size(), c.wantTree.size()) << c.path;
    EXPECT_EQ(text.substr(text.size() - c.wantTree.size()), c.wantTree) << c.path;
  }
}

// Fails to list one directory, the way a permission change or a removal
// during the walk would.
class FailingLister : public platform::EnvWrapper {
 public:
  // The step that fails: reading the status of a path, opening a directory, or listing one that
  // did open.
  enum class Fault { kStat, kOpen, kReadFails };
  FailingLister(Fault fault, std::string path, platform::Env& target)
      : EnvWrapper(target), fault_(fault), path_(std::move(path)) {}

  platform::StatResult Stat(const std::string& path) override {
    // Paths are compared as text, so the path given to the constructor has to be spelled as the
    // walk spells it.
    if (fault_ == Fault::kStat && path == path_) return {{}, common::Error::New("lstat: denied")};
    return EnvWrapper::Stat(path);
  }
  platform::OpenResult OpenDirectory(platform::Directory* parent, std::string_view name,
                                     const std::string& path) override {
    if (fault_ == Fault::kOpen && path == path_) {
      return {nullptr, common::Error::New("open: denied")};
    }
    return EnvWrapper::OpenDirectory(parent, name, path);
  }
  common::Error ReadDirectory(platform::Directory& dir, const std::string& path,
                              platform::EntrySink& sink) override {
    if (fault_ != Fault::kReadFails || path != path_) {
      return EnvWrapper::ReadDirectory(dir, path, sink);
    }
    // Hands over every entry and then fails, so a walk that kept a part of a
    // listing would show it.
    EnvWrapper::ReadDirectory(dir, path, sink);
    return common::Error::New("readdir: input/output error");
  }

 private:
  Fault fault_;
  std::string path_;
};

TEST_F(BugReportTest, WalkEndsQuietlyAtTheFirstFailure) {
  const std::vector<std::string> tree = BuildTree();
  const std::string lib = pkg() + "/src/lib";
  // Everything up to the directory that failed, nothing of it or after it.
  const auto upToLib = [&] {
    // The + 1 keeps the line of the failing directory itself. src/lib is the eleventh of the
    // sixteen lines, so eleven remain, and lib/m.js and all that follows are gone.
    return std::vector<std::string>(tree.begin(),
                                    std::find(tree.begin(), tree.end(), TreeLine(lib)) + 1);
  };
  struct Case {
    const char* name;
    FailingLister::Fault fault;
    std::string path;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"cannot open", FailingLister::Fault::kOpen, lib, upToLib()},
      {"listing cut short", FailingLister::Fault::kReadFails, lib, upToLib()},
      {"root unreadable", FailingLister::Fault::kStat, pkg(), {}},
  };
  for (const Case& c : cases) {
    FailingLister lister(c.fault, c.path, paths_);
    auto [path, err] = UseCase(Configure(pkg()), &lister).Exec(SampleState(), {});
    // A walk that fails does not fail the report: Exec succeeds with a shorter tree.
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    const std::string text = testutil::ReadFile(path).value_or("");
    // Without any lines the heading ends the file; the line feed after it belongs to the first
    // tree line.
    const std::string wantTail =
        c.want.empty() ? "\nPacket Tree:" : "\nPacket Tree:\n" + Join(c.want);
    ASSERT_GE(text.size(), wantTail.size()) << c.name;
    EXPECT_EQ(text.substr(text.size() - wantTail.size()), wantTail) << c.name;
    // The next case walks the same package, and this directory would add lines of its own between
    // .hidden and B.txt, ahead of the point where the walk stops.
    std::filesystem::remove_all(pkg() + "/.kv-workspace");
  }
}

// Fails directory creation or file writing on demand and forwards both calls otherwise. Both
// faults return the same stored error, so a test can check with Is that the use case kept the
// cause inside its own message.
class FailingFileSystem : public platform::EnvWrapper {
 public:
  explicit FailingFileSystem(platform::Env& target) : EnvWrapper(target) {}
  common::Error MakeDirs(const std::string& path, unsigned mode) override {
    if (failMakeDirs) return failure;
    return EnvWrapper::MakeDirs(path, mode);
  }
  common::Error WriteFileAtomic(const std::string& path, const std::string& bytes,
                                unsigned mode) override {
    if (failWrite) return failure;
    return EnvWrapper::WriteFileAtomic(path, bytes, mode);
  }
  bool failMakeDirs = false;
  bool failWrite = false;
  common::Error failure = common::Error::New("disk on fire");
};

TEST_F(BugReportTest, UnwritableReportGivesThePathAndTheReason) {
  struct Case {
    const char* name;
    bool failMakeDirs;
    bool failWrite;
    bool dirIsAFile;
  };
  const Case cases[] = {
      {"directory not created", true, false, false},
      {"file not written", false, true, false},
      {"a file holds the directory's name", false, false, true},
  };
  for (const Case& c : cases) {
    // A new package for each case, so nothing one case leaves behind can affect the next.
    TempDir package;
    // No fault is injected here: the real file system refuses, because a regular file stands where
    // the directory should go.
    if (c.dirIsAFile) testutil::WriteFile(package / ".kv-workspace", "not a directory");
    FailingFileSystem fs(paths_);
    fs.failMakeDirs = c.failMakeDirs;
    fs.failWrite = c.failWrite;
    auto [path, err] = UseCase(Configure(package.path()), &fs).Exec(SampleState(), SampleLogs());
    // The intended path is returned along with the error, so the caller can name the file that
    // could not be written.
    EXPECT_EQ(path, ReportPath(package.path())) << c.name;
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Text().rfind("cannot write the bug report: ", 0), 0u) << err.Text();
    // The third case fails with the system's own error, so there is no stored error to compare
    // with.
    if (c.failMakeDirs || c.failWrite) {
      EXPECT_TRUE(err.Is(fs.failure)) << c.name;
    }
    EXPECT_FALSE(testutil::Exists(path)) << c.name;
  }
}

// The report holds the package's paths and logs: only its owner may read
// it, and a settings directory the report creates is one git leaves alone.
TEST_F(BugReportTest, ReportIsPrivateAndItsNewDirectoryIgnoredByGit) {
  // Fixes the mask so that the mode seen below is the report's own doing. Under 022 a file
  // requested with 0666 would end up 0644 and fail, while a stricter mask such as 077 would turn
  // it into 0600 and hide the mistake.
  const mode_t oldMask = umask(022);
  auto [path, err] = UseCase(Configure(pkg())).Exec(SampleState(), SampleLogs());
  // Restored before the first ASSERT, which may leave the test early; the mask belongs to the
  // whole process.
  umask(oldMask);
  ASSERT_FALSE(err) << err.Text();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testutil::ReadFile(pkg() + "/.kv-workspace/.gitignore"), "*\n");
}

TEST_F(BugReportTest, ReportsOfOneSecondShareAFile) {
  // One use case serves all three reports, so this also shows that it can be run repeatedly and
  // takes the time at each Exec.
  BugReportUseCase uc(Configure(pkg()), paths_);
  state::AppState first = SampleState();
  first.SyncStatus = "first";
  state::AppState second = SampleState();
  second.SyncStatus = "second";

  ASSERT_FALSE(uc.Exec(first, {}).err);
  auto [path, err] = uc.Exec(second, {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ReportFiles(pkg() + "/.kv-workspace"), std::vector<std::string>{path});
  const std::string text = testutil::ReadFile(path).value_or("");
  // The text starts with the second state, so the file was replaced and not appended to.
  EXPECT_EQ(text.rfind("Статус синхронизации: second\n", 0), 0u) << text;
  // The earlier report is a part of the package now.
  EXPECT_NE(text.find("/.kv-workspace/report_1765850000.log: "), std::string::npos);

  // One second later the name changes, and the earlier report stays beside the new one.
  paths_.now = kNow + 1;
  auto next = uc.Exec(second, {});
  ASSERT_FALSE(next.err) << next.err.Text();
  EXPECT_EQ(next.value, pkg() + "/.kv-workspace/report_1765850001.log");
  EXPECT_EQ(ReportFiles(pkg() + "/.kv-workspace"), (std::vector<std::string>{path, next.value}));
}

TEST(BugReportTree, RootForms) {
  TempDir dir;
  // The skipped directories are given contents, so a walk that entered them by mistake would
  // return lines.
  testutil::MakeDirs(dir / "node_modules/pkg");
  testutil::MakeDirs(dir / ".git");
  testutil::WriteFile(dir / ".git/HEAD", "x");
  testutil::WriteFile(dir / "plain.txt", "12345");
  // The link's target is an absolute path, so its size varies with the temporary directory and the
  // expected line is measured.
  ASSERT_EQ(symlink((dir / "node_modules").c_str(), (dir / "linked").c_str()), 0);
  struct Case {
    const char* name;
    std::string root;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"node_modules root", dir / "node_modules", {}},
      {"node_modules root with a separator", dir / "node_modules/", {}},
      {".git root", dir / ".git", {}},
      {"missing root", dir / "missing", {}},
      {"empty root", "", {}},
      {"file root", dir / "plain.txt", {dir / "plain.txt: 5"}},
      // A link is shown, even to a skipped directory, and not entered.
      {"link root", dir / "linked", {TreeLine(dir / "linked")}},
  };
  for (const Case& c : cases) {
    // Problems with the root, such as a missing or empty path, show as an empty list, since the
    // function returns lines alone. A file as the root gives its single line, here with the 5
    // bytes of "12345".
    EXPECT_EQ(PacketTreeLines(platform::Env::Default(), c.root), c.want) << c.name;
  }
}

}  // namespace
