// The per-user credential store: the operating system's store of secrets for
// the signed-in user (the Secret Service on Linux, the Credential Manager on
// Windows). A secret is kept under a key, the absolute path of the settings
// file it belongs to; where file names ignore letter case, so do keys.
//
// Calls block the caller but never for long: a store that is missing, locked
// or does not answer fails within a few seconds. Safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/result.h"

namespace platform {

class Credentials {
 public:
  virtual ~Credentials() = default;

  // Stores `secret` under `key`, replacing what was there. An empty secret
  // removes the entry (it reads back as empty all the same).
  virtual common::Error Store(const std::string& key, const std::string& secret) = 0;

  // The secret under `key`; empty with no error when the store holds nothing
  // there. On an error the value is empty.
  virtual common::Result<std::string> Lookup(const std::string& key) = 0;

  // The operating system's store with the default time limit; lives for the
  // whole process.
  static Credentials& Default();
};

// The operating system's store; each call gives up after `timeout`.
std::unique_ptr<Credentials> NewSystemCredentials(std::chrono::milliseconds timeout);
inline constexpr std::chrono::milliseconds kCredentialsTimeout{5000};


}  // namespace platform
