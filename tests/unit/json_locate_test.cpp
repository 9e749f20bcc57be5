#include "common/json_locate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Positions and steps print readably in failure messages.
namespace common {
void PrintTo(const JsonPosition& p, std::ostream* os) { *os << p.line << ":" << p.column; }
void PrintTo(const JsonPathStep& s, std::ostream* os) {
  if (s.isIndex) {
    *os << "[" << s.index << "]";
  } else {
    *os << "['" << s.name << "']";
  }
}
}  // namespace common

namespace {

using common::JsonPathStep;
using common::JsonPosition;
using common::LocateJsonValue;
using common::ParseJsonPath;

// A form as a package holds it, with what makes positions hard: a byte order
// mark, Cyrillic text and a character beyond U+FFFF before values, escaped
// and duplicate keys, nested arrays. Columns are in UTF-16 code units: the
// emoji of line 10 counts two.
std::string Form(const std::string& eol) {
  const char* const lines[] = {
      "\xEF\xBB\xBF{",
      R"(  "name": "форма",)",
      R"(  "fields": [)",
      R"(    {"id": "a", "rules": [1, [2, 3]]},)",
      R"(    {"id": "б"})",
      R"(  ],)",
      R"(  "with \"quote\" and \\ and \u00fc": true,)",
      R"(  "dup": 1, "dup": {"inner": 2},)",
      R"(  "gone": {"x": 1}, "gone": {"y": 2},)",
      "  \"эмодзи\xF0\x9F\x98\x80\": 0, \"next\": null,",
      R"(  "a.b": {"c[0]": "dotted"},)",
      R"(  "": "empty key")",
      "}",
  };
  std::string text;
  for (const char* line : lines) text += std::string(line) + eol;
  return text;
}

TEST(JsonLocate, ValuesOfTheFormAreFoundWithAnyLineEnd) {
  struct Case {
    const char* path;
    std::optional<JsonPosition> want;
  };
  const Case cases[] = {
      {"$", JsonPosition{1, 1}},
      {"$.name", JsonPosition{2, 11}},
      {"name", JsonPosition{2, 11}},
      {"$['name']", JsonPosition{2, 11}},
      {R"($["name"])", JsonPosition{2, 11}},
      {"$.fields", JsonPosition{3, 13}},
      {"$.fields[0]", JsonPosition{4, 5}},
      {"$.fields[0].rules[1]", JsonPosition{4, 30}},
      {"$.fields[0].rules[1][0]", JsonPosition{4, 31}},
      {"fields[0]['rules'][1][1]", JsonPosition{4, 34}},
      {"$.fields[1].id", JsonPosition{5, 12}},
      {R"($["with \"quote\" and \\ and ü"])", JsonPosition{7, 39}},
      {R"($['with "quote" and \\ and \u00fc'])", JsonPosition{7, 39}},
      // The last of two equal keys counts, and only what lies below it.
      {"$.dup", JsonPosition{8, 20}},
      {"$.dup.inner", JsonPosition{8, 30}},
      {"$.gone.y", JsonPosition{9, 35}},
      {"$.gone.x", std::nullopt},
      {"$['эмодзи\xF0\x9F\x98\x80']", JsonPosition{10, 15}},
      {R"($['эмодзи\ud83d\ude00'])", JsonPosition{10, 15}},
      {"$.next", JsonPosition{10, 26}},
      {"$['a.b']['c[0]']", JsonPosition{11, 19}},
      {"$['']", JsonPosition{12, 7}},
      // Names compared exactly, steps of the wrong kind, values not there.
      {"$.a.b", std::nullopt},
      {"$.Name", std::nullopt},
      {"$.fields[2]", std::nullopt},
      {"$.fields[0].rules[1][2]", std::nullopt},
      {"$.name.x", std::nullopt},
      {"$.name[0]", std::nullopt},
      {"$.fields.id", std::nullopt},
      {"$[0]", std::nullopt},
      {"$['fields']['0']", std::nullopt},
  };
  for (const char* eol : {"\r\n", "\n"}) {
    const std::string text = Form(eol);
    for (const Case& c : cases) {
      EXPECT_EQ(LocateJsonValue(text, c.path), c.want)
          << c.path << (eol[0] == '\r' ? " (CRLF)" : " (LF)");
    }
  }
}

