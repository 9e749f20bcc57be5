// A package directory with a scriptable stand-in for the configurator, and a
// consumer that collects a run's records, for the watch loop's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "usecase/watch/watch_usecase.h"

namespace testutil {

// A package: src/, overrides/, package.json, meta.json and a launcher
// node_modules/.bin/kv-configurator. The launcher appends its run number to
// .runs, prints {"message":"pass N"}, sleeps the milliseconds in .sleep-N (or
// .sleep), waits while the gate .gate-N exists, appends its run number to
// .ends and exits with the code in .exit-N (or .exit). None of these files is
// watched. Removing the package ends every gate's wait.
class Package {
 public:
  explicit Package(bool withOverrides = true);
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Sets what run `n` (1-based; 0: every run without its own file) does.
  void SetExit(int code, int run = 0);
  void SetSleep(int ms, int run = 0);
  // Run `run` waits before it ends until Release(run).
  void Gate(int run);
  void Release(int run);
  // How many runs have started so far.
  int Runs() const;
  // Waits (up to 20 s) until run `run` has started, or has ended; false on
  // timeout.
  bool WaitStarted(int run) const;
  bool WaitEnded(int run) const;
  // Whether run `run` has ended by now.
  bool Ended(int run) const;
  // Changes a watched file's content and modification time.
  void Touch(const std::string& name);

 private:
  TempDir dir_;
};

// Reads one result queue on its own thread and keeps the records.
class Recorder {
 public:
  explicit Recorder(std::shared_ptr<usecase::watch::ResultQueue> queue);
  ~Recorder();

  // The kinds seen so far, in order.
  std::vector<usecase::watch::SyncIterationEventType> Kinds();
  std::vector<usecase::watch::SyncIterationResult> Records();
  // Waits (up to `timeout`) until `pred` holds for the records; false on timeout.
  bool WaitFor(
      const std::function<bool(const std::vector<usecase::watch::SyncIterationResult>&)>& pred,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until `n` records arrived.
  bool WaitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the queue was closed.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::shared_ptr<usecase::watch::ResultQueue> queue_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<usecase::watch::SyncIterationResult> records_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace testutil

namespace usecase::watch {
// Failure messages name a record's kind, not its number.
void PrintTo(SyncIterationEventType kind, std::ostream* os);
// With its error and log, which say why a run went another way.
void PrintTo(const SyncIterationResult& record, std::ostream* os);
}  // namespace usecase::watch
