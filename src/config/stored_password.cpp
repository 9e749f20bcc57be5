#include "config/stored_password.h"

#include "config/settings_file.h"

namespace config {

namespace {
constexpr std::string_view kHeading = "kv-workspace password 1\n";
}  // namespace

std::string EncodeStoredPassword(const StoredPassword& p) {
  // The server on one line in the settings file's string form; the password
  // after it byte for byte, as the store kept it before.
  return std::string(kHeading) + "{\"redisDsn\": " + EncodeJsonString(p.RedisDsn) +
         ", \"redisMaster\": " + EncodeJsonString(p.RedisMaster) + "}\n" + p.RedisPassword;
}

bool DecodeStoredPassword(std::string_view text, StoredPassword* out) {
  if (!text.starts_with(kHeading)) return false;
  text.remove_prefix(kHeading.size());
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  // The settings file's reader knows these keys and their strings.
  const SyncConfiguration c = DecodeSettingsFile(text.substr(0, end));
  *out = {c.RedisDsn, c.RedisMaster, std::string(text.substr(end + 1))};
  return true;
}

}  // namespace config
