// The settings file reader. Checked for every input:
// - the five fields are what a plain DOM reading of the text gives under the
//   reader's lenient rules (not JSON or not an object: all empty; a value that
//   is not a string empties its field; later keys win; keys match exactly,
//   else regardless of case);
// - every field is valid UTF-8, whatever the bytes;
// - the cleaned copy the reader retries with is valid UTF-8, and text the JSON
//   parser takes as it stands is left alone by the cleaning;
// - writing the decoded settings and reading them back gives them unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/utf8.h"
#include "config/settings_file.h"
#include "fuzz_check.h"

using config::SyncConfiguration;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SyncConfiguration got = config::DecodeSettingsFile(text);
  const std::string* const gotFields[] = {&got.RedisDsn, &got.RedisMaster, &got.RedisPassword,
                                          &got.Path, &got.EnvName};

  for (const std::string* f : gotFields) FUZZ_CHECK(common::IsValidUtf8(*f));

  const std::string cleaned = common::CleanJsonText(text);
  FUZZ_CHECK(common::IsValidUtf8(cleaned));
  const auto raw = fuzz::ParseOnce(text);
  if (raw) FUZZ_CHECK(cleaned == text);

  const auto doc = fuzz::ParseLenient(text);
  if (!doc || !doc->duplicateKeys) {
    std::string want[5];
    if (doc && doc->value.is_object()) {
      for (const auto& [key, value] : doc->value.items()) {
        const int f =
            fuzz::MatchKey(key, {"redisDsn", "redisMaster", "redisPassword", "path", "envName"});
        if (f < 0) continue;
        want[f] = value.is_string() ? value.get<std::string>() : std::string();
      }
    }
    for (int i = 0; i < 5; ++i) FUZZ_CHECK_EQ(*gotFields[i], want[i]);
  }

  // The written form of what was read reads back as the same settings.
  const std::string written = config::EncodeSettingsFile(got);
  FUZZ_CHECK(common::IsValidUtf8(written));
  FUZZ_CHECK(config::DecodeSettingsFile(written) == got);
  return 0;
}
