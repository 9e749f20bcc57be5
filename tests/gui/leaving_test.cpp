// Closing the window ends the tool at once with status 0, also while a pass
// or a stop is under way: a test copy of kv-workspace (its own main and
// wiring, plus a driver that presses the buttons) runs as a real process on
// the offscreen platform.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#endif

#include <QTest>
#include <cstdlib>
#include <fstream>

#include "config/settings_file.h"
#include "gui_world.h"
#include "test_util.h"
#include "watch_harness.h"

namespace {

#ifdef _WIN32

// The tests' stand-in program under the names the tool runs: npm and node as
// the start-up probe and the package panel ask them, and the configurator,
// whose runs up to the number in "quick" end at once while the next writes
// its process id to the marker and stays a minute.
void InstallPrograms(const testutil::Package& pkg, const std::string& bin) {
  const std::string launchers = pkg / "node_modules/.bin";
  testutil::RemoveAll(launchers + "/kv-configurator.cmd");
  testutil::CopyRegularFile(KV_STAND_IN, launchers + "/kv-configurator.exe");
  testutil::WriteFile(launchers + "/out", "{\"level\":\"info\",\"message\":\"working\"}\n");
  testutil::MakeDirs(bin);
  testutil::CopyRegularFile(KV_STAND_IN, bin + "/npm.exe");
  testutil::CopyRegularFile(KV_STAND_IN, bin + "/node.exe");
}

std::string SearchPath(const std::string& bin) {
  std::string system(MAX_PATH, '\0');
  system.resize(GetSystemDirectoryA(system.data(), MAX_PATH));
  return bin + ";" + system;
}

// Whether the process is still running; ends it either way.
bool EndProcess(int pid) {
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, DWORD(pid));
  if (process == nullptr) return false;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  TerminateProcess(process, 1);
  CloseHandle(process);
  return running;
}

#else

constexpr char kSlowConfigurator[] = R"sh(#!/bin/sh
echo '{"level":"info","message":"working"}'
dir=$(dirname "$0")
n=$(( $(cat "$dir/runs" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/runs"
[ "$n" -le "$(cat "$dir/quick")" ] && exit 0
echo $$ > "$KV_LEAVE_MARKER.tmp" && mv "$KV_LEAVE_MARKER.tmp" "$KV_LEAVE_MARKER"
exec sleep 60
)sh";

// npm and node as the start-up probe and the package panel ask them, and
// npm's install as stand_in.cpp describes it.
constexpr char kNpm[] = R"sh(#!/bin/sh
case "$1" in
  --version) echo 10.2.4 ;;
  ping) exit 0 ;;
  outdated) echo '{}' ;;
  install)
    mkdir node_modules || exit 1
    echo $$ > "$KV_LEAVE_MARKER.tmp" && mv "$KV_LEAVE_MARKER.tmp" "$KV_LEAVE_MARKER"
    i=0
    while [ ! -f "$KV_LEAVE_MARKER.closed" ]; do
      i=$((i + 1)); [ "$i" -gt 60000 ] && exit 1
      sleep 0.01
    done
    i=0
    while [ "$i" -lt 100 ]; do
      i=$((i + 1)); echo "fetched package $i" || exit 1
      sleep 0.01
    done
    cp -R "$KV_LEAVE_MODULES/." node_modules/ ;;
  *) exit 1 ;;
esac
)sh";
constexpr char kNode[] = "#!/bin/sh\necho v20.11.1\n";

void WriteExecutable(const std::string& path, const std::string& text) {
  testutil::MakeDirs(path.substr(0, path.rfind('/')));
  testutil::WriteFile(path, text);
  chmod(path.c_str(), 0755);
}

// Runs up to the number in "quick" end at once; the next writes its pid to
// the marker and runs for a minute, so it is still under way when the window
// closes.
void InstallPrograms(const testutil::Package& pkg, const std::string& bin) {
  WriteExecutable(pkg / "node_modules/.bin/kv-configurator", kSlowConfigurator);
  WriteExecutable(bin + "/npm", kNpm);
  WriteExecutable(bin + "/node", kNode);
}

std::string SearchPath(const std::string& bin) { return bin + ":/usr/bin:/bin"; }

bool EndProcess(int pid) {
  const bool running = kill(pid, 0) == 0;
  kill(pid, SIGKILL);
  return running;
}

#endif

}  // namespace

class LeavingTest : public QObject {
  Q_OBJECT

 private slots:
  void closingEndsTheToolAtOnce_data() {
    QTest::addColumn<bool>("firstPass");
    QTest::addColumn<bool>("stopFirst");
    QTest::newRow("during the first pass") << true << false;
    QTest::newRow("during a later pass") << false << false;
    QTest::newRow("during a stop") << false << true;
  }

