// The package.json reader (DepsUseCase::getPackageInfo over a file held in
// memory). Checked for every input against a plain DOM reading under the
// reader's strict rules: null or an object; "name" and "version" (any letter
// case, a later key winning) are texts or null, null leaving the field as it
// is; other keys hold anything; any other shape is an error with a message and
// empty fields. The fields are valid UTF-8 whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "platform/env.h"
#include "usecase/deps/deps_usecase.h"

namespace {

using fuzz::OrderedJson;

// One file, the fuzz input, at every path.
class OneFile : public platform::EnvWrapper {
 public:
  OneFile() : EnvWrapper(platform::Env::Default()) {}
  std::string content;
  common::Result<std::string> ReadFile(const std::string&, bool) override {
    return {content, {}};
  }
  common::Error WriteFileAtomic(const std::string&, const std::string&, unsigned) override {
    return common::Error::New("read-only");
  }
  common::Error Exists(const std::string&) override { return {}; }
  common::Error MakeDirs(const std::string&, unsigned) override {
    return common::Error::New("read-only");
  }
};

struct Fields {
  std::string name;
  std::string version;
};

std::optional<Fields> Expected(const OrderedJson& top) {
  Fields want;
  if (top.is_null()) return want;
  if (!top.is_object()) return std::nullopt;
  for (const auto& [key, value] : top.items()) {
    const int f = fuzz::MatchKey(key, {"name", "version"});
    if (f < 0 || value.is_null()) continue;
    if (!value.is_string()) return std::nullopt;
    (f == 0 ? want.name : want.version) = value.get<std::string>();
  }
  return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static OneFile file;
  static const usecase::deps::DepsUseCase deps(file);
  file.content.assign(reinterpret_cast<const char*>(data), size);
  const usecase::deps::DepsUseCase::PackageInfo got = deps.getPackageInfo("/pkg/package.json");

  if (got.err) {
    FUZZ_CHECK(!got.err.Text().empty());
    FUZZ_CHECK(got.name.empty() && got.version.empty());
  } else {
    FUZZ_CHECK(common::IsValidUtf8(got.name));
    FUZZ_CHECK(common::IsValidUtf8(got.version));
  }

  const auto doc = fuzz::ParseLenient(file.content);
  if (doc && doc->duplicateKeys) return 0;
  const std::optional<Fields> want = doc ? Expected(doc->value) : std::nullopt;
  FUZZ_CHECK(want.has_value() == !got.err);
  if (want) {
    FUZZ_CHECK_EQ(got.name, want->name);
    FUZZ_CHECK_EQ(got.version, want->version);
  }
  return 0;
}
