// The Sentinel password goes to two places only: the system's credential
// store and the configurator's environment. Everything else the tool writes,
// shows, sends or starts is searched for it after a whole session: settings
// applied through the form, a sync with a passing and a failing pass, the
// factory update, a stop and a bug report, with the real UIApp, UIManager and
// watch loop, the real Secret Service, a real configurator (the scriptable
// one of the test registry's @kv/configurator-cli, run by node) and a
// notification server on the private session bus.
//
// Two ways to run it (one executable, two CTest entries):
//   - npm answered by the stand-in of gui_world.h (label gui);
//   - KV_HYGIENE_NPM=registry: real npm against the loopback registry that
//     scripts/test's e2e stage starts (labels gui and e2e), so npm's own
//     child processes are sampled too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "config/stored_password.h"
#include "gui/main_window.h"
#include "gui_world.h"
#include "manager_loop.h"
#include "notification_server.h"
#include "watch_wiring.h"

namespace names = gui::names;
using namespace std::chrono_literals;

namespace {

// Typed with blanks around it, which the store trims: the trimmed text is
// what must never appear.
const QString kTyped = QStringLiteral("  kv-Secret-Пароль-4711 ");
const QByteArray kSecret = QStringLiteral("kv-Secret-Пароль-4711").toUtf8();

// The home scripts/with-secret-service made, where the keyring daemon keeps
// its files, and this test's own, which main() points HOME and the XDG_*_HOME
// directories at.
std::string gOuterHome;
std::string gPrivateHome;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string ReadAll(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// The encodings in which the password could plausibly be written out: its
// UTF-8 bytes, UTF-16 either way round, JSON's \u escapes, base64 at each of
// the three alignments, and its distinctive ASCII start, which also catches
// URL encoding and a cut-off copy.
struct Needle {
  QString form;
  QByteArray bytes;
};

std::vector<Needle> Needles(const QByteArray& utf8) {
  std::vector<Needle> out;
  out.push_back({QStringLiteral("UTF-8"), utf8});
  const QString text = QString::fromUtf8(utf8);
  QByteArray le, be, jsonLower, jsonUpper;
  for (QChar c : text) {
    const ushort u = c.unicode();
    le.append(static_cast<char>(u & 0xff)).append(static_cast<char>(u >> 8));
    be.append(static_cast<char>(u >> 8)).append(static_cast<char>(u & 0xff));
    if (u < 0x80) {
      jsonLower.append(static_cast<char>(u));
      jsonUpper.append(static_cast<char>(u));
    } else {
      const QByteArray hex = QByteArray::number(u, 16).rightJustified(4, '0');
      jsonLower.append("\\u").append(hex);
      jsonUpper.append("\\u").append(hex.toUpper());
    }
  }
  out.push_back({QStringLiteral("UTF-16LE"), le});
  out.push_back({QStringLiteral("UTF-16BE"), be});
  out.push_back({QStringLiteral("JSON escapes"), jsonLower});
  out.push_back({QStringLiteral("JSON escapes (upper case)"), jsonUpper});
  for (int shift = 0; shift < 3; ++shift) {
    // Only the characters that the password's bits alone decide.
    const QByteArray encoded =
        (QByteArray(shift, '\0') + utf8).toBase64(QByteArray::OmitTrailingEquals);
    const qsizetype first = (8 * shift + 5) / 6;
    const qsizetype last = 8 * (shift + utf8.size()) / 6;
    out.push_back(
        {QStringLiteral("base64 (offset %1)").arg(shift), encoded.mid(first, last - first)});
  }
  out.push_back({QStringLiteral("its ASCII start"), utf8.left(utf8.indexOf("-", 3) + 1)});
  return out;
}

const std::vector<Needle>& SecretNeedles() {
  static const std::vector<Needle> needles = Needles(kSecret);
  return needles;
}

// The form in which the password occurs in `data`; empty when it does not.
QString FindSecret(const QByteArray& data) {
  for (const Needle& n : SecretNeedles()) {
    if (data.contains(n.bytes)) return n.form;
  }
  return {};
}
QString FindSecret(const std::string& data) {
  return FindSecret(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())));
}
QString FindSecret(const QString& text) { return FindSecret(text.toUtf8()); }

