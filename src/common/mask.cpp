#include "common/mask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace common {

namespace {

// One way to write one character of the secret: its bytes, and which of them
// are hex digits that match in either case.
struct Form {
  std::array<char, 12> bytes{};
  std::uint8_t size = 0;
  std::uint16_t anyCase = 0;  // bit i: bytes[i] is a hex letter, kept lowercase
};

// How a form stands against the text from a place: it does not match, it
// matches whole, or it matches as far as the text goes, which ends first.
enum class Fit { kNo, kWhole, kCut };

Fit FitAt(const Form& form, std::string_view text, std::size_t at) {
  const std::size_t n = std::min<std::size_t>(form.size, text.size() - at);
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(text[at + i]);
    // Only 'A'..'F' and 'a'..'f' give a lowercase hex letter here.
    if ((form.anyCase >> i) & 1u) c |= 0x20;
    if (c != static_cast<unsigned char>(form.bytes[i])) return Fit::kNo;
  }
  return n == form.size ? Fit::kWhole : Fit::kCut;
}

void AppendUnitEscape(Form& form, char32_t unit) {
  constexpr char kHex[] = "0123456789abcdef";
  form.bytes[form.size++] = '\\';
  form.bytes[form.size++] = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) {
    const char digit = kHex[(unit >> shift) & 0xF];
    if (digit >= 'a') form.anyCase |= static_cast<std::uint16_t>(1u << form.size);
    form.bytes[form.size++] = digit;
  }
}

// The letter of a character's two-byte escape, 0 when it has none.
char ShortEscape(char32_t c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

}  // namespace

class SecretSpellings {
 public:
  explicit SecretSpellings(std::string_view secret);

  // Where masking stopped: `open` when a spelling may begin at `at` and the
  // text ended before that was decided.
  struct Stop {
    std::size_t at;
    bool open;
  };

  // Appends `text` from `from` to `out` with every spelling masked, looking
  // for spellings that begin before `stop`. Without `ended`, more text may
  // follow: masking stops (open) at the first place that text could still
  // decide, and what comes before it is appended. Otherwise it stops at `stop`
  // or at the end of the last spelling masked, whichever is later, with the
  // bytes before it appended.
  Stop Mask(std::string& out, std::string_view text, std::size_t from, std::size_t stop,
            bool ended);

  // The most bytes one spelling of the whole secret takes.
  std::size_t Longest() const { return longest_; }

 private:
  // As itself, with its two-byte escape, with its \u escape (or pair).
  static constexpr int kMostForms = 3;
  struct Char {
    char first = 0;  // its first byte as itself
    std::uint8_t count = 0;
    std::array<Form, kMostForms> forms;  // as itself first, then its escapes
  };

  enum class Kind { kNone, kFound, kOpen };
  struct Match {
    Kind kind;
    std::size_t size;  // kFound: the longest spelling's
  };
  Match MatchAt(std::string_view text, std::size_t at, bool ended);
  // Appends to `ends` (n of them so far) the ends of the forms of `c` that
  // match where a spelling begun at text[at] has come to `end`; false when
  // a form is cut by the end of a text that goes on.
  static bool Step(const Char& c, std::string_view text, std::size_t at, std::uint32_t end,
                   bool ended, std::uint32_t* ends, int& n);
  // Whether an escape of the first character may begin at text[at].
  bool CanBeginEscaped(std::string_view text, std::size_t at, bool ended) const;
  // Whether the first character as itself, and what may follow it, begins
  // at text[at].
  bool CanBeginAsItself(std::string_view text, std::size_t at, bool ended) const;

  // The first eight bytes (or fewer) of an escape of the first character,
  // as one word, with the bits that count and those that fold the case.
  struct Start {
    std::uint64_t bytes = 0, mask = 0, anyCase = 0;
  };

  std::vector<Char> chars_;
  std::array<Start, kMostForms - 1> escapeStart_;
  std::uint8_t escapeStarts_ = 0;
  std::size_t longest_ = 0;
  bool escapedFirst_ = false;  // the first character can be an escape
  // Scratch of MatchAt once a spelling branched: the ends (from its start)
  // of the ways the characters matched so far can be spelled.
  std::vector<std::uint32_t> ends_, next_;
};