  void closingEndsTheToolAtOnce() {
    QFETCH(bool, firstPass);
    QFETCH(bool, stopFirst);
    testutil::Package pkg;
    testutil::TempDir work;
    InstallPrograms(pkg, work / "bin");
    testutil::WriteFile(pkg / "node_modules/.bin/quick", firstPass ? "0" : "1");
    guitest::InstallKvPackages(pkg.path());

    // The tool reads its settings from the directory it starts in.
    testutil::MakeDirs(work / "run/.kv-workspace");
    testutil::WriteFile(
        work / "run/.kv-workspace/kv-workspace.conf",
        config::EncodeSettingsFile({"127.0.0.1:26379", "mymaster", "", pkg.path(), "dev-factory"}));
    testutil::MakeDirs(work / "home");
    const std::string marker = work / "configurator-started";

    std::map<std::string, std::string> env = {
        {"PATH", SearchPath(work / "bin")},
        {"HOME", work / "home"},
        {"XDG_CACHE_HOME", work / "home/.cache"},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"KV_LEAVE_MARKER", marker},
    };
    if (!firstPass) env["KV_LEAVE_CHANGE"] = pkg / "src/changed.json";
    if (stopFirst) env["KV_LEAVE_STOP"] = "1";
    const testutil::ProcessResult result = testutil::RunProcess({KV_LEAVE_TOOL}, work / "run", env);

    // The configurator's pass was under way and the tool did not wait for it
    // to end: it still runs. Kill it now.
    const std::optional<std::string> pid = testutil::ReadFile(marker);
    const bool stillRunning = pid && EndProcess(std::atoi(pid->c_str()));
    testutil::WriteFile(marker + ".release", "");  // in case it could not be ended

    const QString output = QString::fromStdString(result.out + result.err);
    QVERIFY2(pid.has_value(), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("driver: closing the window")), qPrintable(output));
    QVERIFY2(stillRunning, qPrintable(output));
    if (stopFirst) {
      QVERIFY2(output.contains(QStringLiteral("driver: Выключить")), qPrintable(output));
    }
    QCOMPARE(result.status, 0);
    // No crash report of any kind on the way out.
    for (const char* sign : {"terminate called", "Segmentation", "Aborted", "QThread: Destroyed",
                             "ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
      QVERIFY2(!output.contains(QString::fromUtf8(sign)), qPrintable(output));
    }
  }

  // Closing the window while npm installs the package's dependencies: the
  // install ends with the window already gone, and the next start takes the
  // dependencies as installed and runs a pass.
  void closingDuringAnInstallLetsItEnd() {
    testutil::Package pkg;
    testutil::TempDir work;
    InstallPrograms(pkg, work / "bin");
    testutil::WriteFile(pkg / "node_modules/.bin/quick", "0");
    guitest::InstallKvPackages(pkg.path());
    // What npm's install puts in place, in the end.
    testutil::Rename(pkg / "node_modules", work / "modules");

    testutil::MakeDirs(work / "run/.kv-workspace");
    testutil::WriteFile(
        work / "run/.kv-workspace/kv-workspace.conf",
        config::EncodeSettingsFile({"127.0.0.1:26379", "mymaster", "", pkg.path(), "dev-factory"}));
    testutil::MakeDirs(work / "home");
    std::map<std::string, std::string> env = {
        {"PATH", SearchPath(work / "bin")},       {"HOME", work / "home"},
        {"XDG_CACHE_HOME", work / "home/.cache"}, {"QT_QPA_PLATFORM", "offscreen"},
        {"KV_LEAVE_MODULES", work / "modules"},
    };

    const std::string installing = work / "install-started";
    env["KV_LEAVE_MARKER"] = installing;
    const testutil::ProcessResult first = testutil::RunProcess({KV_LEAVE_TOOL}, work / "run", env);
    const QString firstOutput = QString::fromStdString(first.out + first.err);
    const std::optional<std::string> npm = testutil::ReadFile(installing);
    QVERIFY2(npm.has_value(), qPrintable(firstOutput));
    QVERIFY2(firstOutput.contains(QStringLiteral("driver: closing the window")),
             qPrintable(firstOutput));
    // The tool left only once the install had ended, and it ended well.
    QVERIFY2(!EndProcess(std::atoi(npm->c_str())), "npm install still ran after the tool left");
    QCOMPARE(first.status, 0);
    QVERIFY2(testutil::ReadFile(pkg / "node_modules/.bin/quick").has_value(),
             "npm install did not finish");

    const std::string configuring = work / "configurator-started";
    env["KV_LEAVE_MARKER"] = configuring;
    const testutil::ProcessResult second = testutil::RunProcess({KV_LEAVE_TOOL}, work / "run", env);
    const std::optional<std::string> pid = testutil::ReadFile(configuring);
    if (pid) EndProcess(std::atoi(pid->c_str()));
    testutil::WriteFile(configuring + ".release", "");
    const QString secondOutput = QString::fromStdString(second.out + second.err);
    QVERIFY2(pid.has_value(), qPrintable(secondOutput));
    QCOMPARE(second.status, 0);
  }
};

KV_GUI_TEST_MAIN(LeavingTest)
#include "leaving_test.moc"
