// Opening a finding's file: which paths count as inside the package (real
// files, real links), which files the default application may be handed,
// what the editor is given, where many findings point (each file read once),
// and what reaches the report.
// The editor is a stand-in "code" on a search path of the test's own: a shell
// script recording its arguments (POSIX); the Windows forms, VS Code's
// code.cmd and junctions among them, are in tests/windows.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_locate.h"
#include "opened_by_finding.h"
#include "platform/vscode_launcher.h"
#include "scoped_env.h"
#include "test_util.h"
#include "usecase/findings/open_finding_usecase.h"

namespace {

using testutil::Seen;

using platform::VsCodeLauncher;
using usecase::findings::OpenFindingUseCase;
using usecase::sync::ValidationError;

// Long enough for a loaded machine to start a child; a test that waits this
// long has failed.
constexpr auto kDeadline = std::chrono::seconds(60);

ValidationError Finding(std::string resourcePath, std::string jsonPath = "") {
  ValidationError f;
  f.ResourceType = "form";
  f.ResourcePath = std::move(resourcePath);
  f.Path = std::move(jsonPath);
  f.Message = "обязательное поле";
  f.Level = "error";
  return f;
}

// A package beside what lies outside it: a file, and a sibling whose name
// begins with the package's.
struct Tree {
  Tree() {
    testutil::MakeDirs(tmp / "pkg/src");
    testutil::MakeDirs(tmp / "pkg2");
    testutil::WriteFile(tmp / "pkg/form.json", "{}");
    testutil::WriteFile(tmp / "pkg/src/page.json", "{}");
    testutil::WriteFile(tmp / "outside.json", "{}");
    testutil::WriteFile(tmp / "pkg2/form.json", "{}");
  }
  testutil::TempDir tmp;
  std::string pkg = tmp / "pkg";
};

// A search path without any "code": the default application opens files.
struct NoEditor {
  testutil::TempDir empty;
  testutil::ScopedEnv path{"PATH", empty.path()};
};

const std::string kOutside = "Файл вне пакета: ";
const std::string kMissing = "Файл не найден: ";

struct OpenCase {
  std::string resourcePath;
  std::string status;  // empty: opened
  std::string opened;  // below the temporary directory, when opened
};

// Opens each case's file of the tree's package, with no editor to start.
void CheckOpens(const Tree& t, const std::vector<OpenCase>& cases) {
  NoEditor noEditor;
  for (const OpenCase& c : cases) {
    Seen seen;
    {
      OpenFindingUseCase open(platform::Env::Default());
      EXPECT_EQ(open.Open(Finding(c.resourcePath, "$"), t.pkg, seen.Default(), seen.Report()),
                c.status)
          << c.resourcePath;
    }
    const std::vector<std::string> want =
        c.opened.empty() ? std::vector<std::string>{} : std::vector{t.tmp / c.opened};
    EXPECT_EQ(seen.Opened(), want) << c.resourcePath;
    EXPECT_TRUE(seen.Reports().empty()) << c.resourcePath;
  }
}

TEST(OpenFinding, FilesInsideThePackageOpenAndPathsLeavingItAreRefused) {
  Tree t;
  CheckOpens(t, {
                    {"form.json", "", "pkg/form.json"},
                    {"src/page.json", "", "pkg/src/page.json"},
                    {"./src//page.json", "", "pkg/src/page.json"},
                    {"src/../form.json", "", "pkg/form.json"},
                    {t.tmp / "pkg/form.json", "", "pkg/form.json"},
                    {"..", kOutside + "..", ""},
                    {"../outside.json", kOutside + "../outside.json", ""},
                    {"../nothing.json", kOutside + "../nothing.json", ""},
                    {"src/../../outside.json", kOutside + "src/../../outside.json", ""},
                    {"../pkg2/form.json", kOutside + "../pkg2/form.json", ""},
                    {t.tmp / "outside.json", kOutside + (t.tmp / "outside.json"), ""},
                    {t.tmp / "pkg2/form.json", kOutside + (t.tmp / "pkg2/form.json"), ""},
                    {"missing.json", kMissing + "missing.json", ""},
                    {"src/missing/page.json", kMissing + "src/missing/page.json", ""},
                    {"src", kMissing + "src", ""},
                    {".", kMissing + ".", ""},
                    {"", kMissing, ""},
                });
}

// Links are followed to where they lead: inside is inside, whatever the name
// inside the package says; the editor still gets the name as the package has it.
TEST(OpenFinding, LinksAreFollowedToWhereTheyLead) {
  Tree t;
  if (!testutil::MakeSymlink("form.json", t.tmp / "pkg/in-link.json") ||
      !testutil::MakeSymlink("src", t.tmp / "pkg/src-link", true) ||
      !testutil::MakeSymlink(t.tmp / "outside.json", t.tmp / "pkg/out-link.json") ||
      !testutil::MakeSymlink(t.tmp.path(), t.tmp / "pkg/dir-out", true) ||
      !testutil::MakeSymlink("nothing.json", t.tmp / "pkg/dangling.json")) {
    GTEST_SKIP() << "the system makes no symbolic links here (Windows' junctions: tests/windows)";
  }
  CheckOpens(t, {
                    {"in-link.json", "", "pkg/in-link.json"},
                    {"src-link/page.json", "", "pkg/src-link/page.json"},
                    {"out-link.json", kOutside + "out-link.json", ""},
                    {"dir-out/outside.json", kOutside + "dir-out/outside.json", ""},
                    {"dir-out/pkg/form.json", "", "pkg/dir-out/pkg/form.json"},
                    {"dangling.json", kMissing + "dangling.json", ""},
                });
}

// The Path setting may be relative: it is taken against the working
// directory the tool has (Env's), and the package may itself be a link.
TEST(OpenFinding, PackagePathIsTakenAgainstTheWorkingDirectory) {
  Tree t;
  NoEditor noEditor;
  struct InTmp : platform::EnvWrapper {
    InTmp(const std::string& dir) : EnvWrapper(platform::Env::Default()), dir(dir) {}
    common::Result<std::string> WorkingDirectory() override { return {dir, {}}; }
    std::string dir;
  } env(t.tmp.path());
  const bool link = testutil::MakeSymlink("pkg", t.tmp / "pkg-link", true);
  struct Case {
    std::string package;
    std::string resourcePath;
    std::string status;
    std::string opened;
  };
  std::vector<Case> cases = {
      {"pkg", "form.json", "", "pkg/form.json"},
      {"./pkg/../pkg/", "src/page.json", "", "pkg/src/page.json"},
      {"pkg", "../outside.json", kOutside + "../outside.json", ""},
      {"no-such-pkg", "form.json", kMissing + "form.json", ""},
  };
  if (link) {
    cases.push_back({"pkg-link", "form.json", "", "pkg-link/form.json"});
    cases.push_back({"pkg-link", "../outside.json", kOutside + "../outside.json", ""});
  }
  for (const Case& c : cases) {
    Seen seen;
    {
      OpenFindingUseCase open(env);
      EXPECT_EQ(open.Open(Finding(c.resourcePath), c.package, seen.Default(), seen.Report()),
                c.status)
          << c.package << " " << c.resourcePath;
    }
    const std::vector<std::string> want =
        c.opened.empty() ? std::vector<std::string>{} : std::vector{t.tmp / c.opened};
    EXPECT_EQ(seen.Opened(), want) << c.package << " " << c.resourcePath;
  }
}

// Without the editor a file goes to the desktop's default application,
// which runs a program rather than show it: only the documents it shows are
// handed over, judged by the name without the dots and spaces Windows drops
// at its end, in any letter case. Anything else opens nothing.
TEST(OpenFinding, OnlyDocumentsAreHandedToTheDefaultApplication) {
  Tree t;
  testutil::MakeDirs(t.tmp / "pkg/scripts");
  const std::string kProgram = "Файл не открыт, это программа: ";
  const char* const programs[] = {
      "run.bat",
      "Setup.EXE",
      "scripts/build.js",
      "tool.cmd",
      "a.lnk",
      "install.sh",
      "tool.py",
      "Tool.PYW",
      "a.wsc",
      "a.scf",
      "app.appref-ms",
      "app.application",
      "a.settingcontent-ms",
      "help.chm",
      "HELP.CHM",
      "m.mjs",
      "c.cjs",
      "page.html",
      "report.docx",
      "README",
      "x.exe.",
      "x.exe ",
      "x.EXE. . ",
      "x.json.exe",
      "x.exe.json.exe",
  };
  const char* const documents[] = {
      "Form.JSON", "a.jsonc", "b.json5",  "page.ts", "types.d.ts", "c.tsx",     "m.mts",
      "cfg.yaml",  "cfg.YML", "data.xml", "s.xsd",   "README.md",  "notes.txt", "x.exe.json",
  };
  std::vector<OpenCase> cases;
  for (const char* name : programs) {
    testutil::WriteFile(t.tmp / (std::string("pkg/") + name), "x");
    cases.push_back({name, kProgram + name, ""});
  }
  for (const char* name : documents) {
    testutil::WriteFile(t.tmp / (std::string("pkg/") + name), "{}");
    cases.push_back({name, "", std::string("pkg/") + name});
  }
#ifndef _WIN32
  // A colon names a stream of another file on Windows; no document has one.
  testutil::WriteFile(t.tmp / "pkg/a.exe:b.json", "{}");
  cases.push_back({"a.exe:b.json", kProgram + "a.exe:b.json", ""});
#endif
  // The file a name leads to counts as well as the name.
  if (testutil::MakeSymlink("run.bat", t.tmp / "pkg/doc.json") &&
      testutil::MakeSymlink("form.json", t.tmp / "pkg/doc.exe")) {
    cases.push_back({"doc.json", kProgram + "doc.json", ""});
    cases.push_back({"doc.exe", kProgram + "doc.exe", ""});
  }
  CheckOpens(t, cases);
}

TEST(OpenFinding, RefusalOfTheDefaultApplicationIsReported) {
  Tree t;
  NoEditor noEditor;
  Seen seen;
  OpenFindingUseCase open(platform::Env::Default());
  EXPECT_EQ(open.Open(Finding("form.json"), t.pkg, seen.Default("Не удалось открыть файл: x"),
                      seen.Report()),
            "");
  EXPECT_EQ(seen.Reports(), std::vector<std::string>{"Не удалось открыть файл: x"});
}

// The real platform, counting the reads of each file.
class CountingReads : public platform::EnvWrapper {
 public:
  CountingReads() : EnvWrapper(platform::Env::Default()) {}
  common::Result<std::string> ReadFile(const std::string& path, bool followLinks) override {
    {
      std::lock_guard lock(mu_);
      ++reads_[path];
    }
    return EnvWrapper::ReadFile(path, followLinks);
  }
  std::map<std::string, int> Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> reads_;
};

// Where many findings point, as a copy of them asks: each file the package
// holds is read once however many findings (and names) lead to it, and a
// finding gets the place its JSON path names there, or none.
TEST(OpenFinding, ManyFindingsArePlacedWithOneReadingOfEachFile) {
  Tree t;
  testutil::MakeDirs(t.tmp / "pkg/forms");
  testutil::WriteFile(
      t.tmp / "pkg/forms/order.json",
      "{\r\n  \"title\": \"Заказ\",\r\n  \"fields\": [{\"id\": 1}, {\"id\": 2}]\r\n}\r\n");
  testutil::WriteFile(t.tmp / "pkg/notes.txt", "title: x\n");
  struct Case {
    std::string resourcePath;
    std::string jsonPath;
    std::optional<common::JsonPosition> want;
  };
  const Case cases[] = {
      {"forms/order.json", "$.title", common::JsonPosition{2, 12}},
      {"forms/order.json", "$.fields[1].id", common::JsonPosition{3, 32}},
      {"./forms//order.json", "$.fields[0]", common::JsonPosition{3, 14}},
      {"forms/../forms/order.json", "$", common::JsonPosition{1, 1}},
      {"forms/order.json", "$.fields[2]", std::nullopt},
      {"forms/order.json", "$.fields[", std::nullopt},
      {"forms/order.json", "", std::nullopt},
      {"forms/order.json", "$.title", common::JsonPosition{2, 12}},
      {"notes.txt", "$.title", std::nullopt},
      {"missing.json", "$", std::nullopt},
      {"../outside.json", "$", std::nullopt},
      {t.tmp / "pkg2/form.json", "$", std::nullopt},
      {"form.json", "$", common::JsonPosition{1, 1}},
  };
  std::vector<ValidationError> findings;
  for (const Case& c : cases) findings.push_back(Finding(c.resourcePath, c.jsonPath));
  std::vector<const ValidationError*> asked;
  for (const ValidationError& f : findings) asked.push_back(&f);

  CountingReads env;
  OpenFindingUseCase open(env);
  const std::vector<std::optional<common::JsonPosition>> got = open.LocateAll(asked, t.pkg);
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].want) << cases[i].resourcePath << " " << cases[i].jsonPath;
  }
  // Once each file inside; nothing outside is read.
  const std::map<std::string, int> reads = env.Reads();
  std::map<std::string, int> byName;
  for (const auto& [path, n] : reads) {
    const std::size_t slash = path.find_last_of("/\\");
    byName[path.substr(slash + 1)] += n;
  }
  EXPECT_EQ(byName,
            (std::map<std::string, int>{{"form.json", 1}, {"notes.txt", 1}, {"order.json", 1}}));
  // The package of the findings' pass, wherever the working directory is.
  EXPECT_EQ(open.LocateAll({asked[0]}, t.tmp / "pkg2").front(), std::nullopt);
  EXPECT_TRUE(open.LocateAll({}, t.pkg).empty());
}