SecretSpellings::SecretSpellings(std::string_view secret) {
  for (std::size_t at = 0; at < secret.size();) {
    const DecodedRune r = DecodeRune(secret.substr(at));
    Char c;
    c.first = secret[at];
    Form& raw = c.forms[c.count++];
    raw.size = static_cast<std::uint8_t>(r.size);
    std::memcpy(raw.bytes.data(), secret.data() + at, raw.size);
    // An invalid byte decodes as U+FFFD of one byte (the real one has three)
    // and has no escape.
    if (r.rune != kRuneError || r.size != 1) {
      if (const char letter = ShortEscape(r.rune)) {
        Form& f = c.forms[c.count++];
        f.bytes[0] = '\\';
        f.bytes[1] = letter;
        f.size = 2;
      }
      Form& u = c.forms[c.count++];
      if (r.rune < 0x10000) {
        AppendUnitEscape(u, r.rune);
      } else {
        const char32_t v = r.rune - 0x10000;
        AppendUnitEscape(u, 0xD800 + (v >> 10));
        AppendUnitEscape(u, 0xDC00 + (v & 0x3FF));
      }
    }
    if (chars_.empty()) {
      // The first character's escapes, as words for CanBeginEscaped.
      escapedFirst_ = c.count > 1;
      for (std::uint8_t i = 1; i < c.count; ++i) {
        const Form& f = c.forms[i];
        std::array<unsigned char, sizeof(std::uint64_t)> bytes{}, mask{}, anyCase{};
        for (std::size_t b = 0; b < bytes.size() && b < f.size; ++b) {
          bytes[b] = static_cast<unsigned char>(f.bytes[b]);
          mask[b] = 0xFF;
          if ((f.anyCase >> b) & 1u) anyCase[b] = 0x20;
        }
        Start& e = escapeStart_[escapeStarts_++];
        std::memcpy(&e.bytes, bytes.data(), sizeof e.bytes);
        std::memcpy(&e.mask, mask.data(), sizeof e.mask);
        std::memcpy(&e.anyCase, anyCase.data(), sizeof e.anyCase);
      }
    }
    std::uint8_t most = 0;
    for (std::uint8_t i = 0; i < c.count; ++i) most = std::max(most, c.forms[i].size);
    longest_ += most;
    chars_.push_back(c);
    at += static_cast<std::size_t>(r.size);
  }
}

inline bool SecretSpellings::CanBeginEscaped(std::string_view text, std::size_t at,
                                             bool ended) const {
  if (text.size() - at >= sizeof(std::uint64_t)) {
    // Up to eight bytes of each escape at once, hex letters in either case.
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    for (std::uint8_t i = 0; i < escapeStarts_; ++i) {
      const Start& e = escapeStart_[i];
      if (((word | e.anyCase) & e.mask) == e.bytes) return true;
    }
    return false;
  }
  const Char& c = chars_.front();
  for (std::uint8_t i = 1; i < c.count; ++i) {
    const Fit fit = FitAt(c.forms[i], text, at);
    if (fit == Fit::kWhole || (fit == Fit::kCut && !ended)) return true;
  }
  return false;
}

inline bool SecretSpellings::CanBeginAsItself(std::string_view text, std::size_t at,
                                              bool ended) const {
  const Form& raw = chars_.front().forms[0];
  const Fit fit = FitAt(raw, text, at);
  if (fit != Fit::kWhole) return fit == Fit::kCut && !ended;
  if (chars_.size() == 1) return true;
  const std::size_t next = at + raw.size;
  if (next == text.size()) return !ended;
  return text[next] == chars_[1].first || text[next] == '\\';
}

bool SecretSpellings::Step(const Char& c, std::string_view text, std::size_t at, std::uint32_t end,
                           bool ended, std::uint32_t* ends, int& n) {
  const std::size_t p = at + end;
  if (p == text.size()) return ended;
  // Its first form is itself; the escapes begin with a backslash.
  std::uint8_t from = 0, to = c.count;
  if (text[p] != '\\') {
    if (text[p] != c.first) return true;
    to = 1;
  } else if (c.first != '\\') {
    from = 1;
  }
  for (std::uint8_t i = from; i < to; ++i) {
    switch (FitAt(c.forms[i], text, p)) {
      case Fit::kWhole:
        ends[n++] = end + c.forms[i].size;
        break;
      case Fit::kCut:
        // Whatever else matches here, this one could still end later.
        if (!ended) return false;
        break;
      case Fit::kNo:
        break;
    }
  }
  return true;
}

SecretSpellings::Match SecretSpellings::MatchAt(std::string_view text, std::size_t at, bool ended) {
  std::uint32_t found[kMostForms];
  int n = 0;
  std::uint32_t end = 0;
  std::size_t k = 0;
  // One way through while each character matches in one form only, the
  // common case: no scratch needed.
  for (; k < chars_.size(); ++k) {
    n = 0;
    if (!Step(chars_[k], text, at, end, ended, found, n)) return {Kind::kOpen, 0};
    if (n == 0) return {Kind::kNone, 0};
    if (n > 1) break;
    end = found[0];
  }
  if (k == chars_.size()) return {Kind::kFound, end};
  // A backslash of the secret met one in the text, which may be itself or
  // begin an escape: every way on is followed, each end once.
  ends_.assign(found, found + n);
  for (++k; k < chars_.size(); ++k) {
    next_.clear();
    for (const std::uint32_t from : ends_) {
      n = 0;
      if (!Step(chars_[k], text, at, from, ended, found, n)) return {Kind::kOpen, 0};
      next_.insert(next_.end(), found, found + n);
    }
    if (next_.empty()) return {Kind::kNone, 0};
    std::sort(next_.begin(), next_.end());
    next_.erase(std::unique(next_.begin(), next_.end()), next_.end());
    ends_.swap(next_);
  }
  return {Kind::kFound, *std::max_element(ends_.begin(), ends_.end())};
}

