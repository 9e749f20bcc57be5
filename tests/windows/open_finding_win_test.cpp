// Opening a finding's file on Windows. VS Code's code.cmd is read and the
// Code.exe it names started with an argument vector, so file names cmd.exe
// would read its own way reach the editor unchanged; a .cmd of another shape
// goes through cmd.exe, which is refused such names. Junctions are resolved
// as links are, names compare without regard to letter case, and another
// drive is outside the package.
//
// There is no VS Code here: Code.exe is kv_test_record_args, which writes the
// arguments it got and the variables it is told to look at to a file.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <winioctl.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "opened_by_finding.h"
#include "scoped_env.h"
#include "test_util.h"
#include "usecase/findings/open_finding_usecase.h"
#include "win_util.h"

namespace {

using testutil::ScopedEnv;
using usecase::findings::OpenFindingUseCase;
using usecase::sync::ValidationError;
using wintest::Native;

const std::string kRecorder = KV_FIXTURE_DIR "/kv_test_record_args.exe";
// Long enough for Wine on a loaded machine to start a child; a test that
// waits this long has failed.
constexpr auto kDeadline = std::chrono::seconds(90);

ValidationError Finding(std::string resourcePath, std::string jsonPath = "") {
  ValidationError f;
  f.ResourcePath = std::move(resourcePath);
  f.Path = std::move(jsonPath);
  f.Level = "error";
  return f;
}

using testutil::Seen;

// VS Code installed in a folder of its own, its bin alone on the search path:
// `cmdText` as bin\code.cmd, the recorder as Code.exe, exiting with
// `exitCode`; with `gated`, the recorder waits after recording until
// Release.
struct StandInVsCode {
  explicit StandInVsCode(const std::string& cmdText, int exitCode = 0, bool gated = false)
      : exit("KV_RECORD_EXIT", std::to_string(exitCode)),
        gateEnv("KV_RECORD_GATE", gated ? std::optional<std::string>(gateName) : std::nullopt) {
    // Manual reset: set once, it lets every later wait through too.
    if (gated) gate = CreateEventW(nullptr, TRUE, FALSE, platform::win32::Widen(gateName).c_str());
    EXPECT_TRUE(!gated || gate != nullptr) << GetLastError();
    testutil::MakeDirs(root + "\\bin");
    testutil::WriteFile(root + "\\bin\\code.cmd", cmdText);
    EXPECT_TRUE(wintest::CopyExe(kRecorder, root + "\\Code.exe"));
  }
  ~StandInVsCode() {
    if (gate != nullptr) CloseHandle(gate);
  }
  StandInVsCode(const StandInVsCode&) = delete;
  StandInVsCode& operator=(const StandInVsCode&) = delete;
  void Release() { EXPECT_TRUE(SetEvent(gate)) << GetLastError(); }
  std::optional<std::string> Recorded() {
    if (!testutil::PollUntil([&] { return testutil::Exists(record); }, kDeadline)) {
      return std::nullopt;
    }
    return testutil::ReadFile(record);
  }

  testutil::TempDir tmp;
  std::string root = tmp / "Microsoft VS Code";
  std::string cliJs = root + "\\resources\\app\\out\\cli.js";
  testutil::TempDir records;
  std::string record = records / "args";
  // The recorder's gate: an event of a name of its own.
  std::string gateName = "Local\\kv-record-gate-" + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(++gates);
  static inline int gates = 0;
  HANDLE gate = nullptr;
  ScopedEnv path{"PATH", root + "\\bin"};
  ScopedEnv to{"KV_RECORD_TO", record};
  ScopedEnv names{"KV_RECORD_ENV", std::string("ELECTRON_RUN_AS_NODE;VSCODE_DEV")};
  ScopedEnv exit;
  ScopedEnv gateEnv;
};

std::string Bracketed(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]\n";
  return out;
}

// What Code.exe records when code.cmd's settings reached it: ELECTRON_RUN_AS_NODE
// set, VSCODE_DEV empty.
std::string FromLauncher(const std::vector<std::string>& args) {
  return Bracketed(args) + "ELECTRON_RUN_AS_NODE=1\nVSCODE_DEV=\n";
}

// Names cmd.exe would expand, split or refuse.
const char* const kTrickyNames[] = {
    "форма & 100%!^ (1).json",
    "%PATH% и ^a^ !b!.json",
};

TEST(WinOpenFinding, CodeExeGetsTheFileAndThePlaceUnchanged) {
  testutil::TempDir tmp;
  const std::string pkg = tmp / "мой пакет (копия)";
  for (const char* name : kTrickyNames) {
    testutil::MakeDirs(pkg + "\\forms");
    const std::string file = pkg + "\\forms\\" + name;
    testutil::WriteFile(file, "{\r\n  \"a\": [0, 1]\r\n}\r\n");
    StandInVsCode code(testutil::kVsCodeCmd);
    Seen seen;
    {
      OpenFindingUseCase open(platform::Env::Default());
      ASSERT_EQ(open.Open(Finding(std::string("forms/") + name, "$.a[1]"), pkg, seen.Default(),
                          seen.Report()),
                "");
      EXPECT_EQ(code.Recorded(), FromLauncher({code.cliJs, "--goto", file + ":2:12"})) << name;
    }
    EXPECT_TRUE(seen.Reports().empty()) << seen.Reports().front();
    EXPECT_TRUE(seen.Opened().empty());
  }
}