std::string Without(std::string text, char c) {
  std::erase(text, c);
  return text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(VsCodeLauncherText, TheInstallersLauncherAndItsVariantsAreRead) {
  const VsCodeLauncher want{{{"VSCODE_DEV", ""}, {"ELECTRON_RUN_AS_NODE", "1"}},
                            "..\\Code.exe",
                            {"..\\resources\\app\\out\\cli.js"}};
  const std::string older = Replaced(
      Replaced(testutil::kVsCodeCmd, "\"%~dp0..\\Code.exe\"", "call \"%~dp0..\\Code.exe\""),
      "IF %ERRORLEVEL% NEQ 0 EXIT /b %ERRORLEVEL%\r\n", "");
  const std::string texts[] = {
      testutil::kVsCodeCmd,
      Without(testutil::kVsCodeCmd, '\r'),
      older,
      Replaced(testutil::kVsCodeCmd, "@echo off", "@ECHO OFF\r\n"),
  };
  for (const std::string& text : texts) {
    const std::optional<VsCodeLauncher> got = platform::ParseVsCodeLauncher(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(got->env, want.env) << text;
    EXPECT_EQ(got->program, want.program) << text;
    EXPECT_EQ(got->args, want.args) << text;
  }
  const std::optional<VsCodeLauncher> direct =
      platform::ParseVsCodeLauncher("\"%~dp0\\..\\Code.exe\" %*\n");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->program, "\\..\\Code.exe");
  EXPECT_TRUE(direct->args.empty());
  EXPECT_EQ(platform::VsCodeLauncherPath(direct->program, "C:\\VS Code\\bin\\code.cmd"),
            "C:\\VS Code\\Code.exe");
  EXPECT_EQ(platform::VsCodeLauncherPath("..\\resources\\app\\out\\cli.js",
                                         "C:\\Users\\Иван\\VS Code\\bin\\code.cmd"),
            "C:\\Users\\Иван\\VS Code\\resources\\app\\out\\cli.js");
}

TEST(VsCodeLauncherText, AnythingElseIsLeftToCmd) {
  const std::string start = "\"%~dp0..\\Code.exe\" \"%~dp0..\\resources\\app\\out\\cli.js\" %*";
  const std::string cases[] = {
      "",
      "@echo off\r\nsetlocal\r\n",
      std::string(testutil::kVsCodeCmd) + "echo done\r\n",
      std::string(testutil::kVsCodeCmd) + start + "\r\n",
      Replaced(testutil::kVsCodeCmd, "set VSCODE_DEV=\r\n", "") + "set VSCODE_DEV=\r\n",
      Replaced(testutil::kVsCodeCmd, "ELECTRON_RUN_AS_NODE=1", "ELECTRON_RUN_AS_NODE=%X%"),
      Replaced(testutil::kVsCodeCmd, "ELECTRON_RUN_AS_NODE=1", "\"ELECTRON_RUN_AS_NODE=1\""),
      Replaced(testutil::kVsCodeCmd, "set VSCODE_DEV=", "set =x"),
      Replaced(testutil::kVsCodeCmd, "Code.exe", "Code.cmd"),
      Replaced(testutil::kVsCodeCmd, "%~dp0..\\Code.exe", "C:\\VS Code\\Code.exe"),
      Replaced(testutil::kVsCodeCmd, "..\\Code.exe", "..\\Co&de.exe"),
      Replaced(testutil::kVsCodeCmd, "..\\Code.exe", "..\\Code (1).exe"),
      Replaced(testutil::kVsCodeCmd, "..\\Code.exe", "..\\%X%.exe"),
      Replaced(testutil::kVsCodeCmd, "..\\Code.exe", "..\\\\Code.exe"),
      Replaced(testutil::kVsCodeCmd, "..\\Code.exe", "..\\.\\Code.exe"),
      Replaced(testutil::kVsCodeCmd, "..\\Code.exe", "C:/Code.exe"),
      Replaced(testutil::kVsCodeCmd, "cli.js\" %*", "cli.js\" --x %*"),
      Replaced(testutil::kVsCodeCmd, "cli.js\" %*", "cli.js\"  %*"),
      Replaced(testutil::kVsCodeCmd, "cli.js\" %*", "cli.js\" %1"),
      Replaced(testutil::kVsCodeCmd, "cli.js\" %*", "cli.js\""),
      Replaced(testutil::kVsCodeCmd, "\"%~dp0..\\resources", "%~dp0..\\resources"),
      std::string(testutil::kVsCodeCmd) + std::string(platform::kMaxVsCodeLauncherSize, '\n'),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(platform::ParseVsCodeLauncher(text).has_value()) << text;
  }
}

#ifndef _WIN32

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A "code" alone on the search path: writes each argument it got, in
// brackets, a line each, to `record` (beside, then renamed: a reader never
// sees half), with `gated` waits until Release (a minute at most, then ends
// with 97), and exits with `exitCode`.
struct StandInCode {
  explicit StandInCode(int exitCode, bool gated = false) {
    std::string script = "#!/bin/sh\nPATH=/usr/bin:/bin\n";
    script += "printf '[%s]\\n' \"$@\" > " + ShellQuote(record + ".part") + " && mv " +
              ShellQuote(record + ".part") + " " + ShellQuote(record) + "\n";
    if (gated) {
      // The gate is a named pipe: reading it waits until Release writes.
      EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0) << gate;
      script +=
          "timeout 60 sh -c 'read -r line < \"$1\"' gate " + ShellQuote(gate) + " || exit 97\n";
    }
    script += "exit " + std::to_string(exitCode) + "\n";
    testutil::WriteFile(bin.path() + "/code", script);
    testutil::SetMode(bin.path() + "/code", 0755);
  }
  ~StandInCode() {
    if (released_ >= 0) close(released_);
  }
  StandInCode(const StandInCode&) = delete;
  StandInCode& operator=(const StandInCode&) = delete;
  // Lets a gated editor go on. The pipe is held open (for reading too, so
  // opening it never waits) until the stand-in goes: a reader that opens it
  // later still finds the line.
  void Release() {
    released_ = open(gate.c_str(), O_RDWR);
    ASSERT_GE(released_, 0) << gate;
    ASSERT_EQ(write(released_, "go\n", 3), 3);
  }
  // The arguments recorded, once they are there; nothing when the deadline passed.
  std::optional<std::string> Recorded() {
    if (!testutil::PollUntil([&] { return testutil::Exists(record); }, kDeadline)) {
      return std::nullopt;
    }
    return testutil::ReadFile(record);
  }

  testutil::TempDir bin;
  testutil::TempDir records;
  std::string record = records / "args";
  std::string gate = records / "gate";
  testutil::ScopedEnv path{"PATH", bin.path()};

 private:
  int released_ = -1;
};

