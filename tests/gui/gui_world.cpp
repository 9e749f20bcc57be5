/*
 * Builds and drives a real window for the GUI tests, with scripted replies in place of npm and
 * node. A World wires the app, initialises it, and may start a reader that drains the request
 * queue. Tests then change the npm replies through setters that share one mutex with the calls
 * being answered, so an update can be held open while the test looks at the window. Teardown runs
 * in a fixed order: held work is let go, the queue is closed, the reader ends, and the toolkit
 * goes last.
 */
#include "gui_world.h"

#include <QTimer>
#include <atomic>

namespace guitest {

bool InLoop(const std::function<void()>& enter, const std::function<bool()>& step) {
  bool timedOut = false;
  QTimer steps;
  steps.setInterval(5);
  QObject::connect(&steps, &QTimer::timeout, [&] {
    // A true result ends the polling but not the loop: whatever `enter` runs has to return by
    // itself, or the guard makes it exit and the result is false.
    if (step()) steps.stop();
  });
  steps.start();
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  guard.start(kWaitMs);
  enter();
  return !timedOut;
}

namespace {

platform::ProcessOutcome Ok(std::string output) { return {std::move(output), {}, 0}; }

}  // namespace

common::Result<std::string> FakeNpm::LookPath(const std::string& program) {
  std::lock_guard lock(mu_);
  if (program == "npm") {
    if (npmMissing_) return {{}, common::Error::New("exec: \"npm\": executable file not found")};
    return {"/usr/bin/npm", {}};
  }
  if (program == "node") return {"/usr/bin/node", {}};
  return EnvWrapper::LookPath(program);
}

platform::ProcessOutcome FakeNpm::Run(const platform::ProcessSpec& spec) {
  if (spec.program == "node") return Ok("v20.11.1\n");
  if (spec.program != "npm") return EnvWrapper::Run(spec);
  const std::string command = spec.args.empty() ? "" : spec.args[0];
  // A unique_lock, because the wait under "update" must give up mu_ while it sleeps; otherwise
  // Release could never get in.
  std::unique_lock lock(mu_);
  if (command == "--version") return Ok("10.2.4\n");
  if (command == "ping") return Ok("");
  if (command == "outdated") {
    // npm exits with 1 when something is outdated.
    if (wanted_.empty()) return Ok("{}");
    return {R"({"@kv/factory":{"current":"1.0.0","wanted":")" + wanted_ + R"("}})",
            common::Error::New("exit status 1"), 1};
  }
  if (command == "update") {
    // Set under the same lock as the wait, so UpdateStarted can return true only once the update
    // is really blocked. wanted_ and failUpdate_ are read after the wait, so changes made during
    // the hold count.
    updateStarted_ = true;
    cv_.wait(lock, [this] { return !hold_; });
    updateStarted_ = false;
    if (failUpdate_) return {"npm ERR! 404 Not Found", common::Error::New("exit status 1"), 1};
    testutil::WriteFile(spec.workDir + "/node_modules/@kv/factory/package.json",
                        R"({"name":"@kv/factory","version":")" + wanted_ + R"("})");
    return Ok("");
  }
  return {"", common::Error::New("unexpected npm " + command), 1};
}

void FakeNpm::SetWanted(const std::string& version) {
  std::lock_guard lock(mu_);
  wanted_ = version;
}

void FakeNpm::SetNpmMissing(bool missing) {
  std::lock_guard lock(mu_);
  npmMissing_ = missing;
}

void FakeNpm::HoldUpdate() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

bool FakeNpm::UpdateStarted() {
  std::lock_guard lock(mu_);
  return updateStarted_;
}

void FakeNpm::Release() {
  {
    std::lock_guard lock(mu_);
    hold_ = false;
  }
  cv_.notify_all();
}

void FakeNpm::FailUpdate(bool fail) {
  std::lock_guard lock(mu_);
  failUpdate_ = fail;
}

void InstallKvPackages(const std::string& dir) {
  testutil::MakeDirs(dir + "/node_modules/@kv/configurator-cli");
  testutil::MakeDirs(dir + "/node_modules/@kv/factory");
  testutil::WriteFile(dir + "/node_modules/@kv/configurator-cli/package.json",
                      R"({"name":"@kv/configurator-cli","version":"2.4.0"})");
  testutil::WriteFile(dir + "/node_modules/@kv/factory/package.json",
                      R"({"name":"@kv/factory","version":"1.0.0"})");
}

World::World(bool readRequests) {
  app->init();
  if (readRequests) reader_.emplace(app->Listen());
}

World::~World() {
  // Must come first: a thread still held in "npm update" would otherwise never finish.
  npm.Release();
  // Ends the reader and every handler's send; then nothing calls the
  // toolkit once the test's threads and the event thread are stopped.
  app->Listen()->Close();
  reader_.reset();
  // The event thread calls the view model: it goes first.
  toolkit.reset();
}

void World::show() {
  window()->show();
  QVERIFY(QTest::qWaitForWindowExposed(window()));
}

bool World::settle() {
  // Shared with the handler, which may still run after a timeout has made this function return.
  auto done = std::make_shared<std::atomic<bool>>(false);
  toolkit->events().Post([done] { *done = true; });
  if (!QTest::qWaitFor([&] { return done->load(); }, kWaitMs)) return false;
  QCoreApplication::processEvents();
  return true;
}

std::vector<std::string> World::requests() {
  return reader_ ? reader_->Requests() : std::vector<std::string>();
}

}  // namespace guitest
