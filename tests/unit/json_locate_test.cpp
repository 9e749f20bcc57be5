#include "common/json_locate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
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
using common::LocateJsonValues;
using common::ParseJsonPath;
using Places = std::vector<std::optional<JsonPosition>>;

// What the one reading gives for `paths`, and what a reading per path gives.
Places AllAtOnce(std::string_view text, const std::vector<std::string>& paths) {
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  return LocateJsonValues(text, views);
}
Places OneByOne(std::string_view text, const std::vector<std::string>& paths) {
  Places out;
  for (const std::string& path : paths) out.push_back(LocateJsonValue(text, path));
  return out;
}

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
    // Once each, and every path at once, in an order of their own, twice
    // over, with paths that do not parse between them.
    std::vector<std::string> paths;
    Places want;
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        EXPECT_EQ(LocateJsonValue(text, c.path), c.want)
            << c.path << (eol[0] == '\r' ? " (CRLF)" : " (LF)");
        paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(paths.size() / 2), c.path);
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(want.size() / 2), c.want);
      }
      paths.push_back("$.fields[");
      want.push_back(std::nullopt);
    }
    const Places got = AllAtOnce(text, paths);
    ASSERT_EQ(got.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(got[i], want[i]) << paths[i] << (eol[0] == '\r' ? " (CRLF)" : " (LF)");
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
  std::vector<std::string> all;
  for (const char* path : paths) {
    EXPECT_EQ(ParseJsonPath(path), std::nullopt) << path;
    EXPECT_EQ(LocateJsonValue(text, path), std::nullopt) << path;
    all.push_back(path);
  }
  EXPECT_EQ(AllAtOnce(text, all), Places(all.size()));
  EXPECT_EQ(AllAtOnce(text, {}), Places());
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
    EXPECT_EQ(AllAtOnce(text, {"$.name", "$", "$.x"}), Places(3)) << text;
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
    EXPECT_EQ(AllAtOnce(c.text, {c.path, "$"}), OneByOne(c.text, {c.path, "$"}))
        << c.text << " " << c.path;
  }
}

// A form as a big package holds one, of `entries` entries: nested arrays,
// Cyrillic text, characters beyond U+FFFF, CRLF line ends, and the
// duplicates that make the rule hard. Every 7th entry gives its "title" twice
// (a string, then an object), every 11th its "meta" twice (the second
// without "k"), every 13th is wrapped in a key given twice (the second time
// with an "id" alone). With `overridden`, a second "fields" at the end, empty,
// takes the place of the first.
std::string BigForm(int entries, bool overridden) {
  std::string text = "\xEF\xBB\xBF{\r\n  \"fields\": [\r\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    std::string entry = "{\"id\": \"f" + n + "\", ";
    entry += i % 7 == 0 ? "\"title\": \"Поле " + n + "\", \"title\": {\"x\": " + n + "}, "
                        : "\"title\": \"Поле \xF0\x9F\x98\x80 " + n + "\", ";
    entry += "\"rules\": [" + n + ", [\"a\", {\"min\": " + n + "}]], ";
    entry += i % 11 == 0 ? "\"meta\": {\"k\": \"v\"}, \"meta\": {\"j\": 1}"
                         : "\"meta\": {\"k\": \"значение\", \"j\": null}";
    entry += "}";
    if (i % 13 == 0) entry = "{\"e\": " + entry + ", \"e\": {\"id\": \"again " + n + "\"}}";
    text += "    " + entry + (i + 1 < entries ? ",\r\n" : "\r\n");
  }
  text += "  ],\r\n";
  if (overridden) text += "  \"fields\": [],\r\n";
  text += "  \"fields2\": [true]\r\n}\r\n";
  return text;
}

// Paths into BigForm: below some entries of every kind (and one past the
// last), beside paths of the top, one that does not parse, and equal paths.
std::vector<std::string> BigFormPaths(int entries) {
  static const char* const kBelow[] = {
      "",          ".id",          ".title",    ".title.x", "['rules'][1][1].min",
      ".rules[0]", ".rules[1][0]", ".rules[2]", ".meta.k",  ".meta.j",
      ".e.id",     ".e.rules[0]",  ".missing",  "[0]",      ".meta['k']",
  };
  std::vector<std::string> paths = {"$", "$.fields", "$.fields2[0]", "$.fields[", "fields2"};
  for (int i : {0, 1, 6, 7, 11, 13, 77, 91, 143, entries / 2, entries - 1, entries}) {
    for (const char* step : kBelow) paths.push_back("$.fields[" + std::to_string(i) + "]" + step);
  }
  paths.push_back("$.fields[7].title");
  paths.push_back("fields[7]['title']");
  return paths;
}

TEST(JsonLocate, ManyPathsInOneReadingAreWhereEachAloneIs) {
  // Every path, on forms small enough to read once per path.
  for (const bool overridden : {false, true}) {
    const std::string text = BigForm(300, overridden);
    const std::vector<std::string> paths = BigFormPaths(300);
    const Places once = AllAtOnce(text, paths);
    const Places each = OneByOne(text, paths);
    ASSERT_EQ(once.size(), paths.size());
    std::size_t found = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(once[i], each[i]) << paths[i] << (overridden ? " (overridden)" : "");
      found += each[i].has_value();
    }
    // The comparison means something: without the override many paths are
    // there, with it only the four beside the entries.
    if (overridden) {
      EXPECT_EQ(found, 4u);
    } else {
      EXPECT_GT(found, paths.size() / 3);
    }
  }
  // By hand, against the per-path locator's own mistakes: entry 1 is on line
  // 4, its id after "    {\"id\": "; the title given last counts; the emoji
  // of entry 13 counts two.
  const std::string small = BigForm(20, false);
  EXPECT_EQ(AllAtOnce(small, {"$.fields[1].id", "$.fields[7].title", "$.fields[11].meta.k",
                              "$.fields[13].e.rules[0]", "$.fields[13].e.id"}),
            (Places{JsonPosition{4, 12}, JsonPosition{10, 46}, std::nullopt, std::nullopt,
                    JsonPosition{16, 134}}));

  // A form of a few MiB with all the paths at once; a reading per path for a
  // few of them, at its start, its middle and its end (each such reading
  // takes as long as the one for them all).
  constexpr int kEntries = 16000;
  const std::string big = BigForm(kEntries, false);
  ASSERT_GT(big.size(), std::size_t{2} << 20);
  const std::vector<std::string> paths = BigFormPaths(kEntries);
  const Places once = AllAtOnce(big, paths);
  ASSERT_EQ(once.size(), paths.size());
  std::size_t found = 0;
  for (const auto& p : once) found += p.has_value();
  EXPECT_GT(found, paths.size() / 3);
  for (std::size_t i = 0; i < paths.size(); i += 15) {
    EXPECT_EQ(once[i], LocateJsonValue(big, paths[i])) << paths[i];
  }
  EXPECT_EQ(once.back(), LocateJsonValue(big, paths.back())) << paths.back();
}

}  // namespace