std::string Bracketed(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]\n";
  return out;
}

// The form's values sit behind a byte order mark, Cyrillic text and CRLF line
// ends; the last of two "id" keys counts.
const char kForm[] =
    "\xEF\xBB\xBF{\r\n"
    "  \"title\": \"Заказ\",\r\n"
    "  \"fields\": [\r\n"
    "    {\"id\": \"a\"},\r\n"
    "    {\"id\": \"б\", \"id\": \"c\"}\r\n"
    "  ]\r\n"
    "}\r\n";

TEST(OpenFinding, VsCodeGetsTheFileAndThePlaceOfTheValue) {
  testutil::TempDir tmp;
  // A directory name with a space and Cyrillic letters, as users have them.
  const std::string pkg = tmp / "мой пакет";
  testutil::MakeDirs(pkg + "/forms");
  testutil::WriteFile(pkg + "/forms/order.json", kForm);
  testutil::WriteFile(pkg + "/notes.txt", "fields: [a, b]\n");
  const std::string form = pkg + "/forms/order.json";
  const std::string notes = pkg + "/notes.txt";
  struct Case {
    std::string resourcePath;
    std::string jsonPath;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"forms/order.json", "$.fields[1].id", {"--goto", form + ":5:23"}},
      {"forms/order.json", "$['title']", {"--goto", form + ":2:12"}},
      {"forms/order.json", "$", {"--goto", form + ":1:1"}},
      {"forms/order.json", "", {form}},
      {"forms/order.json", "$.fields[2]", {form}},
      {"forms/order.json", "$.fields[", {form}},
      {"notes.txt", "$.fields", {notes}},
  };
  for (const Case& c : cases) {
    StandInCode code(0);
    Seen seen;
    {
      OpenFindingUseCase open(platform::Env::Default());
      ASSERT_EQ(open.Open(Finding(c.resourcePath, c.jsonPath), pkg, seen.Default(), seen.Report()),
                "");
      const std::optional<std::string> got = code.Recorded();
      ASSERT_TRUE(got.has_value()) << "the editor was not started for " << c.jsonPath;
      EXPECT_EQ(*got, Bracketed(c.want)) << c.jsonPath;
    }
    EXPECT_TRUE(seen.Opened().empty()) << "the default application is for when VS Code is missing";
    EXPECT_TRUE(seen.Reports().empty()) << seen.Reports().front();
  }
  // Only read: the files are as they were, and nothing was made beside them.
  EXPECT_EQ(testutil::ReadFile(form), kForm);
  EXPECT_EQ(testutil::ListFiles(pkg).size(), 2u);
}