// Every process's parent, from /proc.
std::map<int, int> ProcessParents() {
  std::map<int, int> parents;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return parents;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string stat = ReadAll("/proc/" + std::string(e->d_name) + "/stat");
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 4 >= stat.size()) continue;
    parents[static_cast<int>(pid)] = std::atoi(stat.c_str() + paren + 4);
  }
  closedir(proc);
  return parents;
}

// Every process below this one, sampled every few milliseconds while the
// test runs: its command line and the environment it started with. A child
// is kept once per program it ran (a "#!/usr/bin/env node" launcher shows
// up as env, then as node).
class DescendantSampler {
 public:
  struct Process {
    int pid = 0;
    std::string cmdline;  // arguments separated by NUL bytes
    std::string env;      // entries separated by NUL bytes
  };

  DescendantSampler() : thread_([this] { loop(); }) {}
  ~DescendantSampler() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Process> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int scans() const { return scans_; }

 private:
  void loop() {
    const int self = getpid();
    while (!stop_) {
      const std::map<int, int> parents = ProcessParents();
      for (const auto& [pid, ppid] : parents) {
        int up = ppid;
        for (int hops = 0; up > 1 && up != self && hops < 64; ++hops) {
          const auto it = parents.find(up);
          up = it == parents.end() ? 0 : it->second;
        }
        if (up != self || pid == self) continue;
        const std::string base = "/proc/" + std::to_string(pid);
        Process p{pid, ReadAll(base + "/cmdline"), ReadAll(base + "/environ")};
        if (p.cmdline.empty()) continue;  // gone, or not yet started
        std::lock_guard lock(mu_);
        if (keys_.insert(std::to_string(pid) + '\0' + p.cmdline).second) {
          seen_.push_back(std::move(p));
        }
      }
      ++scans_;
      std::this_thread::sleep_for(2ms);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> scans_{0};
  std::mutex mu_;
  std::set<std::string> keys_;
  std::vector<Process> seen_;
  std::thread thread_;
};

// Everything an observable of the view model has ever held.
class Seen {
 public:
  void add(const std::string& what, const std::string& text) {
    std::lock_guard lock(mu_);
    texts_.push_back({what, text});
  }
  std::vector<std::pair<std::string, std::string>> texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> texts_;
};

// Where the password would have leaked to, one line per finding.
void SearchTree(const std::string& root, QStringList* leaks, int* files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (const QString form = FindSecret(path); !form.isEmpty()) {
      leaks->append(QStringLiteral("file name %1 (%2)").arg(QString::fromStdString(path), form));
    }
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    ++*files;
    if (const QString form = FindSecret(ReadAll(path)); !form.isEmpty()) {
      leaks->append(QStringLiteral("file %1 (%2)").arg(QString::fromStdString(path), form));
    }
  }
}

std::vector<QJsonObject> ConfiguratorRuns(const std::string& pkg) {
  std::vector<QJsonObject> runs;
  const QByteArray text = QByteArray::fromStdString(ReadAll(pkg + "/.kv-test/runs.jsonl"));
  for (const QByteArray& line : text.split('\n')) {
    if (!line.isEmpty()) runs.push_back(QJsonDocument::fromJson(line).object());
  }
  return runs;
}

void ScriptConfigurator(const std::string& pkg, const QJsonObject& script) {
  testutil::MakeDirs(pkg + "/.kv-test");
  testutil::WriteFile(pkg + "/.kv-test/configurator.json",
                      QJsonDocument(script).toJson(QJsonDocument::Compact).toStdString());
}

QJsonObject Line(const char* stream, const QString& text) {
  return {{"stream", QString::fromLatin1(stream)}, {"text", text}};
}

bool RegistryMode() { return Env("KV_HYGIENE_NPM") == "registry"; }

}  // namespace

