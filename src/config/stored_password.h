// What the credential store keeps for a settings file: the Redis password
// together with the server it was entered for (the Sentinel DSN and the master
// name). The settings file may sit in the package's repository, where anyone
// with commit rights can change it; a password bound to its server is never
// handed to another one that the file names later.
//
// Pure functions of their input: safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace config {

struct StoredPassword {
  std::string RedisDsn;
  std::string RedisMaster;
  std::string RedisPassword;

  friend bool operator==(const StoredPassword&, const StoredPassword&) = default;
};

// The store's text for `p`: a heading line, the server as a one-line JSON
// object in the settings file's own string form, then the password byte for
// byte (any bytes, line feeds included).
std::string EncodeStoredPassword(const StoredPassword& p);

// The entry read back; false when `text` is no such entry (a password stored
// on its own by an earlier version, bound to no server).
bool DecodeStoredPassword(std::string_view text, StoredPassword* out);

}  // namespace config
