// The password's masking against a reference written another way: where the
// tool lists the forms of each character and matches them, the reference
// decodes what the text says at each place (a character as itself, a short
// escape, a \u escape or surrogate pair) and compares it with the secret's
// next character. Checked for every input:
// - MaskSecret is the reference's masking, left to right, longest first;
// - the stream, fed the text in pieces, has given out after each piece
//   exactly what the reference decides in the text so far, and holds fewer
//   than six bytes per byte of the secret;
// - everything it gives, joined, is MaskSecret of the whole.
// The input: one byte for the secret's length (up to 16), the secret, one
// byte that seeds the cuts, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/mask.h"
#include "common/utf8.h"
#include "fuzz_check.h"

namespace {

// One character of the secret: its code point, or none for a byte that is
// no UTF-8 (then only the byte itself spells it).
struct SecretChar {
  std::string bytes;
  std::optional<char32_t> rune;
};

std::vector<SecretChar> Chars(std::string_view secret) {
  std::vector<SecretChar> out;
  for (std::size_t at = 0; at < secret.size();) {
    const common::DecodedRune r = common::DecodeRune(secret.substr(at));
    SecretChar c{std::string(secret.substr(at, static_cast<std::size_t>(r.size))), std::nullopt};
    if (!(r.rune == common::kRuneError && r.size == 1)) c.rune = r.rune;
    out.push_back(c);
    at += static_cast<std::size_t>(r.size);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The complete JSON escapes at text[p], each with what it decodes to (none
// for a lone surrogate) and where it ends: a short one, or a \u one that is
// a pair when its first half is high.
struct Escape {
  std::optional<char32_t> rune;
  std::size_t end;
};

// Four hex digits at text[p], or -1.
long Hex4(std::string_view text, std::size_t p) {
  if (p + 4 > text.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = HexValue(text[p + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

constexpr std::string_view kShortLetters = "\"\\/bfnrt";
constexpr std::u32string_view kShortRunes = U"\"\\/\b\f\n\r\t";

std::vector<Escape> Escapes(std::string_view text, std::size_t p) {
  std::vector<Escape> out;
  if (p + 1 >= text.size() || text[p] != '\\') return out;
  if (const std::size_t i = kShortLetters.find(text[p + 1]); i != std::string_view::npos) {
    out.push_back({kShortRunes[i], p + 2});
  }
  if (text[p + 1] != 'u') return out;
  const long hi = Hex4(text, p + 2);
  if (hi < 0) return out;
  if (hi < 0xD800 || hi > 0xDBFF) {
    out.push_back(
        {hi >= 0xDC00 && hi <= 0xDFFF ? std::nullopt : std::optional<char32_t>(hi), p + 6});
    return out;
  }
  const long lo = text.substr(p + 6, 2) == "\\u" ? Hex4(text, p + 8) : -1;
  if (lo >= 0xDC00 && lo <= 0xDFFF) {
    out.push_back({static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00)), p + 12});
  } else {
    out.push_back({std::nullopt, p + 6});
  }
  return out;
}

// Whether text[p..], which ends too soon to hold a whole escape of `r`,
// agrees with one as far as it goes: byte by byte, hex digits by value.
bool BeginsEscapeOf(std::string_view text, std::size_t p, char32_t r) {
  const std::string_view rest = text.substr(p);
  if (rest == "\\") return true;  // every character has a \u escape
  std::vector<unsigned> units;
  if (r < 0x10000) {
    units = {static_cast<unsigned>(r)};
  } else {
    units = {0xD800 + ((r - 0x10000) >> 10), 0xDC00 + ((r - 0x10000) & 0x3FF)};
  }
  std::size_t i = 0;
  for (const unsigned u : units) {
    for (int part = 0; part < 6; ++part, ++i) {
      if (i == rest.size()) return true;
      if (part == 0 && rest[i] != '\\') return false;
      if (part == 1 && rest[i] != 'u') return false;
      if (part >= 2 && HexValue(rest[i]) != static_cast<int>((u >> (4 * (5 - part))) & 0xF)) {
        return false;
      }
    }
  }
  return false;  // whole: not cut short
}

// The longest spelling of chars[k..] from text[p], and whether the text ends
// (when `ended` is false) where one could still go on.
struct Spelled {
  long end = -1;
  bool open = false;
};

class Reference {
 public:
  Reference(std::string_view text, std::string_view secret, bool ended)
      : text_(text), chars_(Chars(secret)), ended_(ended) {}

  Spelled From(std::size_t p, std::size_t k) {
    if (k == chars_.size()) return {static_cast<long>(p), false};
    const std::size_t key = p * (chars_.size() + 1) + k;
    if (const auto it = memo_.find(key); it != memo_.end()) return it->second;
    Spelled best;
    const auto take = [&](std::size_t next) {
      const Spelled s = From(next, k + 1);
      best.end = std::max(best.end, s.end);
      best.open = best.open || s.open;
    };
    const SecretChar& c = chars_[k];
    if (p >= text_.size()) {
      best.open = !ended_;
    } else {
      const std::string_view here = text_.substr(p);
      if (here.substr(0, c.bytes.size()) == c.bytes) {
        take(p + c.bytes.size());
      } else if (!ended_ && here.size() < c.bytes.size() &&
                 std::string_view(c.bytes).substr(0, here.size()) == here) {
        best.open = true;
      }
      if (c.rune) {
        for (const Escape& e : Escapes(text_, p)) {
          if (e.rune == c.rune) take(e.end);
        }
        if (!ended_ && BeginsEscapeOf(text_, p, *c.rune)) best.open = true;
      }
    }
    memo_.emplace(key, best);
    return best;
  }

  // The masked text up to where the text could still decide, and that place
  // (the text's end when nothing is open).
  std::pair<std::string, std::size_t> Mask() {
    std::string out;
    std::size_t i = 0;
    while (i < text_.size()) {
      const Spelled s = chars_.empty() ? Spelled{} : From(i, 0);
      if (s.open) break;
      if (s.end >= 0) {
        out += common::kMaskedSecret;
        i = static_cast<std::size_t>(s.end);
      } else {
        out += text_[i++];
      }
    }
    return {out, i};
  }

 private:
  std::string_view text_;
  std::vector<SecretChar> chars_;
  bool ended_;
  std::unordered_map<std::size_t, Spelled> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t secretSize = std::min<std::size_t>(input[0] % 17, size - 1);
  const std::string secret(input.substr(1, secretSize));
  if (1 + secretSize >= size) return 0;
  unsigned seed = static_cast<unsigned char>(input[1 + secretSize]);
  const std::string_view text = input.substr(2 + secretSize);

  const std::string want = common::MaskSecret(text, secret);
  FUZZ_CHECK_EQ(want, Reference(text, secret, true).Mask().first);

  common::MaskStream stream(secret);
  std::string got;
  std::size_t fed = 0;
  while (fed < text.size()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>((seed >> 16) % 16, text.size() - fed);
    got += stream.Feed(text.substr(fed, piece));
    fed += piece;
    // The reference reads all the text so far again: only near the start,
    // so that long inputs stay fast.
    if (fed > 1024) continue;
    const auto [decided, heldFrom] = Reference(text.substr(0, fed), secret, false).Mask();
    FUZZ_CHECK_EQ(got, decided);
    FUZZ_CHECK(fed - heldFrom < std::max<std::size_t>(1, 6 * secret.size()));
  }
  got += stream.Finish();
  FUZZ_CHECK_EQ(got, want);
  return 0;
}