TEST(OpenFinding, EditorThatFailsIsReported) {
  Tree t;
  StandInCode code(1);
  Seen seen;
  OpenFindingUseCase open(platform::Env::Default());
  ASSERT_EQ(open.Open(Finding("form.json"), t.pkg, seen.Default(), seen.Report()), "");
  ASSERT_TRUE(seen.WaitForReport()) << "no report within " << kDeadline.count() << " s";
  EXPECT_EQ(seen.Reports(), std::vector<std::string>{"Не удалось открыть редактор: exit status 1"});
  EXPECT_EQ(code.Recorded(), Bracketed({t.tmp / "pkg/form.json"}));
  EXPECT_TRUE(seen.Opened().empty());
}

// The editor held at its start: Open has returned meanwhile, and the editor
// goes on once let go. Had Open waited for it, the editor would have ended at
// the end of its own wait, with 97.
TEST(OpenFinding, OpenReturnsWhileTheEditorRuns) {
  Tree t;
  StandInCode code(0, /*gated=*/true);
  Seen seen;
  {
    OpenFindingUseCase open(platform::Env::Default());
    ASSERT_EQ(open.Open(Finding("form.json"), t.pkg, seen.Default(), seen.Report()), "");
    code.Release();
    EXPECT_EQ(code.Recorded(), Bracketed({t.tmp / "pkg/form.json"}));
  }
  EXPECT_TRUE(seen.Reports().empty()) << seen.Reports().front();
}

#endif  // !_WIN32

}  // namespace
