#include "config/settings_file.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "common/utf8.h"

namespace config {

namespace {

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

char32_t FoldToLower(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + ('a' - 'A');
  if (r == 0x212A) return 'k';  // KELVIN SIGN folds to k
  if (r == 0x017F) return 's';  // LATIN SMALL LETTER LONG S folds to s
  return r;
}

// Case-insensitive comparison of a decoded key with one of our ASCII keys,
// under Unicode simple case folding.
bool EqualFold(std::string_view key, std::string_view ascii) {
  std::size_t j = 0;
  while (!key.empty()) {
    const common::DecodedRune d = common::DecodeRune(key);
    if (j >= ascii.size()) return false;
    if (FoldToLower(d.rune) != FoldToLower(static_cast<unsigned char>(ascii[j]))) return false;
    key.remove_prefix(d.size);
    ++j;
  }
  return j == ascii.size();
}

int FieldIndex(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (key == kFields[i].key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (EqualFold(key, kFields[i].key)) return static_cast<int>(i);
  }
  return -1;
}

// Collects the five fields in file order. What it gathered is only used when
// the whole text parsed.
class SettingsSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  SyncConfiguration conf;
  bool topIsObject = false;

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }
  bool string(string_t& val) override {
    if (depth_ == 1 && field_ >= 0) conf.*kFields[field_].member = val;
    field_ = -1;
    return true;
  }
  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool key(string_t& val) override {
    if (depth_ == 1) field_ = FieldIndex(val);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value that is not a string empties the field it was given for.
  bool Scalar() {
    if (depth_ == 1 && field_ >= 0) (conf.*kFields[field_].member).clear();
    field_ = -1;
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0) topIsObject = object;
    if (depth_ == 1 && field_ >= 0) (conf.*kFields[field_].member).clear();
    field_ = -1;
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  int field_ = -1;
};

bool Decode(std::string_view text, SyncConfiguration& out) {
  SettingsSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return false;
  out = sax.topIsObject ? sax.conf : SyncConfiguration{};
  return true;
}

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
  SyncConfiguration conf;
  if (Decode(text, conf)) return conf;
  // The decoder refuses invalid UTF-8 and lone surrogate escapes that we read
  // as U+FFFD; retry on a cleaned copy when cleaning changes anything.
  const std::string cleaned = common::CleanJsonText(text);
  if (cleaned != text && Decode(cleaned, conf)) return conf;
  return {};
}

}  // namespace config