// Ends the test with its reason when the session, teardown included, runs
// past its deadline (a child that never returns, a wait without a limit):
// says which step it was in and which child processes were running, then
// leaves at once, before the runner's own limit kills it without a word.
class SessionDeadline {
 public:
  explicit SessionDeadline(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
          std::fprintf(stderr, "FAIL: the session ran past %lld s during: %s\n",
                       static_cast<long long>(limit.count()), step_.c_str());
          const std::map<int, int> parents = ProcessParents();
          for (const auto& [pid, parent] : parents) {
            if (IsDescendant(parents, pid)) {
              std::fprintf(stderr, "  still running: pid %d: %s\n", pid, CommandLine(pid).c_str());
            }
          }
          // What QtTest has logged so far, a failed check's message included.
          std::fflush(stdout);
          std::fflush(stderr);
          PrintThreadStacks();
          std::_Exit(3);
        }) {}
  ~SessionDeadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Step(std::string step) {
    std::lock_guard lock(mu_);
    step_ = std::move(step);
  }

 private:
  // Every thread's stack, from gdb when the machine has it: where the
  // session waits.
  static void PrintThreadStacks() {
    if (access("/usr/bin/gdb", X_OK) != 0) return;
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string self = std::to_string(getpid());
    const pid_t gdb = fork();
    if (gdb == 0) {
      dup2(2, 1);
      execl("/usr/bin/gdb", "gdb", "-p", self.c_str(), "-batch", "-nx", "-ex",
            "thread apply all bt", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (gdb > 0) waitpid(gdb, nullptr, 0);
  }
  static bool IsDescendant(const std::map<int, int>& parents, int pid) {
    for (int p = pid; p > 1;) {
      const auto it = parents.find(p);
      if (it == parents.end()) return false;
      if (it->second == getpid()) return true;
      p = it->second;
    }
    return false;
  }
  static std::string CommandLine(int pid) {
    std::string line = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string step_ = "start";
  std::thread thread_;
};

// The window, the UI manager and the watch loop as the tool wires them, on
// the real credential store and the real user directory (the private HOME
// main() set up). npm is the stand-in or real npm against the test registry.
struct HygieneWorld {
  explicit HygieneWorld(const std::string& registryUrl)
      : env(registryUrl.empty() ? static_cast<platform::Env&>(fakeNpm) : platform::Env::Default()),
        parts(*toolkit, {work.path(), "dsn-default", "", &platform::Env::Default()}, env,
              Registry(registryUrl)),
        watch(env, 100ms, Registry(registryUrl)) {
    parts.app.init();
    manager.emplace(watch.watch, parts.app, env);
  }
  ~HygieneWorld() {
    fakeNpm.Release();
    manager.reset();
    toolkit.reset();  // stops the event thread, which calls the view model
  }

  static std::string Registry(const std::string& url) {
    return url.empty() ? usecase::deps::DepsUseCase::DefaultRegistryURL() : url;
  }
  QWidget* window() const { return toolkit->window(); }
  template <typename T>
  T* find(const char* name) const {
    return guitest::Find<T>(name, window());
  }

  testutil::TempDir work;
  guitest::FakeNpm fakeNpm;
  platform::Env& env;  // fakeNpm, or the real one with real npm
  std::unique_ptr<gui::QtToolkit> toolkit = std::make_unique<gui::QtToolkit>();
  testutil::AppWiring parts;
  testutil::WatchWiring watch;
  std::optional<testutil::ManagerLoop> manager;
};

class SecretHygieneTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The credential store must be the private one of scripts/with-secret-service,
    // never the keyring of whoever runs the test by hand.
    if (!qEnvironmentVariableIsSet("KV_TEST_REQUIRE_SECRET_SERVICE")) {
      QSKIP("needs the private Secret Service; run under scripts/with-secret-service");
    }
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus");
    if (RegistryMode() && Env("KV_TEST_REGISTRY_URL").empty()) {
      if (Env("KV_TEST_REQUIRE_REGISTRY") == "1") QFAIL("the test registry is not running");
      QSKIP("no test registry (scripts/test e2e starts one)");
    }
    // The configurator is a node program.
    if (platform::Env::Default().LookPath("node").err) QSKIP("node is not installed");
  }

  void passwordOnlyReachesTheStoreAndTheConfigurator() {
    const std::string registryUrl = RegistryMode() ? Env("KV_TEST_REGISTRY_URL") : "";
    testutil::TempDir root;
    const std::string pkg = root / "пакет";
    if (registryUrl.empty()) {
      testutil::MakeDirs(pkg);
      std::filesystem::copy(KV_SOURCE_DIR "/tests/fixtures/registry/sample-package", pkg,
                            std::filesystem::copy_options::recursive);
      guitest::InstallKvPackages(pkg);
      testutil::MakeDirs(pkg + "/node_modules/.bin");
      std::filesystem::copy_file(KV_SOURCE_DIR
                                 "/tests/fixtures/registry/packages/configurator-cli/bin/"
                                 "kv-configurator.js",
                                 pkg + "/node_modules/.bin/kv-configurator");
      chmod((pkg + "/node_modules/.bin/kv-configurator").c_str(), 0755);
    } else {
      // Without node_modules: the start installs them with a real npm child.
      const auto made =
          testutil::RunProcess({KV_SOURCE_DIR "/tests/fixtures/registry/make-sample-package", pkg});
      QVERIFY2(made.status == 0, made.err.c_str());
    }
    // The first pass reports findings; the configurator lingers so that the
    // sampler sees it.
    const QString findings = QStringLiteral(
        R"({"message":"Ошибка валидации ресурсов","validationErrors":[{"resourceType":"form","resourcePath":"src/forms/main.form.json","path":"$.title","message":"нет заголовка","level":"error"}]})");
    ScriptConfigurator(pkg, {{"lines", QJsonArray{Line("stdout", findings),
                                                  Line("stderr", QStringLiteral("plain line"))}},
                             {"exitCode", 0},
                             {"sleepMs", 400}});

    // Within the runner's own limit, so a hang ends with its reason.
    SessionDeadline deadline(std::chrono::seconds(120));
    guitest::NotificationServer server;
    QVERIFY2(server.Start(), qPrintable(server.error()));
    DescendantSampler sampler;
    Seen seen;
    QStringList leaks;
    {
      deadline.Step("the start: probe, window, package inspection");
      HygieneWorld world(registryUrl);
      // Also when a check fails and the session is left early.
      struct LeaveStep {
        SessionDeadline& deadline;
        ~LeaveStep() {
          deadline.Step("leaving the session: the window, the manager and the watch end");
        }
      } leaveStep{deadline};
      world.fakeNpm.SetWanted("1.1.0");
      ui::UIApp& app = world.parts.app;
      app.logs.Subscribe([&seen](const std::vector<logs::UILog>& list) {
        for (const logs::UILog& e : list) {
          seen.add("log entry " + e.Title,
                   e.Type + "\n" + e.Title + "\n" + e.Message + "\n" + e.Timestamp);
        }
      });
      for (auto* o :
           {&app.validationStatus, &app.usedPacketName, &app.usedPacketVersion,
            &app.usedFactoryVersion, &app.usedStudioVersion, &app.validationLog, &app.logMessage}) {
        o->Subscribe([&seen](const std::string& text) { seen.add("observable text", text); });
      }
      app.status.Subscribe(
          [&seen](const ui::StatusView& s) { seen.add("status", s.syncStatus()); });

      world.window()->show();
      QVERIFY(QTest::qWaitForWindowExposed(world.window()));
      auto* status = world.find<QLabel>(names::kStatus);

      // Settings through the form.
      deadline.Step("settings through the form");
      world.find<QLineEdit>(names::kPathEntry)->setText(QString::fromStdString(pkg));
      world.find<QLineEdit>(names::kEnvEntry)->setText(QStringLiteral("dev-factory"));
      world.find<QLineEdit>(names::kRedisDsnEntry)->setText(QStringLiteral("s1:26379,s2:26379"));
      world.find<QLineEdit>(names::kRedisMasterEntry)->setText(QStringLiteral("mymaster"));
      auto* password = world.find<QLineEdit>(names::kRedisPasswordEntry);
      password->setText(kTyped);
      QCOMPARE(password->echoMode(), QLineEdit::Password);
      QVERIFY(FindSecret(password->displayText()).isEmpty());
      QTest::mouseClick(world.find<QPushButton>(names::kSubmit), Qt::LeftButton);
      KV_TRY_COMPARE(status->text(), QStringLiteral("Синхронизация выключена"));
      KV_TRY_VERIFY(world.find<QPushButton>(names::kEnable)->isEnabled());

      // A first pass, then a change in src and a second one, which fails.
      deadline.Step("the first and second pass");
      QTest::mouseClick(world.find<QPushButton>(names::kEnable), Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Синхронизация включена"), 60000);
      QCOMPARE(ConfiguratorRuns(pkg).size(), std::size_t{1});
      ScriptConfigurator(
          pkg,
          // A careless configurator prints its password on both streams.
          {{"lines",
            QJsonArray{
                Line("stdout", QStringLiteral(R"({"message":"Нет связи: {{password}}"})")),
                Line("stderr", QStringLiteral("Error: connect ECONNREFUSED, auth {{password}}"))}},
           {"exitCode", 3},
           {"sleepMs", 400}});
      // Entries with `title` in the log. A later entry (a pass that npm's
      // rewrite of package.json starts, say) may already sit above the one
      // waited for, so the whole log is counted, not its top.
      const auto entries = [&app](const char* title) {
        int n = 0;
        for (const logs::UILog& e : app.logs.Get()) n += e.Title == title;
        return n;
      };
      const std::string form = pkg + "/src/forms/main.form.json";
      testutil::WriteFile(form, *testutil::ReadFile(form) + "\n");
      testutil::SetTimes(form, std::time(nullptr) + 60);
      KV_TRY_VERIFY(entries("Ошибка итерации синхронизации") > 0);

      // The factory update the refresh after the start offered.
      auto* update = world.find<QPushButton>(names::kUpdateFactory);
      QTRY_VERIFY_WITH_TIMEOUT(update->isVisible() && update->isEnabled(), 60000);
      QTest::mouseClick(update, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(entries("Обновление Kovral.Factory успешно") > 0 ||
                                   entries("Ошибка обновления Kovral.Factory") > 0,
                               90000);
      QVERIFY2(entries("Ошибка обновления Kovral.Factory") == 0,
               qPrintable(QString::fromStdString(app.logs.Get().front().Message)));
      QTRY_VERIFY_WITH_TIMEOUT(update->isHidden(), 60000);  // the refresh after the update

      const int stopsBefore = entries("Синхронизация выключена");
      QTest::mouseClick(world.find<QPushButton>(names::kDisable), Qt::LeftButton);
      KV_TRY_VERIFY(entries("Синхронизация выключена") > stopsBefore);

      // The bug report, with its dialog.
      deadline.Step("the bug report");
      QTest::mouseClick(world.find<QPushButton>(names::kBugReport), Qt::LeftButton);
      QMessageBox* box = nullptr;
      KV_TRY_VERIFY((box = guitest::Find<QMessageBox>(gui::kInfoDialogName)) != nullptr &&
                    box->isVisible());
      const QString dialogText = box->text();
      seen.add("bug report dialog", dialogText.toStdString());
      box->button(QMessageBox::Ok)->click();
      const std::string reportPath = dialogText.section(QLatin1Char('\n'), 1).toStdString();
      const auto report = testutil::ReadFile(reportPath);
      QVERIFY2(report.has_value(), reportPath.c_str());
      // Not vacuous: the report holds the log the session made.
      QVERIFY(report->find("path: " + pkg) != std::string::npos);
      QVERIFY(report->find("Ошибка итерации синхронизации") != std::string::npos);
      if (const QString f = FindSecret(*report); !f.isEmpty()) {
        leaks.append(QStringLiteral("bug report (%1)").arg(f));
      }

      // What the window shows, but for the masked entry itself.
      for (QWidget* wdg : world.window()->findChildren<QWidget*>()) {
        QStringList texts{wdg->toolTip(), wdg->accessibleName(), wdg->accessibleDescription(),
                          wdg->windowTitle()};
        if (auto* l = qobject_cast<QLabel*>(wdg)) texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(wdg)) texts << b->text();
        if (auto* e = qobject_cast<QPlainTextEdit*>(wdg)) texts << e->toPlainText();
        if (auto* e = qobject_cast<QLineEdit*>(wdg)) {
          texts << e->displayText();
          if (e != password) texts << e->text();
        }
        if (auto* lw = qobject_cast<QListWidget*>(wdg)) {
          for (int i = 0; i < lw->count(); ++i)
            texts << lw->item(i)->text() << lw->item(i)->toolTip();
        }
        for (const QString& t : texts) {
          if (const QString f = FindSecret(t); !f.isEmpty()) {
            leaks.append(QStringLiteral("widget %1 (%2)").arg(wdg->objectName(), f));
          }
        }
      }

      // The store holds it, under the package copy's path and the user copy's.
      const std::string packageCopy = pkg + "/.kv-workspace/kv-workspace.conf";
      const std::string userCopy = Env("XDG_CACHE_HOME") + "/kv-workspace/kv-workspace.conf";
      for (const std::string& copy : {packageCopy, userCopy}) {
        config::StoredPassword stored;
        QVERIFY2(config::DecodeStoredPassword(platform::Env::Default().LookupSecret(copy).value,
                                              &stored),
                 copy.c_str());
        QCOMPARE(stored.RedisPassword, kSecret.toStdString());
      }
      // Both copies were written (the search below looks into them).
      for (const std::string& copy : {packageCopy, userCopy}) {
        const auto text = testutil::ReadFile(copy);
        QVERIFY2(text && text->find("\"envName\": \"dev-factory\"") != std::string::npos,
                 copy.c_str());
      }

      // The notifications the session raised reached the server.
      const auto summaries = [&server] {
        QStringList s;
        for (const auto& call : server.calls()) s << call.summary;
        return s;
      };
      for (const char* title : {"Настройки сохранены", "Синхронизация включена", "Ошибка валидации",
                                "Обновления Kovral.Factory успешно", "Синхронизация выключена"}) {
        KV_TRY_VERIFY(summaries().contains(QString::fromUtf8(title)));
      }
    }  // the world ends: every child has exited
    deadline.Step("the checks after the session");
    sampler.stop();

    // The configurator got the password, once, as typed but trimmed.
    // Real npm's update also rewrites package.json, which is watched: one
    // more pass then.
    const std::vector<QJsonObject> runs = ConfiguratorRuns(pkg);
    QVERIFY2(runs.size() >= 2, qPrintable(QString::number(runs.size())));
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(kSecret, QCryptographicHash::Sha256).toHex());
    for (const QJsonObject& run : runs) {
      const QJsonObject pw = run["env"].toObject()["REDIS_SENTINEL_PASSWORD"].toObject();
      QCOMPARE(pw["count"].toInt(), 1);
      QCOMPARE(pw["length"].toInt(), static_cast<int>(kSecret.size()));
      QCOMPARE(pw["sha256"].toString(), sha);
    }

    // Child processes: the password only ever in a configurator's
    // environment, never in a command line; a configurator was seen, with it.
    const std::string entry = "REDIS_SENTINEL_PASSWORD=" + kSecret.toStdString() + '\0';
    int configurators = 0;
    QStringList programs;
    for (const DescendantSampler::Process& p : sampler.seen()) {
      QString cmd = QString::fromStdString(p.cmdline);
      cmd.replace(QChar(0), QChar(' '));
      programs << cmd;
      if (const QString f = FindSecret(p.cmdline); !f.isEmpty()) {
        leaks.append(QStringLiteral("command line of %1: %2 (%3)").arg(p.pid).arg(cmd, f));
      }
      const bool configurator = p.cmdline.find("kv-configurator") != std::string::npos;
      std::string env = p.env;
      if (configurator && (env.find(entry) != std::string::npos)) {
        ++configurators;
        env.erase(env.find(entry), entry.size());
      }
      if (const QString f = FindSecret(env); !f.isEmpty()) {
        leaks.append(QStringLiteral("environment of %1: %2 (%3)").arg(p.pid).arg(cmd, f));
      }
    }
    qInfo("sampled %d scans, %d programs:\n  %s", sampler.scans(), int(programs.size()),
          qPrintable(programs.join(QStringLiteral("\n  "))));
    QVERIFY2(configurators > 0, "no configurator with the password in its environment was seen");
    // The process's own environment as it is now, which every child inherits.
    for (char** e = environ; *e != nullptr; ++e) {
      if (const QString f = FindSecret(std::string(*e)); !f.isEmpty()) {
        leaks.append(QStringLiteral("the tool's own environment (%1)").arg(f));
      }
    }

    // Every file the session may have touched.
    QStringList searched;
    for (const std::string& dir : {pkg, gPrivateHome, gOuterHome}) {
      // The last: the keyring daemon's own home, where the store keeps its files.
      if (dir.empty()) continue;
      int files = 0;
      SearchTree(dir, &leaks, &files);
      searched << QStringLiteral("%1 files under %2").arg(files).arg(QString::fromStdString(dir));
    }
    qInfo("searched %s", qPrintable(searched.join(QStringLiteral(", "))));

    // The view model's observables and the notifications.
    for (const auto& [what, text] : seen.texts()) {
      if (const QString f = FindSecret(text); !f.isEmpty()) {
        leaks.append(QStringLiteral("%1 (%2)").arg(QString::fromStdString(what), f));
      }
    }
    for (const auto& call : server.calls()) {
      for (const QString& t : {call.appName, call.summary, call.body, call.appIcon}) {
        if (const QString f = FindSecret(t); !f.isEmpty()) {
          leaks.append(QStringLiteral("notification %1 (%2)").arg(call.summary, f));
        }
      }
    }
    leaks.removeDuplicates();
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
  }

  // The search itself finds each form it claims to, so a clean result means
  // something.
  void searchFindsEveryForm() {
    for (const Needle& n : SecretNeedles()) {
      QVERIFY2(n.bytes.size() >= 10, qPrintable(n.form));
      QVERIFY2(!FindSecret(QByteArray("..") + n.bytes + "..").isEmpty(), qPrintable(n.form));
    }
    // base64 of a longer text the password sits inside, at each alignment.
    for (const char* prefix : {"", "x", "x:", "x:y"}) {
      const QByteArray b64 = (QByteArray(prefix) + kSecret + "\n").toBase64();
      QVERIFY2(!FindSecret(b64).isEmpty(), prefix);
    }
    QVERIFY(!FindSecret(QByteArray("kv-Secret-%D0%9F%D0%B0")).isEmpty());
    QVERIFY(FindSecret(QByteArray("kv-Secre Пароль 4711")).isEmpty());
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A home of this test's own, so every file the session writes there is
  // known to be the session's; the one of scripts/with-secret-service keeps
  // the keyring and is searched as well.
  testutil::TempDir home;
  if (qEnvironmentVariableIsSet("KV_TEST_REQUIRE_SECRET_SERVICE")) gOuterHome = Env("HOME");
  gPrivateHome = home.path();
  setenv("HOME", home.path().c_str(), 1);
  for (const char* dir : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    const std::string path = home / dir;
    testutil::MakeDirs(path);
    setenv(dir, path.c_str(), 1);
  }
  errors::Init();
  std::unique_ptr<QApplication> app = gui::CreateApplication(argc, argv);
  SecretHygieneTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "secret_hygiene_test.moc"
