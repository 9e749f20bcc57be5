/*
 * Sets up a package whose launcher is steered by dot files, and collects the records of a watch
 * run on a thread. Tests write the exit codes, sleeps and gates; the launcher answers by appending
 * run numbers to .runs and .ends, which Package reads or polls. Recorder moves records from the
 * queue into a vector under its mutex and wakes the waiting methods after each one.
 */
#include "watch_harness.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>

#include "platform/paths.h"

namespace testutil {

namespace {

#ifdef _WIN32
// npm puts kv-configurator.cmd beside the shell script on Windows; this one
// hands over to the test child, which does what the script does.
std::string CmdLauncher() {
  return "@\"" + platform::CleanPath(KV_TEST_CHILD) + "\" configurator\r\n";
}
#endif

// A run's number is one more than the lines in .runs, so after two runs the next is 3. It is
// written before the sleep and the gate, so WaitStarted can return while the run still goes on. A
// sleep of 250 becomes 0.25 seconds. A gate gives up after 12000 rounds of 10 ms, about two
// minutes, with status 97. The exit code is read after the gate, so it can still be set while the
// run is held.
std::string Launcher() {
  return R"sh(#!/bin/sh
dir="$RESOURCES_PATH"
n=$(( $(cat "$dir/.runs" 2>/dev/null | wc -l) + 1 ))
echo "$n" >> "$dir/.runs"
echo "{\"message\":\"pass $n\"}"
s=0; [ -f "$dir/.sleep" ] && s=$(cat "$dir/.sleep"); [ -f "$dir/.sleep-$n" ] && s=$(cat "$dir/.sleep-$n")
[ "$s" -gt 0 ] && sleep "$(awk "BEGIN { print $s / 1000 }")"
i=0
while [ -f "$dir/.gate-$n" ]; do
  i=$((i + 1)); [ "$i" -gt 12000 ] && { echo "gate $n never released" >&2; exit 97; }
  sleep 0.01
done
e=0; [ -f "$dir/.exit" ] && e=$(cat "$dir/.exit"); [ -f "$dir/.exit-$n" ] && e=$(cat "$dir/.exit-$n")
echo "$n" 2>/dev/null >> "$dir/.ends"
exit "$e"
)sh";
}
constexpr const char kLauncherName[] = "node_modules/.bin/kv-configurator";

// The run numbers listed in `file`, one a line.
bool Listed(const std::string& file, int run) {
  const auto text = ReadFile(file);
  if (!text) return false;
  const std::string line = std::to_string(run);
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    // Whole lines are compared, so run 1 is not found in a line "12".
    if (text->compare(at, end - at, line) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

Package::Package(bool withOverrides) {
  MakeDirs(dir_ / "src/forms");
  WriteFile(dir_ / "src/forms/main.json", "{}");
  if (withOverrides) {
    MakeDirs(dir_ / "overrides/dev");
    WriteFile(dir_ / "overrides/dev/main.json", "{}");
  }
  WriteFile(dir_ / "package.json", R"({"name":"sample","version":"0.3.1"})");
  WriteFile(dir_ / "meta.json", "{}");
  MakeDirs(dir_ / "node_modules/.bin");
  WriteFile(dir_ / kLauncherName, Launcher());
  SetMode(dir_ / kLauncherName, 0755);
#ifdef _WIN32
  // The division binds tighter than the plus, so the suffix goes onto the joined path.
  WriteFile(dir_ / kLauncherName + ".cmd", CmdLauncher());
#endif
}

void Package::SetExit(int code, int run) {
  // Run 3 gets ".exit-3", which the launcher prefers to the general ".exit" that 0 writes.
  WriteFile(dir_ / (run > 0 ? ".exit-" + std::to_string(run) : ".exit"), std::to_string(code));
}

void Package::SetSleep(int ms, int run) {
  WriteFile(dir_ / (run > 0 ? ".sleep-" + std::to_string(run) : ".sleep"), std::to_string(ms));
}

// The gate has to exist before the run finishes its sleep, when the launcher looks for it.
void Package::Gate(int run) { WriteFile(dir_ / (".gate-" + std::to_string(run)), ""); }

void Package::Release(int run) { RemoveAll(dir_ / (".gate-" + std::to_string(run))); }

bool Package::WaitStarted(int run) const {
  return PollUntil([&] { return Listed(dir_ / ".runs", run); });
}

bool Package::WaitEnded(int run) const {
  return PollUntil([&] { return Listed(dir_ / ".ends", run); });
}

bool Package::Ended(int run) const { return Listed(dir_ / ".ends", run); }

int Package::Runs() const {
  const auto text = ReadFile(dir_ / ".runs");
  if (!text) return 0;
  int n = 0;
  for (char c : *text) n += c == '\n';
  return n;
}

void Package::Touch(const std::string& name) {
  // One change a poll cycle sees whole: an existing file only gets a new
  // modification time; a new one appears complete, by a rename.
  static int counter = 0;
  const std::string file = dir_ / name;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The growing counter keeps two touches within one second apart: at second 100 the first two get
  // 101 and 102. It has no lock, so touches belong on one thread.
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now).count() + ++counter;
  if (Exists(file)) {
    SetTimes(file, seconds);
    return;
  }
  const std::string tmp = dir_ / (".touch-" + std::to_string(counter));
  WriteFile(tmp, "{\"change\":" + std::to_string(counter) + "}");
  SetTimes(tmp, seconds);
  Rename(tmp, file);
}

Recorder::Recorder(std::shared_ptr<usecase::watch::ResultQueue> queue) : queue_(std::move(queue)) {
  // Started in the body, when the members the thread uses are all constructed.
  thread_ = std::thread([this] {
    while (auto record = queue_->Receive()) {
      // The lock is taken after Receive returns, so waiting for a record does not hold up the
      // readers.
      std::lock_guard lock(mu_);
      records_.push_back(std::move(*record));
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  });
}

Recorder::~Recorder() {
  // Closing comes first, because the join waits for the receiving loop to end.
  queue_->Close();
  thread_.join();
}

std::vector<usecase::watch::SyncIterationEventType> Recorder::Kinds() {
  std::lock_guard lock(mu_);
  std::vector<usecase::watch::SyncIterationEventType> kinds;
  for (const auto& r : records_) kinds.push_back(r.Event);
  return kinds;
}

std::vector<usecase::watch::SyncIterationResult> Recorder::Records() {
  std::lock_guard lock(mu_);
  return records_;
}

bool Recorder::WaitFor(
    const std::function<bool(const std::vector<usecase::watch::SyncIterationResult>&)>& pred,
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate runs with the mutex held, so it must use the vector it is given; calling
  // Records() or Kinds() from it would lock the same mutex twice.
  return cv_.wait_for(lock, timeout, [&] { return pred(records_); });
}

bool Recorder::WaitForCount(std::size_t n, std::chrono::milliseconds timeout) {
  return WaitFor([n](const auto& records) { return records.size() >= n; }, timeout);
}

bool Recorder::WaitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The flag is set after the last record was stored, so the records are complete once this
  // returns true.
  return cv_.wait_for(lock, timeout, [&] { return closed_; });
}

}  // namespace testutil

void usecase::watch::PrintTo(SyncIterationEventType kind, std::ostream* os) { *os << Name(kind); }

void usecase::watch::PrintTo(const SyncIterationResult& r, std::ostream* os) {
  *os << Name(r.Event);
  if (r.Error) *os << " [" << r.Error.Text() << "]";
  if (r.Log.empty()) return;
  *os << " log: \"";
  // Line breaks are written as \n to keep a record on one line of the failure message.
  for (char c : r.Log) {
    if (c == '\n') {
      *os << "\\n";
    } else {
      *os << c;
    }
  }
  *os << '"';
}
