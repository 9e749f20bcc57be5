/*
 * Fixes the settings file's format in both directions: the exact bytes the encoder writes, and
 * what the decoder makes of sound, odd and broken text. A last test feeds one into the other. The
 * decoder is judged only by the configuration it returns: malformed text gives one with every
 * field empty, while a value of the wrong type empties just its own field.
 */
#include "config/settings_file.h"

#include <gtest/gtest.h>

namespace {

using config::DecodeSettingsFile;
using config::EncodeJsonString;
using config::EncodeSettingsFile;
using config::SyncConfiguration;

TEST(SettingsFileEncode, WholeFileLayout) {
  // The braces fill by position: DSN, master, password, path, environment name. The expected
  // values of the decode table follow the same order.
  SyncConfiguration c{"h1:26379,h2:26379", "master", "", "/home/u/pkg", "dev-factory"};
  // An empty password is still written as a key with an empty string, and each field is indented
  // by one space.
  EXPECT_EQ(EncodeSettingsFile(c),
            "{\n"
            " \"redisDsn\": \"h1:26379,h2:26379\",\n"
            " \"redisMaster\": \"master\",\n"
            " \"redisPassword\": \"\",\n"
            " \"path\": \"/home/u/pkg\",\n"
            " \"envName\": \"dev-factory\"\n"
            "}");
}

TEST(SettingsFileEncode, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a<b>", R"("a\u003cb\u003e")"},
      {"x&y", R"("x\u0026y")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\work\pkg)", R"("C:\\work\\pkg")"},
      {"a/b", R"("a/b")"},
      {"tab\there", R"("tab\there")"},
      {"cr\rlf\n", R"("cr\rlf\n")"},
      {std::string("nul\0bel\a\x1f", 9), R"("nul\u0000bel\u0007\u001f")"},
      {"\b\f", R"("\u0008\u000c")"},
      {"del\x7f", "\"del\x7f\""},
      {"Контур", "\"Контур\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"cut\xd0", R"("cut\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"emoji\xf0\x9f\x98\x80", "\"emoji\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeJsonString(c.in), c.want) << c.in;
  }
}

TEST(SettingsFileEncode, EndsWithBraceAndNoLineFeed) {
  // The last field ends in a line feed to show that it comes out as a backslash and an n, not as a
  // raw line break before the closing brace.
  const std::string text = EncodeSettingsFile({"a", "b", "c", "d", "e\n"});
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find(R"( "envName": "e\n")"), std::string::npos);
}

TEST(SettingsFileDecode, Table) {
  // An empty want, written {}, means that all five fields are empty, which is how a rejected file
  // looks.
  struct Case {
    const char* name;
    std::string text;
    SyncConfiguration want;
  };
  // Keys match regardless of case, and the last match in file order wins even if its type is
  // wrong: "a" followed by 1 leaves the path empty. The bytes C5 BF are the long s, which folds to
  // s, so that key still reaches RedisDsn. A number beyond a double's range, such as 1e999, counts
  // as a wrong type for its field and does not spoil the rest, but a missing brace still empties
  // everything.
  const Case cases[] = {
      {"all five",
       R"({"redisDsn":"d","redisMaster":"m","redisPassword":"p","path":"/x","envName":"e"})",
       {"d", "m", "p", "/x", "e"}},
      {"wrong types empty only their field",
       R"({"path": 5, "envName": "dev", "redisDsn": null, "redisMaster": true, "redisPassword": {"a":"b"}})",
       {"", "", "", "", "dev"}},
      {"array value", R"({"path": ["a"], "envName": "e"})", {"", "", "", "", "e"}},
      {"capitalised keys",
       R"({"REDISDSN":"d","RedisMaster":"m","PATH":"p"})",
       {"d", "m", "", "p", ""}},
      {"kelvin sign and long s fold",
       "{\"redi\xc5\xbf"
       "Dsn\":\"d\",\"envName\":\"e\"}",
       {"d", "", "", "", "e"}},
      {"later duplicate wins", R"({"path":"a","path":"b"})", {"", "", "", "b", ""}},
      {"later duplicate wins across case", R"({"path":"a","PATH":"b"})", {"", "", "", "b", ""}},
      {"earlier exact key loses to later folded key",
       R"({"PATH":"b","path":"a"})",
       {"", "", "", "a", ""}},
      {"later wrong type empties", R"({"path":"a","path":1})", {"", "", "", "", ""}},
      {"unknown keys and nesting ignored",
       R"({"x":{"path":"no"},"path":"yes","y":[1,{"envName":"z"}]})",
       {"", "", "", "yes", ""}},
      {"escapes undone",
       R"({"path":"C:\\w\\p","envName":"a\u003cb\u0026\n"})",
       {"", "", "", "C:\\w\\p", "a<b&\n"}},
      {"values not trimmed", R"({"envName":"  dev  "})", {"", "", "", "", "  dev  "}},
      {"top level array", R"(["path","x"])", {}},
      {"top level string", R"("x")", {}},
      {"top level null", "null", {}},
      {"empty file", "", {}},
      {"not json", "path=x", {}},
      {"trailing garbage", R"({"path":"x"} y)", {}},
      {"NUL byte and garbage after the object", std::string(R"({"path":"x"})") + '\0' + "y", {}},
      {"cut file", R"({"path":"x","envName":"e")", {}},
      {"invalid utf8 becomes U+FFFD", "{\"path\":\"a\xffz\"}", {"", "", "", "a\xef\xbf\xbdz", ""}},
      {"lone surrogate escape becomes U+FFFD",
       R"({"path":"a\ud800z"})",
       {"", "", "", "a\xef\xbf\xbdz", ""}},
      {"surrogate pair kept", R"({"path":"\ud83d\ude00"})", {"", "", "", "\xf0\x9f\x98\x80", ""}},
      {"escaped backslash before u is no escape",
       R"({"path":"\\ud800"})",
       {"", "", "", "\\ud800", ""}},
      {"invalid byte outside strings is malformed", "{\"path\":\"x\"}\xff", {}},
      {"byte-order mark before the object", "\xef\xbb\xbf{\"path\":\"p\"}", {"", "", "", "p", ""}},
      {"number too large for a double under an unknown key",
       R"({"x":1e999,"path":"p","y":[-1E+400,{"z":1e400}]})",
       {"", "", "", "p", ""}},
      {"number too large for a double empties its own field only",
       R"({"path":1e999,"envName":"e","redisDsn":-1e400})",
       {"", "", "", "", "e"}},
      {"such a number in a string is text", R"({"path":"1e999"})", {"", "", "", "1e999", ""}},
      {"such a number does not mend a malformed file", R"({"x":1e999,"path":"p")", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeSettingsFile(c.text), c.want) << c.name;
  }
}

TEST(SettingsFileDecode, ReadsBackWhatItWrites) {
  // Mixes characters the encoder escapes (angle brackets, U+2028, tab, backslash, quote, 0x01)
  // with ones it writes as they are (Cyrillic, 0x7f); both kinds must come back unchanged.
  const SyncConfiguration c{"a<b>&", "\u2028m\t", "", "C:\\pkg\\\"q\"", "Контур \x01 \x7f"};
  EXPECT_EQ(DecodeSettingsFile(EncodeSettingsFile(c)), c);
  SyncConfiguration bad{"x\xff", "", "", "", ""};
  EXPECT_EQ(DecodeSettingsFile(EncodeSettingsFile(bad)).RedisDsn, "x\xef\xbf\xbd");
}

}  // namespace
