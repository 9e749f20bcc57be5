// Stand-ins for platform services in tests that are not about them: the
// user's directory for the settings copy pointed at a test directory, and a
// credential store in memory.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/credentials.h"
#include "platform/paths.h"

namespace testutil {

class UserDirPaths : public platform::PathsWrapper {
 public:
  explicit UserDirPaths(std::string userDir)
      : PathsWrapper(platform::Paths::Default()), userDir_(std::move(userDir)) {}
  common::Result<std::string> UserTempDirectory() override {
    if (fail) return {{}, common::Error::New("no user directory")};
    return {userDir_, {}};
  }
  bool fail = false;

 private:
  std::string userDir_;
};

class MemoryCredentials : public platform::Credentials {
 public:
  common::Error Store(const std::string& key, const std::string& secret) override {
    std::lock_guard lock(mu_);
    if (failStore) return common::Error::New(storeError);
    if (secret.empty()) {
      secrets_.erase(key);
    } else {
      secrets_[key] = secret;
    }
    return {};
  }
  common::Result<std::string> Lookup(const std::string& key) override {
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

}  // namespace testutil
