// Stand-ins for platform services in tests that are not about them: the
// user's directory for the settings copy pointed at a test directory, and a
// credential store in memory, a clock that stands still. Each wraps another Env (the real one unless
// given), so they stack: MemoryCredentials over UserDirPaths over the system.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/env.h"

namespace testutil {

class UserDirPaths : public platform::EnvWrapper {
 public:
  explicit UserDirPaths(std::string userDir, platform::Env& target = platform::Env::Default())
      : EnvWrapper(target), userDir_(std::move(userDir)) {}
  common::Result<std::string> UserTempDirectory() override {
    if (fail) return {{}, common::Error::New("no user directory")};
    return {userDir_, {}};
  }
  bool fail = false;

 private:
  std::string userDir_;
};

class MemoryCredentials : public platform::EnvWrapper {
 public:
  explicit MemoryCredentials(platform::Env& target = platform::Env::Default())
      : EnvWrapper(target) {}
  common::Error StoreSecret(const std::string& key, const std::string& secret) override {
    std::lock_guard lock(mu_);
    if (failStore) return common::Error::New(storeError);
    if (secret.empty()) {
      secrets_.erase(key);
    } else {
      secrets_[key] = secret;
    }
    return {};
  }
  common::Result<std::string> LookupSecret(const std::string& key) override {
    std::lock_guard lock(mu_);
    if (failLookup) return {{}, common::Error::New("cannot read the password")};
    auto it = secrets_.find(key);
    return {it == secrets_.end() ? std::string() : it->second, {}};
  }
  std::map<std::string, std::string> secrets() {
    std::lock_guard lock(mu_);
    return secrets_;
  }
  bool failStore = false;
  bool failLookup = false;
  std::string storeError = "cannot store the password: store is locked";

 private:
  std::mutex mu_;
  std::map<std::string, std::string> secrets_;
};

// A wall clock that stands at `seconds` after the Unix epoch until set again.
class FixedClock : public platform::EnvWrapper {
 public:
  explicit FixedClock(std::int64_t seconds, platform::Env& target = platform::Env::Default())
      : EnvWrapper(target), seconds_(seconds) {}
  std::chrono::system_clock::time_point Now() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_.load()));
  }
  void Set(std::int64_t seconds) { seconds_.store(seconds); }

 private:
  std::atomic<std::int64_t> seconds_;
};

}  // namespace testutil
