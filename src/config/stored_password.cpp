#include "config/stored_password.h"

#include "config/settings_file.h"

namespace config {

namespace {
constexpr std::string_view kHeading = "kv-workspace password 1\n";
}  // namespace

std::string EncodeStoredPassword(const StoredPassword& p) {
  return std::string(kHeading) + "{\"redisDsn\": " + EncodeJsonString(p.RedisDsn) +
         ", \"redisMaster\": " + EncodeJsonString(p.RedisMaster) +
         ", \"redisPassword\": " + EncodeJsonString(p.RedisPassword) + "}";
}

bool DecodeStoredPassword(std::string_view text, StoredPassword* out) {
  if (!text.starts_with(kHeading)) return false;
  // The settings file's reader knows these three keys and their strings.
  const SyncConfiguration c = DecodeSettingsFile(text.substr(kHeading.size()));
  *out = {c.RedisDsn, c.RedisMaster, c.RedisPassword};
  return true;
}

}  // namespace config
