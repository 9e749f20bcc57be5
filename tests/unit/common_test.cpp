#include <gtest/gtest.h>

#include "common/error.h"
#include "common/format.h"
#include "common/json_fields.h"
#include "common/json_text.h"
#include "common/mask.h"
#include "common/utf8.h"

namespace {

using common::Error;

// Wrapping forms a chain from the outer error to its cause. Is follows that chain inwards and
// compares identity, not text: twice reaches root through wrapped, while root knows nothing of
// wrapped.
TEST(ErrorValue, WrapKeepsCauseAndIdentity) {
  const Error root = Error::New("exit status 1");
  const Error wrapped = common::Errorf("cannot get node version: %w", root);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(wrapped.Text(), "cannot get node version: exit status 1");
  EXPECT_EQ(wrapped.Cause(), root);
  EXPECT_TRUE(wrapped.Is(root));
  EXPECT_TRUE(root.Is(root));
  // Equal texts are still different errors.
  EXPECT_FALSE(wrapped.Is(Error::New("exit status 1")));
  EXPECT_FALSE(root.Is(wrapped));

  const Error twice = common::Errorf("outer: %w", wrapped);
  EXPECT_TRUE(twice.Is(root));
  EXPECT_EQ(twice.Text(), "outer: cannot get node version: exit status 1");

  // A default-made Error stands for "no error": it is false, has an empty text and is not found in
  // any chain.
  const Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_FALSE(twice.Is(none));
  // %w with no error wraps nothing.
  EXPECT_FALSE(common::Errorf("x: %w", none).Cause());
}

TEST(MaskSecret, ReplacesEveryOccurrence) {
  struct Case {
    const char* text;
    const char* secret;
    const char* want;
  };
  const Case cases[] = {
      {"no secret here", "pw", "no secret here"},
      {"pw at the start, the end pw", "pw", "******** at the start, the end ********"},
      {"pwpw twice in a row", "pw", "**************** twice in a row"},
      {"aaaaa", "aa", "****************a"},  // left to right, no overlaps
      {"пароль: секрет.", "секрет", "пароль: ********."},
      {"nothing to hide", "", "nothing to hide"},
      {"", "pw", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::MaskSecret(c.text, c.secret), c.want) << c.text;
  }
}

// However the text is cut into pieces, the stream gives what masking all of
// it at once gives, and never a secret in halves: every cut of every case is
// tried, and every cut into three pieces of the short ones.
TEST(MaskStream, EveryCutMasksAsTheWholeText) {
  struct Case {
    std::string text;
    std::string secret;
  };
  const Case cases[] = {
      {"aaaaHunter2!ccccHunter2!", "Hunter2!"},
      {"xabax aba ab", "aba"},  // a secret that overlaps itself
      {"aaaaa", "aa"},
      {"HuntHunter2!", "Hunter2!"},  // a false start right before the secret
      {"пароль: секрет, ещё секре", "секрет"},
      {"nothing here", "pw"},
      {"pwp", "pw"},
      {"no secret set", ""},
  };
  for (const Case& c : cases) {
    const std::string want = common::MaskSecret(c.text, c.secret);
    for (std::size_t i = 0; i <= c.text.size(); ++i) {
      for (std::size_t j = i; j <= c.text.size(); ++j) {
        common::MaskStream stream(c.secret);
        std::string got = stream.Feed(std::string_view(c.text).substr(0, i));
        got += stream.Feed(std::string_view(c.text).substr(i, j - i));
        got += stream.Feed(std::string_view(c.text).substr(j));
        got += stream.Finish();
        ASSERT_EQ(got, want) << c.text << " cut at " << i << " and " << j;
      }
    }
  }
}

TEST(MaskStream, HoldsBackOnlyWhatCouldBeginTheSecret) {
  common::MaskStream stream("Hunter2!");
  EXPECT_EQ(stream.Feed("log: aaaaHun"), "log: aaaa");
  EXPECT_EQ(stream.Feed("ter2!cc"), "********cc");
  EXPECT_EQ(stream.Feed("Hu"), "");
  EXPECT_EQ(stream.Feed("go"), "Hugo");
  EXPECT_EQ(stream.Feed("H"), "");
  EXPECT_EQ(stream.Finish(), "H");  // the end decides: not the secret
}

// Bad format strings give text, not a failure: a missing argument shows as %!s(MISSING), a surplus
// one is dropped and a lone % at the end stays. %q escapes control characters, invalid bytes and
// unusual spaces, but leaves Cyrillic letters and emoji readable.
TEST(FormatText, Verbs) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Error err = Error::New("boom");
  const Case cases[] = {
      {common::Format("%s and %s", "a", std::string("b")), "a and b"},
      {common::Format("%d items, %d left", 3, -7L), "3 items, -7 left"},
      {common::Format("%v/%v", 65536u, err), "65536/boom"},
      {common::Format("%t %t", true, false), "true false"},
      {common::Format("unknown command %q for %q", "run", "workspace"),
       "unknown command \"run\" for \"workspace\""},
      {common::Format("%q", "a\"b\\c\n\t\x01\x7f"), R"("a\"b\\c\n\t\x01\x7f")"},
      {common::Format("%q", "Контур\xff"), "\"Контур\\xff\""},
      {common::Format("%q", "\u00a0\u2028\U0001F600"), "\"\\u00a0\\u2028\U0001F600\""},
      {common::Format("100%% of %s", "x"), "100% of x"},
      {common::Format("%s %s", "only"), "only %!s(MISSING)"},
      {common::Format("%s", "x", "extra"), "x"},
      {common::Format("tail %"), "tail %"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Invalid input has size 1 however long the broken sequence is, so a caller can step over one byte
// and go on decoding.
TEST(Utf8, DecodeRuneRejectsInvalidForms) {
  struct Case {
    std::string in;
    char32_t rune;
    int size;
  };
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xd0\x9a", 0x41A, 2},
      {"\xe2\x80\xa8", 0x2028, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\xaf", common::kRuneError, 1},          // overlong
      {"\xe0\x80\xaf", common::kRuneError, 1},      // overlong
      {"\xed\xa0\x80", common::kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", common::kRuneError, 1},  // above U+10FFFF
      {"\xe2\x80", common::kRuneError, 1},          // cut
      {"\x80", common::kRuneError, 1},
      {"\xef\xbf\xbd", 0xFFFD, 3},  // a real U+FFFD is valid
  };
  for (const Case& c : cases) {
    const auto d = common::DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
  // The byte \xff becomes one U+FFFD and \xd0\x9a is kept. The cut \xe2\x80 becomes two, one for
  // each byte, which follows from the step of one byte.
  EXPECT_EQ(common::ToValidUtf8("a\xff\xd0\x9a\xe2\x80"),
            "a\xef\xbf\xbd\xd0\x9a\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(common::IsValidUtf8("Контур"));
  EXPECT_FALSE(common::IsValidUtf8("a\xc0"));
}

// Trimming works on decoded characters, so it removes Unicode spaces of several bytes. Spaces
// inside the text stay, and an invalid byte ends the trimming like a letter would.
TEST(Utf8, TrimSpaceStopsAtFirstNonSpace) {
  EXPECT_EQ(common::TrimSpace("\u3000 a b \u2029\u0085"), "a b");
  EXPECT_EQ(common::TrimSpace("\xff \xff"), "\xff \xff");
  EXPECT_EQ(common::TrimSpace(" \xe2\x80 "), "\xe2\x80");  // a cut sequence is no space
  EXPECT_EQ(common::TrimSpace("\u200b"), "\u200b");        // zero width space has no White_Space
  EXPECT_EQ(common::TrimSpace(" \t "), "");
}

TEST(JsonText, CleanOnlyTouchesBadBytesAndLoneSurrogates) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"({"a":"\ud800"})", R"({"a":"\ufffd"})"},
      {R"({"a":"\udc00x"})", R"({"a":"\ufffdx"})"},
      {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},
      {R"({"a":"\ud83d\ud83d\ude00"})", R"({"a":"\ufffd\ud83d\ude00"})"},
      {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},
      {R"({"a":"\"\ud800"})", R"({"a":"\"\ufffd"})"},
      {"{\"a\":\"\xff\"}", "{\"a\":\"\xef\xbf\xbd\"}"},
      {R"({"\ud800":1})", R"({"\ufffd":1})"},
      {R"(\ud800)", R"(\ud800)"},  // outside a string nothing is an escape
      // A backslash before a non-ASCII byte (an invalid escape either way)
      // must not carry that byte past the UTF-8 check.
      {"{\"a\":\"\\\xff\"}", "{\"a\":\"\\\xef\xbf\xbd\"}"},
      {"{\"a\":\"\\\xc3\xa9\"}", "{\"a\":\"\\\xc3\xa9\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::CleanJsonText(c.in), c.want) << c.in;
}

TEST(JsonText, ReplaceHugeNumbersOnlyTouchesNumbersTooLargeForADouble) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      // Such numbers become 0, padded to their length so the parser's
      // positions stay those of the text.
      {"[1e999]", "[0    ]"},
      {"[-1E+400,2]", "[0      ,2]"},
      {"{\"a\": 1.8e308}", "{\"a\": 0      }"},
      {"[1" + std::string(309, '0') + "]", "[0" + std::string(309, ' ') + "]"},
      {"\xef\xbb\xbf"
       "1e999",
       "\xef\xbb\xbf"
       "0    "},
      {R"({"a":"1e999"})", R"({"a":"1e999"})"},
      {R"({"a":"\"1e999"})", R"({"a":"\"1e999"})"},
      {R"({"a\\":1e999})", R"({"a\\":0    })"},
      {"[1e-999,1.7976931348623157e308," + std::string(308, '9') + "]",
       "[1e-999,1.7976931348623157e308," + std::string(308, '9') + "]"},
      // Where the parser would not read a number, nothing changes: "-0" would
      // mend the first text, a valid number the others.
      {"--1e999", "--1e999"},
      {"[01e999]", "[01e999]"},
      {"[1.e999]", "[1.e999]"},
      {"[x1e999]", "[x1e999]"},
      {"[1e999x]", "[1e999x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::ReplaceHugeNumbers(c.in), c.want) << c.in;
}

// The parser would stop at the NUL byte and take the object before it.
TEST(JsonFields, NulByteAfterTheValueIsMalformed) {
  // The NUL is appended as a character because a string built from a C literal would end at it.
  const std::string text = std::string(R"({"name":"a","version":"1"})") + '\0' + "junk";
  std::vector<std::string> values;
  const Error err =
      common::DecodeJsonFields(text, {"name", "version"}, values, common::JsonFieldTypes::kStrict);
  EXPECT_TRUE(err);
  // After a failure there is still one entry per requested name, and they are empty: the "a" and
  // "1" that precede the NUL must not leak out.
  EXPECT_EQ(values, (std::vector<std::string>{"", ""}));
}

}  // namespace