TEST(JsonLocate, PathsThatDoNotParseFindNothing) {
  const char* const paths[] = {
      "",       "$.",      "$..name", "$[*]",         "$.*x[",        "$[ 0 ]",
      "$[-1]",  "$[01]",   "$[0",     "$[]",          "$['unclosed]", R"($['bad\q'])",
      "$['x'",  "name]",   "$name",   "$.name.",      "$.fields[0]x", "$[99999999999999999999999]",
      "$[0.5]", "$[?(@)]", "$.a[1:]", R"($['\u12'])",
  };
  const std::string text = Form("\n");
  for (const char* path : paths) {
    EXPECT_EQ(ParseJsonPath(path), std::nullopt) << path;
    EXPECT_EQ(LocateJsonValue(text, path), std::nullopt) << path;
  }
}

TEST(JsonLocate, PathStepsDecode) {
  using Steps = std::vector<JsonPathStep>;
  const auto name = [](std::string n) { return JsonPathStep{false, std::move(n), 0}; };
  const auto index = [](std::size_t i) { return JsonPathStep{true, "", i}; };
  struct Case {
    const char* path;
    Steps want;
  };
  const Case cases[] = {
      {"$", {}},
      {"a.b", {name("a"), name("b")}},
      {".a", {name("a")}},
      {"[3]", {index(3)}},
      {R"($['it\'s'][10]["q\"t"].z)", {name("it's"), index(10), name("q\"t"), name("z")}},
      {R"($['\/\b\f\n\r\t'])", {name("/\b\f\n\r\t")}},
      {R"($["\ud83d\ude00"])", {name("\xF0\x9F\x98\x80")}},
      // A lone surrogate reads as U+FFFD, as it does in the text's keys.
      {R"($['\ud800x'])", {name("\xEF\xBF\xBDx")}},
      {"$['a]b'].c d", {name("a]b"), name("c d")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseJsonPath(c.path), c.want) << c.path;
  }
}

TEST(JsonLocate, TextsThatAreNoJsonHaveNoPlace) {
  const std::string texts[] = {
      "",
      "name: форма\nfields: []\n",
      R"({"name": "a",})",
      R"({"name": "a"} {"name": "b"})",
      std::string("{\"name\": \"a\"}\0", 14),
      "\xEF\xBB\xBF",
      "<form name=\"a\"/>",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(LocateJsonValue(text, "$.name"), std::nullopt) << text;
    EXPECT_EQ(LocateJsonValue(text, "$"), std::nullopt) << text;
  }
}

// What the tool's readers accept besides strict JSON is located too, at the
// place the bytes as written give: invalid UTF-8 (one column a byte, its key
// matching a name with U+FFFD), a number beyond a double's range, a lone CR
// as line end, an escaped quote and colon inside a string.
TEST(JsonLocate, LenientTextsArePlacedByTheirOwnBytes) {
  struct Case {
    std::string text;
    const char* path;
    std::optional<JsonPosition> want;
  };
  const Case cases[] = {
      {"{\"k\xFF\": 1, \"v\": 2}", "$.v", JsonPosition{1, 16}},
      {"{\"k\xFF\": 1, \"v\": 2}", "$['k\xEF\xBF\xBD']", JsonPosition{1, 8}},
      {R"({"n": 1e999, "m": 2})", "$.m", JsonPosition{1, 19}},
      {R"({"n": 1e999, "m": 2})", "$.n", JsonPosition{1, 7}},
      {"{\n\"a\":\r1}", "$.a", JsonPosition{3, 1}},
      {"{\r\r\n\"a\": 1}", "$.a", JsonPosition{3, 6}},
      {R"({"s": "a\":b", "t": 1})", "$.t", JsonPosition{1, 21}},
      {"  [\t\"x\", {}]", "$[1]", JsonPosition{1, 10}},
      {"  \"top\"  ", "$", JsonPosition{1, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocateJsonValue(c.text, c.path), c.want) << c.text << " " << c.path;
  }
}

}  // namespace
