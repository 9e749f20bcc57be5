/*
 * Finds which of a reader's field names a JSON key stands for, comparing exact bytes against the
 * names first and folding letter case only in a second pass over them.
 */
#include "common/json_keys.h"

#include "common/utf8.h"

namespace common {

namespace {

char32_t FoldToLower(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + ('a' - 'A');
  if (r == 0x212A) return 'k';  // KELVIN SIGN folds to k
  if (r == 0x017F) return 's';  // LATIN SMALL LETTER LONG S folds to s
  return r;
}

bool EqualFold(std::string_view key, std::string_view ascii) {
  std::size_t j = 0;
  while (!key.empty()) {
    const DecodedRune d = DecodeRune(key);
    if (j >= ascii.size()) return false;
    if (FoldToLower(d.rune) != FoldToLower(static_cast<unsigned char>(ascii[j]))) return false;
    key.remove_prefix(d.size);
    ++j;
  }
  return j == ascii.size();
}

}  // namespace

int MatchJsonKey(std::string_view key, std::initializer_list<std::string_view> names) {
  int i = 0;
  // The exact pass must finish first: with the names "Path" and "path", the key "path" gives 1,
  // not 0.
  for (std::string_view name : names) {
    if (key == name) return i;
    ++i;
  }
  i = 0;
  for (std::string_view name : names) {
    if (EqualFold(key, name)) return i;
    ++i;
  }
  return -1;
}

}  // namespace common
