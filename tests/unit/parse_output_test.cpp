/*
 * Pins down how a tool's output, taken as text, is rewritten line by line: a line holding one JSON
 * object of the expected shape becomes its message and its validation findings, and any other text
 * passes through byte for byte. Most tests are tables of input and exact output run through
 * parseCommandOutput, built from shared blocks and JSON entries at the top. The later tests cover
 * a line with a huge number of findings and parseCommandOutputWithFindings, which returns the same
 * text together with the findings as values. No state passes between tests, so they can run in any
 * order.
 */
#include "usecase/sync/parse_output.h"

#include <gtest/gtest.h>

namespace {

using usecase::sync::parseCommandOutput;
using usecase::sync::ValidationError;

// The exact text of one finding: each field on its own line after a tab and a space, with a comma
// after all but the last. kEntryA is the JSON that must decode to this block, so the two have to
// be changed together.
const std::string kBlockA =
    "{\n\t resourceType: form,\n\t resourcePath: src/a.json,\n\t path: $.title,\n\t message: "
    "обязательное поле,\n\t level: error\n}";
// The text for kEntryB, which has no resourcePath or path key. Their labels are still written, and
// the space after the colon stays before the comma.
const std::string kBlockB =
    "{\n\t resourceType: view,\n\t resourcePath: ,\n\t path: ,\n\t message: устарело,\n\t level: "
    "warn\n}";
// Also the text of a null entry and of "{}", since both decode to five empty fields. The last
// label keeps its trailing space before the line feed.
const std::string kEmptyBlock =
    "{\n\t resourceType: ,\n\t resourcePath: ,\n\t path: ,\n\t message: ,\n\t level: \n}";
const std::string kEntryA =
    R"({"resourceType":"form","resourcePath":"src/a.json","path":"$.title","message":"обязательное поле","level":"error"})";
// Leaves out two keys on purpose: an absent key must give the same text as an empty string.
const std::string kEntryB = R"({"resourceType":"view","message":"устарело","level":"warn"})";

TEST(ParseOutput, ValidationErrorBlock) {
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas of the initializer would otherwise split the macro's arguments.
  EXPECT_EQ(
      (ValidationError{"form", "src/a.json", "$.title", "обязательное поле", "error"}.Error()),
      kBlockA);
  EXPECT_EQ(ValidationError{}.Error(), kEmptyBlock);
}

// A line is rewritten whole or not at all: one wrongly typed message, list or entry field brings
// back the original line, even when the rest of it could be read. With findings, the message is
// followed by a colon, a line feed and one space, then the blocks joined by line feeds. The space
// stands before the first block only. Without a message the colon still comes first, as the row
// with nulls shows.
TEST(ParseOutput, Lines) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Where a row holds a NUL byte, the byte is appended as a char: inside a plain literal it would
  // end the string at that point, and the tail the row is about would be lost. The 1e999 rows
  // separate two rules: an overflowing number under an unknown key is ignored, while under
  // "message" it is still a number and leaves the line as it was.
  const Case cases[] = {
      {"empty output", "", ""},
      {"final line feed kept", "plain\n", "plain\n"},
      {"message only", R"({"message":"Готово"})", "Готово"},
      {"other keys ignored", R"({"level":"info","message":"Готово","time":12,"ctx":{"a":[1,{}]}})",
       "Готово"},
      {"two findings",
       R"({"message":"Ошибка валидации ресурсов","validationErrors":[)" + kEntryA + "," + kEntryB +
           "]}",
       "Ошибка валидации ресурсов:\n " + kBlockA + "\n" + kBlockB},
      {"empty list and no message", R"({"validationErrors":[]})", ""},
      {"message is a number", R"({"message":5})", R"({"message":5})"},
      {"message is an object", R"({"message":{"a":"b"}})", R"({"message":{"a":"b"}})"},
      {"list is a string", R"({"message":"m","validationErrors":"x"})",
       R"({"message":"m","validationErrors":"x"})"},
      {"list is an object", R"({"validationErrors":{}})", R"({"validationErrors":{}})"},
      {"entry is a string", R"({"validationErrors":["x"]})", R"({"validationErrors":["x"]})"},
      {"entry is a list", R"({"validationErrors":[[]]})", R"({"validationErrors":[[]]})"},
      {"entry field is a number", R"({"validationErrors":[{"level":1}]})",
       R"({"validationErrors":[{"level":1}]})"},
      {"entry field is an object", R"({"validationErrors":[{"path":{}}]})",
       R"({"validationErrors":[{"path":{}}]})"},
      {"unknown entry key may hold anything",
       R"({"message":"m","validationErrors":[{"x":[1,{"y":2}],"level":"warn"}]})",
       "m:\n {\n\t resourceType: ,\n\t resourcePath: ,\n\t path: ,\n\t message: ,\n\t level: "
       "warn\n}"},
      {"nulls are no problem", R"({"message":null,"validationErrors":[null,{"level":null}]})",
       ":\n " + kEmptyBlock + "\n" + kEmptyBlock},
      {"null list", R"({"message":"m","validationErrors":null})", "m"},
      {"top-level null", "null", ""},
      {"top-level null with spaces", " null\r", ""},
      {"top-level array", R"(["message"])", R"(["message"])"},
      {"top-level string", R"("text")", R"("text")"},
      {"top-level number", "42", "42"},
      {"top-level true", "true", "true"},
      {"capitalised keys",
       R"({"Message":"M","ValidationErrors":[{"LEVEL":"warn","ResourceType":"t"}]})",
       "M:\n {\n\t resourceType: t,\n\t resourcePath: ,\n\t path: ,\n\t message: ,\n\t level: "
       "warn\n}"},
      {"later duplicate wins", R"({"message":"a","message":"b"})", "b"},
      {"json followed by text", R"({"message":"m"} tail)", R"({"message":"m"} tail)"},
      {"json, a NUL byte and text", std::string(R"({"message":"m"})") + '\0' + " tail",
       std::string(R"({"message":"m"})") + '\0' + " tail"},
      {"two values", R"({"message":"m"}{"message":"n"})", R"({"message":"m"}{"message":"n"})"},
      {"cut json", R"({"message":"m")", R"({"message":"m")"},
      {"plain text", "npm WARN something", "npm WARN something"},
      {"not null", "nul", "nul"},
      {"escapes undone", R"({"message":"a\"b\\c\u0410\n"})", "a\"b\\cА\n"},
      {"invalid utf8 in a string", "{\"message\":\"a\xffz\"}", "a\xef\xbf\xbdz"},
      {"lone surrogate escape", R"({"message":"a\ud800z"})", "a\xef\xbf\xbdz"},
      {"invalid utf8 outside strings stays", "{\"message\":\"m\"}\xff", "{\"message\":\"m\"}\xff"},
      {"invalid bytes in a plain line kept", "plain \xff\xfe", "plain \xff\xfe"},
      {"number too large for a double under unknown keys",
       R"({"message":"m","time":1e999,"validationErrors":[{"x":-1E+400,"level":"warn"}]})",
       "m:\n {\n\t resourceType: ,\n\t resourcePath: ,\n\t path: ,\n\t message: ,\n\t level: "
       "warn\n}"},
      {"message too large for a double is a number", R"({"message":1e999})",
       R"({"message":1e999})"},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the name tells
  // which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(parseCommandOutput(c.in), c.want) << c.name;
  }
}

