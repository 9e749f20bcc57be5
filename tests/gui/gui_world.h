// What the window's tests share: the QtTest entry point with one real
// QApplication made by gui::CreateApplication, an npm stand-in, and a World
// that builds a real UIApp on a real QtToolkit over temporary directories.
#pragma once

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_wiring.h"
#include "config/sync_config_provider.h"
#include "errors/errors.h"
#include "gui/application.h"
#include "gui/qt_toolkit.h"
#include "platform/process.h"
#include "request_reader.h"
#include "test_doubles.h"
#include "test_util.h"
#include "ui/ui_app.h"

// Generous: the waits end as soon as the condition holds.
inline constexpr int kWaitMs = 20000;
#define KV_TRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, kWaitMs)
#define KV_TRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, kWaitMs)

// main() of a QtTest executable: the offscreen platform unless told otherwise.
#define KV_GUI_TEST_MAIN(TestClass)                                         \
  int main(int argc, char** argv) {                                         \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {                   \
      qputenv("QT_QPA_PLATFORM", "offscreen");                              \
    }                                                                       \
    errors::Init();                                                         \
    std::unique_ptr<QApplication> app = gui::CreateApplication(argc, argv); \
    TestClass test;                                                         \
    return QTest::qExec(&test, argc, argv);                                 \
  }

namespace guitest {

// The widget named `name` under `root` (or among all top-level widgets).
template <typename T>
T* Find(const char* name, QWidget* root = nullptr) {
  if (root != nullptr) return root->findChild<T*>(QString::fromUtf8(name));
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* w = qobject_cast<T*>(top); w != nullptr && w->objectName() == name) return w;
    if (T* w = top->findChild<T*>(QString::fromUtf8(name))) return w;
  }
  return nullptr;
}

// Enters a GUI loop through `enter` and calls `step` in it every few
// milliseconds until `step` says it is done. A guard ends the loop after
// kWaitMs; false then.
bool InLoop(const std::function<void()>& enter, const std::function<bool()>& step);

// What an icon draws at its largest size, for comparing icons: pixmaps
// scaled to other sizes are not reproducible across calls.
inline QImage IconImage(const QIcon& icon) {
  const QList<QSize> sizes = icon.availableSizes();
  return sizes.isEmpty() ? QImage() : icon.pixmap(sizes.last()).toImage();
}

// npm and node as the window's package inspection sees them, answered at
// once: the registry answers, @kv/factory's wanted version is `Wanted`, and
// "npm update" installs it (optionally held until Release). Other programs
// run for real.
class FakeNpm : public platform::EnvWrapper {
 public:
  explicit FakeNpm(platform::Env& target = platform::Env::Default()) : EnvWrapper(target) {}

  common::Result<std::string> LookPath(const std::string& program) override;
  platform::ProcessOutcome Run(const platform::ProcessSpec& spec) override;

  void SetWanted(const std::string& version);
  void SetNpmMissing(bool missing);
  // "npm update" waits until Release; UpdateStarted tells that it is waiting.
  void HoldUpdate();
  bool UpdateStarted();
  void Release();
  void FailUpdate(bool fail);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string wanted_;
  bool npmMissing_ = false;
  bool hold_ = false;
  bool updateStarted_ = false;
  bool failUpdate_ = false;
};

using TestPaths = testutil::UserDirPaths;
using testutil::MemoryCredentials;

// Makes the package in `dir` one the inspection can read: @kv/configurator-cli
// 2.4.0 and @kv/factory 1.0.0 installed (package.json is the caller's).
void InstallKvPackages(const std::string& dir);

// A real UIApp on a real QtToolkit with its window built (not shown), the
// settings store on temporary directories, and the window's request queue
// read on a thread of its own (unless `readRequests` is false: then the test
// reads it, with a UIManager for instance).
class World {
 public:
  explicit World(bool readRequests = true);
  // Unblocks and stops everything of its own that may call the toolkit or
  // the view model, then deletes them in order. Threads of the test's own
  // must be stopped before.
  ~World();

  QWidget* window() const { return toolkit->window(); }
  template <typename T>
  T* find(const char* name) const {
    return Find<T>(name, window());
  }
  // Shows the window, for tests that click.
  void show();
  // Waits until every handler posted so far has returned, then delivers what
  // they posted to the GUI thread. False when that takes longer than kWaitMs.
  bool settle();
  // Names of the requests taken from the queue so far.
  std::vector<std::string> requests();

  testutil::TempDir work;
  testutil::TempDir userDir;
  TestPaths paths{userDir.path()};
  MemoryCredentials credentials{paths};
  // The environment of everything in the world: fake npm, credentials in
  // memory, the user's directory here, the rest real.
  FakeNpm npm{credentials};
  std::unique_ptr<gui::QtToolkit> toolkit = std::make_unique<gui::QtToolkit>();
  testutil::AppWiring parts{
      *toolkit, {work.path(), "dsn-default", "pw-default", &credentials}, npm};
  config::SyncConfigProvider& provider = parts.provider;
  ui::UIApp* const app = &parts.app;

 private:
  std::optional<testutil::RequestReader> reader_;
};

}  // namespace guitest
