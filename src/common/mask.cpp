#include "common/mask.h"

#include <algorithm>
#include <utility>

namespace common {

namespace {

// Appends `text` up to the end of the last occurrence of `secret` to `out`,
// every occurrence masked; gives where that end is. `secret` is not empty.
std::size_t MaskUpToLast(std::string& out, std::string_view text, std::string_view secret) {
  out.reserve(out.size() + text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(secret); at != std::string_view::npos;
       at = text.find(secret, from)) {
    out.append(text, from, at - from);
    out.append(kMaskedSecret);
    from = at + secret.size();
  }
  return from;
}

}  // namespace

std::string MaskSecret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  const std::size_t from = MaskUpToLast(out, text, secret);
  out.append(text, from);
  return out;
}

std::string MaskStream::Feed(std::string_view piece) {
  if (secret_.empty()) return std::string(piece);
  std::string text = std::move(held_);
  text.append(piece);
  held_.clear();
  // A secret found whole here is found at the same place in all the text to
  // come: no earlier one can end beyond what has arrived.
  std::string out;
  const std::size_t from = MaskUpToLast(out, text, secret_);
  // After the last one, the longest end that is a start of the secret: the
  // earliest place a secret cut by this piece can begin.
  const std::string_view rest = std::string_view(text).substr(from);
  std::size_t keep = std::min(rest.size(), secret_.size() - 1);
  while (keep > 0 && rest.substr(rest.size() - keep) != std::string_view(secret_).substr(0, keep)) {
    --keep;
  }
  out.append(rest.substr(0, rest.size() - keep));
  held_.assign(rest.substr(rest.size() - keep));
  return out;
}

std::string MaskStream::Finish() { return std::exchange(held_, {}); }

}  // namespace common