TEST(WinOpenFinding, EditorThatFailsIsReported) {
  testutil::TempDir pkg;
  testutil::WriteFile(pkg / "form.json", "{}");
  StandInVsCode code(testutil::kVsCodeCmd, 1);
  Seen seen;
  OpenFindingUseCase open(platform::Env::Default());
  ASSERT_EQ(open.Open(Finding("form.json"), pkg.path(), seen.Default(), seen.Report()), "");
  ASSERT_TRUE(seen.WaitForReport()) << "no report within " << kDeadline.count() << " s";
  EXPECT_EQ(seen.Reports(), std::vector<std::string>{"Не удалось открыть редактор: exit status 1"});
  EXPECT_EQ(code.Recorded(), FromLauncher({code.cliJs, pkg / "form.json"}));
}

// Held at its start, the editor is still running when Open has returned; had
// Open waited for it, it would have ended at the end of its own wait, with 97.
TEST(WinOpenFinding, OpenReturnsWhileTheEditorRuns) {
  testutil::TempDir pkg;
  testutil::WriteFile(pkg / "form.json", "{}");
  StandInVsCode code(testutil::kVsCodeCmd, 0, /*gated=*/true);
  Seen seen;
  {
    OpenFindingUseCase open(platform::Env::Default());
    ASSERT_EQ(open.Open(Finding("form.json"), pkg.path(), seen.Default(), seen.Report()), "");
    code.Release();
    EXPECT_EQ(code.Recorded(), FromLauncher({code.cliJs, pkg / "form.json"}));
  }
  EXPECT_TRUE(seen.Reports().empty()) << seen.Reports().front();
}

// A code.cmd of any other shape is left to cmd.exe: a plain name reaches the
// program it starts, a name cmd.exe cannot carry is refused before anything
// starts, and the refusal is reported.
TEST(WinOpenFinding, LauncherOfAnotherShapeGoesThroughCmd) {
  testutil::TempDir pkg;
  testutil::WriteFile(pkg / "form.json", "{}");
  const std::string tricky = kTrickyNames[0];
  testutil::WriteFile(pkg / tricky, "{}");
  const std::string handWritten = "@\"%~dp0..\\Code.exe\" %*\r\n";
  {
    StandInVsCode code(handWritten);
    Seen seen;
    {
      OpenFindingUseCase open(platform::Env::Default());
      ASSERT_EQ(open.Open(Finding("form.json"), pkg.path(), seen.Default(), seen.Report()), "");
      EXPECT_EQ(code.Recorded(),
                Bracketed({pkg / "form.json"}) + "ELECTRON_RUN_AS_NODE unset\nVSCODE_DEV unset\n");
    }
    EXPECT_TRUE(seen.Reports().empty()) << seen.Reports().front();
  }
  StandInVsCode code(handWritten);
  Seen seen;
  {
    OpenFindingUseCase open(platform::Env::Default());
    ASSERT_EQ(open.Open(Finding(tricky), pkg.path(), seen.Default(), seen.Report()), "");
    ASSERT_TRUE(seen.WaitForReport()) << "no report within " << kDeadline.count() << " s";
  }
  ASSERT_EQ(seen.Reports().size(), 1u);
  const std::string report = seen.Reports()[0];
  EXPECT_TRUE(report.starts_with("Не удалось открыть редактор: exec: ")) << report;
  EXPECT_NE(report.find("through cmd.exe: the argument"), std::string::npos) << report;
  EXPECT_FALSE(testutil::Exists(code.record)) << "nothing was started";
}

