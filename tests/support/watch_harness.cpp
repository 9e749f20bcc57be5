#include "watch_harness.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

namespace testutil {

namespace {

constexpr const char kLauncher[] = R"sh(#!/bin/sh
dir="$RESOURCES_PATH"
n=$(( $(cat "$dir/.runs" 2>/dev/null | wc -l) + 1 ))
echo "$n" >> "$dir/.runs"
echo "{\"message\":\"pass $n\"}"
s=0; [ -f "$dir/.sleep" ] && s=$(cat "$dir/.sleep"); [ -f "$dir/.sleep-$n" ] && s=$(cat "$dir/.sleep-$n")
[ "$s" -gt 0 ] && sleep "$(awk "BEGIN { print $s / 1000 }")"
e=0; [ -f "$dir/.exit" ] && e=$(cat "$dir/.exit"); [ -f "$dir/.exit-$n" ] && e=$(cat "$dir/.exit-$n")
exit "$e"
)sh";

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
  WriteFile(dir_ / "node_modules/.bin/kv-configurator", kLauncher);
  chmod((dir_ / "node_modules/.bin/kv-configurator").c_str(), 0755);
}

void Package::SetExit(int code, int run) {
  WriteFile(dir_ / (run > 0 ? ".exit-" + std::to_string(run) : ".exit"), std::to_string(code));
}

void Package::SetSleep(int ms, int run) {
  WriteFile(dir_ / (run > 0 ? ".sleep-" + std::to_string(run) : ".sleep"), std::to_string(ms));
}

int Package::Runs() const {
  const auto text = ReadFile(dir_ / ".runs");
  if (!text) return 0;
  int n = 0;
  for (char c : *text) n += c == '\n';
  return n;
}

void Package::Touch(const std::string& name) {
  const std::string file = dir_ / name;
  static int counter = 0;
  WriteFile(file, "{\"change\":" + std::to_string(++counter) + "}");
  // A distinct modification time even on coarse clocks.
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec += counter;
  times[1] = times[0];
  utimes(file.c_str(), times);
}

Recorder::Recorder(std::shared_ptr<usecase::watch::ResultQueue> queue) : queue_(std::move(queue)) {
  thread_ = std::thread([this] {
    while (auto record = queue_->Receive()) {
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
  queue_->Close();
  thread_.join();
}

std::vector<std::string> Recorder::Kinds() {
  std::lock_guard lock(mu_);
  std::vector<std::string> kinds;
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
  return cv_.wait_for(lock, timeout, [&] { return pred(records_); });
}

bool Recorder::WaitForCount(std::size_t n, std::chrono::milliseconds timeout) {
  return WaitFor([n](const auto& records) { return records.size() >= n; }, timeout);
}

bool Recorder::WaitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return closed_; });
}

}  // namespace testutil
