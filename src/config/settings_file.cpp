/*
 * Writes and reads the settings file's JSON text through one table, kFields, that pairs each key
 * with a member of SyncConfiguration. Encoding walks the table in order and escapes each value by
 * hand; decoding passes the same keys to DecodeJsonFields and moves the results back by index.
 */
#include "config/settings_file.h"

#include <array>
#include <cstdio>

#include "common/json_fields.h"
#include "common/utf8.h"

namespace config {

namespace {

// The decoder below lists the keys by index as well as looping over the table, so a new row needs
// a new key there too; otherwise the loop would read past the end of values.
struct Field {
  const char* key;
  std::string SyncConfiguration::*member;
};

// File order of the fields.
constexpr std::array<Field, 5> kFields = {{
    {"redisDsn", &SyncConfiguration::RedisDsn},
    {"redisMaster", &SyncConfiguration::RedisMaster},
    {"redisPassword", &SyncConfiguration::RedisPassword},
    {"path", &SyncConfiguration::Path},
    {"envName", &SyncConfiguration::EnvName},
}};

}  // namespace

std::string EncodeJsonString(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  while (!value.empty()) {
    const common::DecodedRune d = common::DecodeRune(value);
    const char32_t r = d.rune;
    if (r == common::kRuneError && d.size == 1) {
      out += "\\ufffd";
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      out.append(value.substr(0, d.size));
    }
    value.remove_prefix(d.size);
  }
  out += '"';
  return out;
}

std::string EncodeSettingsFile(const SyncConfiguration& conf) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    out += " \"";
    out += kFields[i].key;
    out += "\": ";
    out += EncodeJsonString(conf.*kFields[i].member);
    if (i + 1 < kFields.size()) out += ',';
    out += '\n';
  }
  out += '}';
  return out;
}

SyncConfiguration DecodeSettingsFile(std::string_view text) {
  std::vector<std::string> values;
  // Damage is ignored: whatever does not decode leaves its field empty.
  common::DecodeJsonFields(
      text, {kFields[0].key, kFields[1].key, kFields[2].key, kFields[3].key, kFields[4].key},
      values, common::JsonFieldTypes::kLenient);
  SyncConfiguration conf;
  for (std::size_t i = 0; i < kFields.size(); ++i) conf.*kFields[i].member = std::move(values[i]);
  return conf;
}

}  // namespace config