TEST(ParseOutput, MixedOutputKeepsLineStructure) {
  const std::string in =
      "\n"
      "plain line\r\n"
      "{\"message\":\"Готово\"}\r\n"
      "{\"message\":\"Ошибка валидации ресурсов\",\"validationErrors\":[" +
      kEntryB +
      "]}\r\n"
      "    at Object.<anonymous> (/pkg/index.js:1:1)\r\n"
      "\n";
  // Carriage returns show which lines were decoded. In a JSON line the final one is whitespace to
  // the parser and goes away with the rest of the syntax, so "Готово" ends in a bare line feed;
  // the plain lines keep theirs. The empty first and last lines must survive too.
  const std::string want =
      "\n"
      "plain line\r\n"
      "Готово\n"
      "Ошибка валидации ресурсов:\n " +
      kBlockB +
      "\n"
      "    at Object.<anonymous> (/pkg/index.js:1:1)\r\n"
      "\n";
  EXPECT_EQ(parseCommandOutput(in), want);
}

TEST(ParseOutput, AProblemInOneLineLeavesOthersAlone) {
  // A SAX handler that kept state from a failed line would leak it here.
  const std::string in = R"({"message":"first","validationErrors":[{"level":"warn"},{"level":5}]})"
                         "\n"
                         R"({"message":"second"})";
  // The first line stays whole although its first finding is valid, because the number 5 in the
  // second one spoils the line. The second line must then give just its own message, with no colon
  // or block carried over.
  EXPECT_EQ(parseCommandOutput(in),
            R"({"message":"first","validationErrors":[{"level":"warn"},{"level":5}]})"
            "\nsecond");
}