// A package in another letter case than on disk, with junctions in it, one
// leading out and one to its own folder.
struct JunctionTree {
  JunctionTree() {
    testutil::MakeDirs(pkg + "\\src");
    testutil::MakeDirs(tmp / "outside");
    testutil::MakeDirs(tmp / "Pkg2");
    testutil::WriteFile(pkg + "\\form.json", "{}");
    testutil::WriteFile(pkg + "\\src\\page.json", "{}");
    testutil::WriteFile(tmp / "outside/x.json", "{}");
    testutil::WriteFile(tmp / "Pkg2/form.json", "{}");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  struct Case {
    std::string resourcePath;
    std::string status;
    std::string opened;
  };
  // Opens each case's file in the package named in upper case.
  void Check(const std::vector<Case>& cases) {
    testutil::TempDir empty;
    ScopedEnv path("PATH", empty.path());
    for (const Case& c : cases) {
      Seen seen;
      {
        OpenFindingUseCase open(platform::Env::Default());
        EXPECT_EQ(open.Open(Finding(c.resourcePath), upper, seen.Default(), seen.Report()),
                  c.status)
            << c.resourcePath;
      }
      const std::vector<std::string> want =
          c.opened.empty() ? std::vector<std::string>{} : std::vector{c.opened};
      EXPECT_EQ(seen.Opened(), want) << c.resourcePath;
    }
  }

  testutil::TempDir tmp;
  std::string pkg = tmp / "Pkg";
  std::string upper = pkg;
  std::string lower = pkg;
};

const std::string kOutside = "Файл вне пакета: ";

// Names compare without regard to letter case; another drive, the volume's
// root and a sibling whose name begins with the package's are outside.
TEST(WinOpenFinding, LetterCaseAndDrives) {
  JunctionTree t;
  const std::string otherDrive =
      std::toupper(static_cast<unsigned char>(t.pkg[0])) == 'Z' ? "C:" : "Z:";
  t.Check({
      {"FORM.JSON", "", t.upper + "\\FORM.JSON"},
      {t.lower + "\\src\\page.json", "", t.lower + "\\src\\page.json"},
      {"..\\PKG2\\form.json", kOutside + "..\\PKG2\\form.json", ""},
      {otherDrive + "\\form.json", kOutside + otherDrive + "\\form.json", ""},
      {otherDrive + "form.json", kOutside + otherDrive + "form.json", ""},
      {"\\form.json", kOutside + "\\form.json", ""},
      {"/form.json", kOutside + "/form.json", ""},
  });
}

TEST(WinOpenFinding, JunctionsAreFollowedToWhereTheyLead) {
  JunctionTree t;
  testutil::MakeDirs(t.pkg + "\\link-out");
  testutil::MakeDirs(t.pkg + "\\link-in");
  const DWORD outErr = wintest::MakeJunction(t.tmp / "outside", t.pkg + "\\link-out");
  const DWORD inErr = wintest::MakeJunction(t.pkg + "\\src", t.pkg + "\\link-in");
  if (outErr != 0 || inErr != 0) {
    GTEST_SKIP() << "the system makes no junction here: errors " << outErr << ", " << inErr;
  }
  t.Check({
      {"link-in\\page.json", "", t.upper + "\\link-in\\page.json"},
      {"link-out\\x.json", kOutside + "link-out\\x.json", ""},
  });
}

// Without VS Code only documents go to the default application, also by the
// names Windows reads its own way: trailing dots and spaces dropped (the
// program itself opens), the short name of a long one, a stream of the file
// ("::$DATA" is the program's contents; Wine has no streams and finds no
// such file, Windows finds it: either way nothing opens).
TEST(WinOpenFinding, NamesWindowsReadsItsOwnWayOpenNoProgram) {
  testutil::TempDir pkg;
  testutil::WriteFile(pkg / "run.exe", "MZ");
  testutil::WriteFile(pkg / "form.json", "{}");
  testutil::WriteFile(pkg / "a long program name.exe", "MZ");
  std::vector<std::string> programs = {"run.exe.", "run.exe ", "RUN.EXE. .", "run.exe . ."};
  wchar_t shortName[MAX_PATH];
  const std::wstring longName = platform::win32::Widen(pkg / "a long program name.exe");
  const DWORD n = GetShortPathNameW(longName.c_str(), shortName, MAX_PATH);
  if (n > 0 && n < MAX_PATH && std::wstring(shortName) != longName) {
    const std::string name = platform::win32::Narrow(shortName);
    programs.push_back(name.substr(name.find_last_of('\\') + 1));
  }
  const std::string streams[] = {"run.exe::$DATA", "run.exe:x.json", "form.json:x.exe"};
  testutil::TempDir empty;
  ScopedEnv path("PATH", empty.path());
  for (const std::string& name : programs) {
    Seen seen;
    {
      OpenFindingUseCase open(platform::Env::Default());
      EXPECT_EQ(open.Open(Finding(name), pkg.path(), seen.Default(), seen.Report()),
                "Файл не открыт, это программа: " + name);
    }
    EXPECT_TRUE(seen.Opened().empty()) << name;
  }
  for (const std::string& name : streams) {
    Seen seen;
    {
      OpenFindingUseCase open(platform::Env::Default());
      EXPECT_NE(open.Open(Finding(name), pkg.path(), seen.Default(), seen.Report()), "") << name;
    }
    EXPECT_TRUE(seen.Opened().empty()) << name;
  }
  Seen seen;
  {
    OpenFindingUseCase open(platform::Env::Default());
    EXPECT_EQ(open.Open(Finding("FORM.JSON"), pkg.path(), seen.Default(), seen.Report()), "");
  }
  EXPECT_EQ(seen.Opened(), std::vector<std::string>{pkg / "FORM.JSON"});
}

}  // namespace
