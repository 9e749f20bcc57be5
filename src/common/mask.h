// Keeping a secret out of what the tool shows and stores: the Redis password
// a configurator or npm may print is replaced before the text reaches the
// log, the validation view, a notification or a bug report.
//
// A configurator prints its messages as JSON, so the password may arrive the
// way a JSON string spells it: each of its characters as itself or as any
// escape that decodes to it (`\"`, `\\`, `\/`, `\b`, `\f`, `\n`, `\r`, `\t`,
// `\uXXXX` with hex digits in either case, a surrogate pair `\uD83D\uDE00` for
// a character beyond U+FFFF), mixed freely. Every such spelling is masked.
// A byte of the secret that is no valid UTF-8 has no escape: it matches only
// as itself. A spelling takes at most 12 bytes per character of the secret (a
// surrogate pair), at most 6 per byte of it.
//
// MaskSecret is a pure function, safe on any thread. A MaskStream belongs to
// one reader at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::string_view kMaskedSecret = "********";

class SecretSpellings;  // mask.cpp: what the secret may look like, and the matching

// `text` with every spelling of `secret` replaced by kMaskedSecret, left to
// right without overlaps; where spellings of different lengths begin at the
// same place (a backslash of the secret: `\` alone, or escaped as `\\`), the
// longest. `text` as it is when `secret` is empty.
std::string MaskSecret(std::string_view text, std::string_view secret);

// MaskSecret over a text that arrives in pieces: what Feed and Finish give,
// joined, is MaskSecret of the pieces joined, however the text was cut. The
// bytes from the first place where a spelling of the secret could still
// begin (or still grow longer) are held back until the next piece (or Finish)
// decides, so a secret cut across two pieces is never given out in halves.
// Nothing else is held: fewer bytes than the longest spelling, so fewer than
// 12 per character of the secret.
class MaskStream {
 public:
  explicit MaskStream(std::string secret);
  ~MaskStream();
  MaskStream(MaskStream&&) noexcept;
  MaskStream& operator=(MaskStream&&) noexcept;

  // The masked bytes that `piece` decides, after those given before.
  std::string Feed(std::string_view piece);
  // The bytes still held back, masked as the end of the text.
  std::string Finish();

 private:
  std::unique_ptr<SecretSpellings> spellings_;  // null for an empty secret
  std::string held_;
};

}  // namespace common
