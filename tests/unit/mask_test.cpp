// The password masked in every spelling a JSON string can give it: each
// character as itself or escaped, mixed freely; never a text that only looks
// like a start; and as a stream, the same whatever the cuts.
#include "common/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using common::MaskSecret;
using common::MaskStream;

// Spellings of secrets, each between brackets in the text: masked whole.
TEST(MaskSecret, MasksEverySpellingOfTheSecret) {
  struct Case {
    std::string secret;
    std::string spelling;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, beyond U+FFFF
  const Case cases[] = {
      // A backslash: as itself too, not only escaped.
      {R"(p\ss)", R"(p\ss)"},
      {R"(p\ss)", R"(p\\ss)"},
      {R"(p\ss)", R"(p\u005css)"},
      {R"(p\ss)", R"(p\u005Css)"},
      {R"(p\ss)", R"(\u0070\u005C\u0073\u0073)"},
      {R"(p\ss)", R"(p\\\u0073s)"},
      {R"(\x)", R"(\u005Cx)"},
      {R"(\x)", R"(\\x)"},
      // Quote and slash.
      {R"(a"b/c)", R"(a"b/c)"},
      {R"(a"b/c)", R"(a\"b\/c)"},
      {R"(a"b/c)", R"(a\"b/c)"},
      {R"(a"b/c)", R"(a\u0022b\u002fc)"},
      {R"(a"b/c)", R"(a\u0022b\u002Fc)"},
      {R"(a"b/c)", R"(\u0061\"b\/\u0063)"},
      // Control characters, as themselves and in both escapes.
      {"x\ty\nz\b\f\r", "x\ty\nz\b\f\r"},
      {"x\ty\nz\b\f\r", R"(x\ty\nz\b\f\r)"},
      {"x\ty\nz\b\f\r", R"(x\u0009y\u000az\u0008\u000c\u000d)"},
      {"x\ty\nz\b\f\r", R"(x\u0009y\u000Az\b\u000C\r)"},
      // Cyrillic: as UTF-8, as \u escapes in either case, mixed.
      {"пароль", "пароль"},
      {"пароль", R"(\u043f\u0430\u0440\u043e\u043b\u044c)"},
      {"пароль", R"(\u043F\u0430\u0440\u043E\u043B\u044C)"},
      {"пароль", R"(п\u0430р\u043Eль)"},
      // Beyond U+FFFF: a surrogate pair, its hex digits in either case.
      {"k" + smile + "y", "k" + smile + "y"},
      {"k" + smile + "y", R"(k\ud83d\ude00y)"},
      {"k" + smile + "y", R"(k\uD83D\uDE00y)"},
      {"k" + smile + "y", R"(\u006b\uD83d\uDe00\u0079)"},
      // A byte that is no UTF-8 has only itself.
      {"a\xFF"
       "b",
       "a\xFF"
       "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskSecret("[" + c.spelling + "]", c.secret), "[********]")
        << c.secret << " spelled " << c.spelling;
  }
}

// Texts that begin like a spelling, or spell something else: left alone.
TEST(MaskSecret, LeavesWhatOnlyLooksLikeTheSecret) {
  struct Case {
    std::string secret;
    std::string text;
  };
  const Case cases[] = {
      {R"(p\ss)", R"(p\\sx)"},
      {R"(p\ss)", R"(p\\\\ss)"},    // decodes to p\\ss
      {R"(p\ss)", R"(p\u005ss)"},   // three hex digits
      {R"(p\ss)", R"(p\u005gss)"},  // not a hex digit
      {R"(p\ss)", R"(p\U005css)"},  // JSON's u is lowercase
      {R"(p\ss)", R"(P\\ss)"},      // only hex digits take either case
      {"pass", R"(pa\ss)"},         // \s is no escape
      {"a/b", R"(a\\b)"},           // another character's escape
      {"a\"b", R"(a\'b)"},
      {"k\xF0\x9F\x98\x80y", R"(k\ud83dy)"},        // half a pair
      {"k\xF0\x9F\x98\x80y", R"(k\ude00\ud83dy)"},  // the halves swapped
      {"k\xF0\x9F\x98\x80y", R"(k\uf09f\u9880y)"},  // its bytes, not its pair
      {"a\xFF"
       "b",
       R"(a\u00ffb)"},                  // U+00FF is another text
      {"\xD0\xBF", R"(\u00d0\u00bf)"},  // "п" is one character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskSecret(c.text, c.secret), c.text) << c.secret << " in " << c.text;
  }
}

// Where spellings could overlap: left to right, and at one place the longest,
// so a backslash escaped is never half masked.
TEST(MaskSecret, TakesTheLongestSpellingAtTheLeftmostPlace) {
  struct Case {
    std::string text;
    std::string secret;
    std::string want;
  };
  const Case cases[] = {
      {"aaaaa", "aa", "****************a"},
      {R"(a\\)", R"(a\)", "********"},
      {R"(a\u005C.)", R"(a\)", "********."},
      {R"(\\\)", R"(\)", "****************"},  // \\ then \ alone
      {R"(\\\\\)", R"(\\)", R"(********\)"},   // \\ and \\ as one, then \ alone
      {R"(p\\ss p\ss)", R"(p\ss)", "******** ********"},
      // A spelling shown after an escaped backslash still shows the
      // password to whoever reads it.
      {R"(\\u0070ass!)", "pass", R"(\********!)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskSecret(c.text, c.secret), c.want) << c.secret << " in " << c.text;
  }
}

// However the text is cut into pieces, the stream gives what masking all of
// it at once gives: every cut into three pieces of texts full of escapes.
TEST(MaskStream, EveryCutOfEscapedSpellingsMasksAsTheWholeText) {
  struct Case {
    std::string text;
    std::string secret;
  };
  const Case cases[] = {
      {R"({"message":"p\\ss, p\u005Css; not p\\sx"})", R"(p\ss)"},
      {R"(p\\\u0073s p\ss)", R"(p\ss)"},
      // A pair cut at the end of the text is no spelling.
      {R"(k\uD83D\uDE00y, k\ud83d\ude0)", "k\xF0\x9F\x98\x80y"},
      // A whole spelling at the end that a longer one could have replaced.
      {R"(a\\ a\)", R"(a\)"},
      // Backslashes that can be read many ways.
      {R"(x\\\\\\\y\\\)", R"(\\)"},
      {R"(п\u0430р\u043Eль, пар)", "пароль"},
      {R"(Hunter2! \u0048unter2\u0021 Hunt)", "Hunter2!"},
  };
  for (const Case& c : cases) {
    const std::string want = MaskSecret(c.text, c.secret);
    ASSERT_NE(want, c.text) << c.text;  // each holds a spelling
    for (std::size_t i = 0; i <= c.text.size(); ++i) {
      for (std::size_t j = i; j <= c.text.size(); ++j) {
        MaskStream stream(c.secret);
        std::string got = stream.Feed(std::string_view(c.text).substr(0, i));
        got += stream.Feed(std::string_view(c.text).substr(i, j - i));
        got += stream.Feed(std::string_view(c.text).substr(j));
        got += stream.Finish();
        ASSERT_EQ(got, want) << c.text << " cut at " << i << " and " << j;
      }
    }
  }
}

// The stream gives out everything up to the first place where a spelling
// could still begin, or still grow longer; the end of the text decides what
// was held.
TEST(MaskStream, HoldsBackOnlyWhatCouldStillBeASpelling) {
  struct Step {
    const char* piece;  // null: Finish
    const char* given;
  };
  struct Case {
    std::string secret;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {R"(p\ss)",
       {{R"(log p\)", "log "},
        {R"(\)", ""},
        {"s", ""},
        {"s!", "********!"},
        {R"(x\u00)", "x"},
        {"41 ", R"(\u0041 )"},
        {"p", ""},
        {nullptr, "p"}}},
      // A whole spelling waits while a longer one may follow.
      {R"(a\)", {{R"(a\)", ""}, {"b", "********b"}, {R"(a\)", ""}, {nullptr, "********"}}},
      {R"(a\)", {{R"(a\)", ""}, {R"(\)", "********"}, {"!", "!"}}},
      // Half a pair is held, and given out as it is once the rest differs.
      {"k\xF0\x9F\x98\x80y", {{R"(k\uD83D\uDE0)", ""}, {"1y", R"(k\uD83D\uDE01y)"}}},
  };
  for (const Case& c : cases) {
    MaskStream stream(c.secret);
    std::string fed;
    for (const Step& s : c.steps) {
      fed += s.piece ? s.piece : "<end>";
      EXPECT_EQ(s.piece ? stream.Feed(s.piece) : stream.Finish(), s.given)
          << c.secret << " after " << fed;
    }
  }
}

// Nothing is held at all for a secret whose first byte and backslash the
// text lacks, and a stream moved keeps what it held.
TEST(MaskStream, MovesWithWhatItHolds) {
  MaskStream stream("Hunter2!");
  EXPECT_EQ(stream.Feed("plain text, no start\n"), "plain text, no start\n");
  EXPECT_EQ(stream.Feed("then Hun"), "then ");
  MaskStream moved = std::move(stream);
  EXPECT_EQ(moved.Feed("ter2!"), "********");
  EXPECT_EQ(moved.Finish(), "");
  MaskStream none("");
  EXPECT_EQ(none.Feed(R"(p\ss)"), R"(p\ss)");
  EXPECT_EQ(none.Finish(), "");
}

}  // namespace
