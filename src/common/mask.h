// Keeping a secret out of what the tool shows and stores: the Redis password
// a configurator or npm may print is replaced before the text reaches the
// log, the validation view, a notification or a bug report.
//
// MaskSecret is a pure function, safe on any thread. A MaskStream belongs to
// one reader at a time.
#pragma once

#include <string>
#include <string_view>

namespace common {

inline constexpr std::string_view kMaskedSecret = "********";

// `text` with every occurrence of `secret` replaced by kMaskedSecret, left to
// right without overlaps; `text` as it is when `secret` is empty.
std::string MaskSecret(std::string_view text, std::string_view secret);

// MaskSecret over a text that arrives in pieces: what Feed and Finish give,
// joined, is MaskSecret of the pieces joined, however the text was cut. The
// bytes at the end of what came so far that could begin the secret are held
// back until the next piece (or Finish) decides, so a secret cut across two
// pieces is never given out in halves. Holds fewer bytes than the secret.
class MaskStream {
 public:
  explicit MaskStream(std::string secret) : secret_(std::move(secret)) {}

  // The masked bytes that `piece` decides, after those given before.
  std::string Feed(std::string_view piece);
  // The bytes still held back, as they are: the text has ended.
  std::string Finish();

 private:
  std::string secret_;
  std::string held_;
};

}  // namespace common