SecretSpellings::Stop SecretSpellings::Mask(std::string& out, std::string_view text,
                                            std::size_t from, std::size_t stop, bool ended) {
  // A spelling begins with the first character as itself or with a
  // backslash; between such bytes the text is scanned, never matched. The
  // first character as itself is looked for by its last byte: in UTF-8 the
  // first byte of a character is shared by a whole alphabet.
  const char first = chars_.front().first;
  const std::size_t lastOfFirst = chars_.front().forms[0].size - 1u;
  const char key = chars_.front().forms[0].bytes[lastOfFirst];
  const bool backslashToo = escapedFirst_ && first != '\\';
  const auto find = [text](char byte, std::size_t at) -> std::size_t {
    if (at >= text.size()) return std::string_view::npos;
    const void* hit = std::memchr(text.data() + at, byte, text.size() - at);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
               : std::string_view::npos;
  };
  const auto findBackslash = [text, &find](std::size_t at) -> std::size_t {
    // Backslashes come close together in some outputs (escaped paths and
    // quotes): the next few bytes are looked at before calling memchr.
    for (const std::size_t near = std::min(text.size(), at + 8); at < near; ++at) {
      if (text[at] == '\\') return at;
    }
    return find('\\', at);
  };
  const auto findFirst = [text, &find, first, key, lastOfFirst](std::size_t at) -> std::size_t {
    const std::size_t hit = find(key, at + lastOfFirst);
    if (hit != std::string_view::npos) return hit - lastOfFirst;
    // One cut by the end of the text has no last byte yet.
    for (at = std::max(at, text.size() - std::min(text.size(), lastOfFirst)); at < text.size();
         ++at) {
      if (text[at] == first) return at;
    }
    return std::string_view::npos;
  };
  std::size_t nextFirst = findFirst(from);
  std::size_t nextBackslash = backslashToo ? findBackslash(from) : std::string_view::npos;
  std::size_t copied = from;
  for (;;) {
    const std::size_t at = std::min(nextFirst, nextBackslash);
    if (at >= stop) break;
    std::size_t resume = at + 1;
    // Most places are told apart from a spelling by a byte or two, before
    // the matching proper: a backslash that begins another escape, the
    // first byte followed by what cannot come next.
    if (!(text[at] == first && CanBeginAsItself(text, at, ended)) &&
        !(text[at] == '\\' && CanBeginEscaped(text, at, ended))) {
      if (nextFirst == at) nextFirst = findFirst(resume);
      if (nextBackslash == at) nextBackslash = findBackslash(resume);
      continue;
    }
    const Match m = MatchAt(text, at, ended);
    if (m.kind == Kind::kOpen) {
      out.append(text, copied, at - copied);
      return {at, true};
    }
    if (m.kind == Kind::kFound) {
      out.append(text, copied, at - copied);
      out.append(kMaskedSecret);
      resume = copied = at + m.size;
    }
    if (nextFirst < resume) nextFirst = findFirst(resume);
    if (nextBackslash < resume) nextBackslash = findBackslash(resume);
  }
  if (copied >= stop) return {copied, false};
  out.append(text, copied, stop - copied);
  return {stop, false};
}

std::string MaskSecret(std::string_view text, std::string_view secret) {
  if (secret.empty() || (text.find(secret.front()) == std::string_view::npos &&
                         text.find('\\') == std::string_view::npos)) {
    return std::string(text);
  }
  SecretSpellings spellings(secret);
  std::string out;
  out.reserve(text.size());
  spellings.Mask(out, text, 0, text.size(), true);
  return out;
}

MaskStream::MaskStream(std::string secret)
    : spellings_(secret.empty() ? nullptr : std::make_unique<SecretSpellings>(secret)) {}

MaskStream::~MaskStream() = default;
MaskStream::MaskStream(MaskStream&&) noexcept = default;
MaskStream& MaskStream::operator=(MaskStream&&) noexcept = default;

std::string MaskStream::Feed(std::string_view piece) {
  if (!spellings_) return std::string(piece);
  std::string out;
  out.reserve(held_.size() + piece.size());
  std::size_t from = 0;
  if (!held_.empty()) {
    // What was held is decided within one spelling's length of its end, so
    // only that much of the piece joins it; the rest is masked in place.
    std::string joined = std::move(held_);
    held_.clear();
    const std::size_t heldSize = joined.size();
    joined.append(piece, 0, std::min(piece.size(), spellings_->Longest()));
    const SecretSpellings::Stop s = spellings_->Mask(out, joined, 0, heldSize, false);
    if (s.open) {
      // Undecided within one spelling's length: the piece was all joined.
      held_.assign(joined, s.at);
      return out;
    }
    from = s.at - heldSize;
  }
  const SecretSpellings::Stop s = spellings_->Mask(out, piece, from, piece.size(), false);
  if (s.open) held_.assign(piece.substr(s.at));
  return out;
}

std::string MaskStream::Finish() {
  const std::string held = std::exchange(held_, {});
  if (held.empty()) return held;
  // What was held may hold a whole spelling that waited for a longer one.
  std::string out;
  spellings_->Mask(out, held, 0, held.size(), true);
  return out;
}

}  // namespace common