// The commonest lines, objects of string values only, read exactly as the
// JSON parser reads them: whatever the parser would refuse, repair or decode
// leaves its mark here just the same.
TEST(ParseOutput, ObjectsOfStrings) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Each byte that is not part of valid UTF-8 becomes its own U+FFFD (ef bf bd): the two bytes c0
  // af give two, and f4 90 80 80 gives four. A raw control character below 0x20 inside a string
  // makes the line invalid JSON instead, so it is returned untouched, while 0x7f is allowed. The
  // key with the long s is split into two literals because the "a" after \xbf would be read as
  // another hex digit. A null message leaves an earlier one in place.
  const Case cases[] = {
      {"the usual line", R"({"level":"info","message":"Ресурс 000000000001 применён...."})",
       "Ресурс 000000000001 применён...."},
      {"spaces between every token", " {\t\"level\" : \"info\" ,\r\"message\"\t:\"m\" } \r", "m"},
      {"empty object", "{}", ""},
      {"empty object with spaces", "{ \t}", ""},
      {"no message", R"({"level":"info"})", ""},
      {"empty message", R"({"message":""})", ""},
      {"capitalised key", R"({"MESSAGE":"m"})", "m"},
      {"key folded through the long s",
       "{\"me\xc5\xbf\xc5\xbf"
       "age\":\"m\"}",
       "m"},
      {"later duplicate wins over other keys", R"({"message":"a","level":"x","message":"b"})", "b"},
      {"escaped key", R"({"mess\u0061ge":"m"})", "m"},
      {"escape in another value", R"({"level":"i\"nfo","message":"m"})", "m"},
      {"number after the message", R"({"message":"m","n":1})", "m"},
      {"null after the message", R"({"message":"a","message":null})", "a"},
      {"four-byte character", "{\"message\":\"\xf0\x9f\x98\x80\"}", "\xf0\x9f\x98\x80"},
      {"highest code point", "{\"message\":\"\xf4\x8f\xbf\xbf\"}", "\xf4\x8f\xbf\xbf"},
      {"delete character", "{\"message\":\"a\x7f\"}", "a\x7f"},
      {"tab inside a string", "{\"message\":\"a\tb\"}", "{\"message\":\"a\tb\"}"},
      {"carriage return inside a string", "{\"message\":\"a\rb\"}", "{\"message\":\"a\rb\"}"},
      {"overlong slash", "{\"message\":\"a\xc0\xafz\"}", "a\xef\xbf\xbd\xef\xbf\xbdz"},
      {"overlong three bytes", "{\"message\":\"a\xe0\x80\xafz\"}",
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
      {"encoded surrogate", "{\"message\":\"a\xed\xa0\x80z\"}",
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
      {"past the highest code point", "{\"message\":\"a\xf4\x90\x80\x80z\"}",
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
      {"character cut by the quote", "{\"message\":\"a\xd0\"}", "a\xef\xbf\xbd"},
      {"stray continuation byte", "{\"message\":\"a\x80z\"}", "a\xef\xbf\xbdz"},
      {"invalid bytes in a key", "{\"le\xffvel\":\"x\",\"message\":\"m\"}", "m"},
      {"trailing comma", R"({"message":"m",})", R"({"message":"m",})"},
      {"missing colon", R"({"message" "m"})", R"({"message" "m"})"},
      {"missing comma", R"({"message":"m" "level":"x"})", R"({"message":"m" "level":"x"})"},
      {"unquoted key", R"({message:"m"})", R"({message:"m"})"},
      {"a brace too many", R"({"message":"m"}})", R"({"message":"m"}})"},
      {"unterminated string", R"({"message":"m)", R"({"message":"m)"},
      {"NUL inside a string", std::string("{\"message\":\"a") + '\0' + "b\"}",
       std::string("{\"message\":\"a") + '\0' + "b\"}"},
      {"list as a plain string", R"({"validationErrors":"x","message":"m"})",
       R"({"validationErrors":"x","message":"m"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseCommandOutput(c.in), c.want) << c.name;
  }
}

// A line of countless empty findings ("{}" each, three bytes in, a 70-byte
// block out) no longer grows the text without bound: past the budget the
// findings are counted on one line, and every finding is written or counted.
TEST(ParseOutput, RewriteOfCountlessFindingsIsBounded) {
  // Large enough that the budget must cut in: the line is about 3 MB, while a block for every
  // finding would come to over 70 MB.
  constexpr std::size_t kFindings = 1000000;
  std::string line = "{\"message\":\"m\",\"validationErrors\":[";
  for (std::size_t i = 0; i < kFindings; ++i) line += i == 0 ? "{}" : ",{}";
  line += "]}";
  // The second line checks that the cut ends with the line it belongs to and that later text still
  // comes through.
  const std::string out = usecase::sync::parseCommandOutput(line + "\nnext line");
  // The blocks within their budget, beside what passes through as it was.
  EXPECT_LE(out.size(), (usecase::sync::kRewriteGrowth + 1) * (line.size() + 10) +
                            usecase::sync::kRewriteSlack);
  const std::string block = usecase::sync::ValidationError{}.Error();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that does not scan megabytes of output.
  ASSERT_EQ(out.rfind("m:\n " + block, 0), 0u);
  std::size_t written = 0;
  // Stepping on by one byte cannot count a block twice, since a block has its opening brace only
  // at its start.
  for (std::size_t at = out.find(block); at != std::string::npos; at = out.find(block, at + 1)) {
    ++written;
  }
  // The expected count comes from the blocks actually found, so the test does not depend on where
  // the budget falls: with 400000 blocks written, the line must say 600000.
  const std::string tail = "\n[ещё " + std::to_string(kFindings - written) +
                           " находок валидации не показано]\nnext line";
  // Both bounds matter: with no block written, or with all of them, the check of the tail would
  // not show a list cut partway.
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, kFindings);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

  // Within the budget nothing is left out.
  const std::string few = "{\"validationErrors\":[{},null,{\"level\":\"warn\"}]}";
  // Three findings, one of them null, stay under the budget, so the line with the count must not
  // appear at all.
  EXPECT_EQ(usecase::sync::parseCommandOutput(few).find("не показано"), std::string::npos);
}

// The findings come from the decoding that writes the text: only decoded
// lines give any, a null entry is five empty fields, a repeated key keeps its
// last list, and what the bound leaves out is counted, not kept.
TEST(ParseOutput, FindingsOfTheSameDecoding) {
  using usecase::sync::ValidationError;
  // In these rows reported is true exactly where findings are expected, and leftOut is zero
  // throughout; the large line after the loop covers a count above zero.
  struct Case {
    const char* name;
    std::string output;
    std::vector<ValidationError> findings;
    std::size_t leftOut;
    bool reported;
  };
  // The initializer follows the order of the fields in the written block: resourceType,
  // resourcePath, path, message, level.
  const ValidationError order{"form", "src/forms/order.json", "$.fields[2].type", "нет", "error"};
  // Findings of several lines go into one list in the order of the text, with {} standing for the
  // null entry. A repeated list replaces the earlier one instead of adding to it, so "a" followed
  // by "b" leaves just "b".
  const Case cases[] = {
      {"plain and message lines", "plain\n{\"message\":\"Готово\"}\n", {}, 0, false},
      {"two lines of findings, in order",
       R"({"message":"m","validationErrors":[{"resourceType":"form","resourcePath":"src/forms/order.json","path":"$.fields[2].type","message":"нет","level":"error"}]})"
       "\nplain\n"
       R"({"Message":"m","ValidationErrors":[null,{"level":"warn"}]})",
       {order, {}, {"", "", "", "", "warn"}},
       0,
       true},
      {"a line that does not decode gives none",
       R"({"message":"m","validationErrors":[{"level":"warn"},{"level":5}]})",
       {},
       0,
       false},
      {"the last list of a repeated key",
       R"({"validationErrors":[{"level":"a"}],"validationErrors":[{"level":"b"}]})",
       {{"", "", "", "", "b"}},
       0,
       true},
      // Nothing of a line that failed halfway (a list, a finding) may stay
      // for the next.
      {"a line of strings after one that failed halfway",
       R"({"validationErrors":[{"level":"warn"}],"message":5})"
       "\n"
       R"({"message":"y"})",
       {},
       0,
       false},
      {"a null list clears an earlier one",
       R"({"validationErrors":[{"level":"a"}],"validationErrors":null})",
       {},
       0,
       false},
  };
  for (const Case& c : cases) {
    const auto parsed = usecase::sync::parseCommandOutputWithFindings(c.output);
    // Both entry points must give the same text, so a change to one that misses the other fails
    // here.
    EXPECT_EQ(parsed.text, parseCommandOutput(c.output)) << c.name;
    EXPECT_EQ(parsed.findings, c.findings) << c.name;
    EXPECT_EQ(parsed.findingsLeftOut, c.leftOut) << c.name;
    EXPECT_EQ(parsed.reported, c.reported) << c.name;
  }

  // Past the budget: what the text shows as blocks is what is kept.
  std::string line = "{\"message\":\"m\",\"validationErrors\":[";
  for (std::size_t i = 0; i < 200000; ++i) line += i == 0 ? "{}" : ",{}";
  line += "]}";
  const auto parsed = usecase::sync::parseCommandOutputWithFindings(line);
  // Without this the sum below would also hold for a line that was never cut.
  ASSERT_GT(parsed.findingsLeftOut, 0u);
  // Every finding is either kept or counted: if 50000 were kept, findingsLeftOut would have to be
  // 150000.
  EXPECT_EQ(parsed.findings.size() + parsed.findingsLeftOut, 200000u);
  // The number shown to the reader must be the very one returned in findingsLeftOut.
  EXPECT_NE(parsed.text.find("[ещё " + std::to_string(parsed.findingsLeftOut) +
                             " находок валидации не показано]"),
            std::string::npos);
}

}  // namespace
