/*
 * Exercises the writers that turn a CheckReport into text, JSON, SARIF, code quality and JUnit,
 * along with the finding fingerprint and the lookup of formats by name. Reports are built by hand:
 * Finding and Status make the parts, TwoFiles joins them into a fresh value per call, and a test
 * changes its own copy before writing it, so no test depends on another. The JSON-based formats
 * are parsed back and compared as values, while text and JUnit are compared as strings. Outside
 * Windows, JUnit output is also read back through the external program xmllint.
 */
#include "cli/check_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/report_formats.h"
#include "test_util.h"
#include "ui/validation_status.h"
#include "usecase/sync/parse_output.h"

namespace {

using cli::CheckFinding;
using cli::CheckOutcome;
using cli::CheckReport;
using cli::TextOptions;
using nlohmann::json;
using platform::PathStyle;
using usecase::sync::ValidationError;

// Here the level comes first, while ValidationError takes it last, after type, file, JSON path and
// message. They are all strings, so a swapped pair would still compile. A line or column of 0
// stands for an unknown place.
CheckFinding Finding(std::string level, std::string type, std::string file, std::string jsonPath,
                     std::string message, std::uint32_t line = 0, std::uint32_t column = 0) {
  CheckFinding f;
  f.error = {type, file, jsonPath, message, level};
  f.packageFile = file;
  // An empty file leaves workFile empty as well, otherwise a finding without a file would point at
  // a bare "app/". With "src/a.json" the package file stays as it is and the work file becomes
  // "app/src/a.json".
  f.workFile = file.empty() ? "" : "app/" + file;
  f.line = line;
  f.column = column;
  return f;
}

// The counts are free of any findings: a test that replaces the findings of a report must set
// matching counts itself if it checks the status line.
ui::ValidationStatus Status(ui::ValidationState state, std::int64_t errors, std::int64_t warnings) {
  ui::ValidationStatus s;
  s.State = state;
  s.ErrCount = errors;
  s.WarnCount = warnings;
  return s;
}

// A pass that found an error and a warning in one file and an error in another.
CheckReport TwoFiles() {
  // Many expectations below are spelled out from these values, so changing one means changing the
  // expected texts, counts and fingerprints too.
  CheckReport r;
  r.toolVersion = "1.4.2";
  r.settings = {"app", "dev", "10.0.0.1:26379,10.0.0.2:26379", "mymaster"};
  r.packageDir = "/home/ci/work/app";
  r.workPackageDir = "app";
  r.outcome = CheckOutcome::kErrors;
  r.exitStatus = 1;
  // 1234 ms shows how the formats differ: "1,2 с" in text, 1234 in JSON and "1.234" in JUnit.
  r.duration = std::chrono::milliseconds(1234);
  r.validation = Status(ui::ValidationStateErrors, 2, 1);
  // The first two findings share a file and the third has its own. JUnit therefore writes two file
  // cases, and SARIF has two rule ids, "form" and "view", to share among three results.
  r.findings = {Finding("error", "form", "src/a.json", "$.title", "обязательное поле", 3, 17),
                Finding("warn", "form", "src/a.json", "$.label", "длинная подпись", 5, 3),
                Finding("error", "view", "src/b.json", "$.rows[0]", "нет колонки", 9, 1)};
  return r;
}

// --- text -------------------------------------------------------------------

TEST(CheckReportText, FindingLines) {
  struct Case {
    const char* name;
    CheckFinding finding;
    std::string want;
  };
  // The column is given as 0 on purpose: the expected place then ends at the line,
  // "app/src/a.json:3:".
  CheckFinding noColumn = Finding("error", "form", "src/a.json", "$.a", "m", 3, 0);
  // A line and column without a file mean nothing to a reader, so 3 and 4 must not appear in the
  // output.
  CheckFinding lineWithoutFile = Finding("error", "form", "", "$.a", "m", 3, 4);
  // In the multi-line message each control character turns into one space, so "\r\n" leaves two
  // spaces and the escape character leaves "[31m" as plain text. The bytes c2 9b are one
  // character, U+009B, and give one space. That literal is split before "1m" because a hex escape
  // would otherwise take the digit 1 as part of itself.
  const Case cases[] = {
      {"error with its place",
       Finding("error", "form", "src/a.json", "$.fields[0].name", "Поле обязательно", 3, 17),
       "app/src/a.json:3:17: error: Поле обязательно [form $.fields[0].name]"},
      {"warn is a warning", Finding("warn", "form", "src/a.json", "$.a", "m", 1, 2),
       "app/src/a.json:1:2: warning: m [form $.a]"},
      {"levels in any letter case", Finding("WARNING", "form", "src/a.json", "$.a", "m", 1, 2),
       "app/src/a.json:1:2: warning: m [form $.a]"},
      {"error prefix", Finding("Errors", "form", "src/a.json", "$.a", "m", 1, 2),
       "app/src/a.json:1:2: error: m [form $.a]"},
      {"other level as given", Finding("info", "form", "src/a.json", "$.a", "m", 1, 2),
       "app/src/a.json:1:2: info: m [form $.a]"},
      {"no level", Finding("", "form", "src/a.json", "$.a", "m", 1, 2),
       "app/src/a.json:1:2: m [form $.a]"},
      {"place unknown", Finding("error", "form", "src/a.json", "$.a", "m"),
       "app/src/a.json: error: m [form $.a]"},
      {"line without column", noColumn, "app/src/a.json:3: error: m [form $.a]"},
      {"no file: no place either", lineWithoutFile, "error: m [form $.a]"},
      {"no type", Finding("error", "", "src/a.json", "$.a", "m"), "app/src/a.json: error: m [$.a]"},
      {"no JSON path", Finding("error", "form", "src/a.json", "", "m"),
       "app/src/a.json: error: m [form]"},
      {"neither", Finding("error", "", "src/a.json", "", "m"), "app/src/a.json: error: m"},
      {"one line whatever the message says",
       Finding("error", "form", "src/a.json", "$.a",
               "раз\nдва\r\nтри\x1b[31mкрасный\xc2\x9b"
               "1m"),
       "app/src/a.json: error: раз два  три [31mкрасный 1m [form $.a]"},
      {"tabs stay", Finding("error", "form", "src/a.json", "$.a", "a\tb"),
       "app/src/a.json: error: a\tb [form $.a]"},
      {"bytes that are no UTF-8", Finding("error", "fo\xffrm", "src/a.json", "$.a", "m\xc3"),
       "app/src/a.json: error: m\uFFFD [fo\uFFFDrm $.a]"},
      {"spaces and Cyrillic in the file",
       Finding("error", "form", "src/формы/заказ 1.json", "$.a", "m", 2, 5),
       "app/src/формы/заказ 1.json:2:5: error: m [form $.a]"},
  };
  // EXPECT keeps going after a mismatch, so one run reports each failing row, and the row's name
  // tells which it was.
  for (const Case& c : cases) {
    EXPECT_EQ(cli::FindingTextLine(c.finding), c.want) << c.name;
  }
}

// The place is bold and the level has a colour of its own: bold red for error, bold magenta for
// warning and bold cyan for another level such as info. The message and the bracketed tail stay
// uncoloured.
TEST(CheckReportText, ColoursOnlyWhenAsked) {
  const CheckFinding error = Finding("error", "form", "src/a.json", "$.a", "m", 1, 2);
  EXPECT_EQ(cli::FindingTextLine(error, TextOptions{true}),
            "\x1b[1mapp/src/a.json:1:2:\x1b[0m \x1b[1;31merror:\x1b[0m m [form $.a]");
  EXPECT_EQ(cli::FindingTextLine(Finding("warn", "", "", "", "m"), TextOptions{true}),
            "\x1b[1;35mwarning:\x1b[0m m");
  EXPECT_EQ(cli::FindingTextLine(Finding("info", "", "", "", "m"), TextOptions{true}),
            "\x1b[1;36minfo:\x1b[0m m");

  // Without options the whole report must hold no escape character at all, so that it can go to a
  // file or a pipe as it is.
  const std::string plain = cli::WriteTextReport(TwoFiles());
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  const std::string coloured = cli::WriteTextReport(TwoFiles(), TextOptions{true});
  // The status line is red but not bold, and its reset comes before the line feed, so the colour
  // does not run on into the duration line.
  EXPECT_NE(coloured.find("\x1b[31mПакет с ошибками(ошибок: 2, предупреждений: 1)\x1b[0m\n"),
            std::string::npos)
      << coloured;
}

TEST(CheckReportText, WholeReports) {
  struct Case {
    const char* name;
    CheckReport report;
    std::string want;
  };
  CheckReport valid = TwoFiles();
  valid.outcome = CheckOutcome::kValid;
  valid.exitStatus = 0;
  valid.findings.clear();
  valid.validation = Status(ui::ValidationStateValid, 0, 0);
  // 61,500 ms is one minute and 1.5 seconds and is expected as "1 мин 01 с": from a minute up, the
  // seconds have two digits and the half second is dropped, not rounded up.
  valid.duration = std::chrono::milliseconds(61'500);

  CheckReport warnings = TwoFiles();
  warnings.outcome = CheckOutcome::kWarnings;
  warnings.exitStatus = 0;
  warnings.findings = {Finding("warn", "form", "src/a.json", "$.a", "m", 1, 2)};
  warnings.validation = Status(ui::ValidationStateWarnings, 0, 1);
  // The count of findings left out gets a line of its own between the last finding and the status
  // line.
  warnings.findingsLeftOut = 7;

  // The validation status copied from TwoFiles still says two errors and one warning. The expected
  // text shows the failure in its place, which proves that the outcome decides what the status
  // line says.
  CheckReport failed = TwoFiles();
  failed.outcome = CheckOutcome::kFailed;
  failed.exitStatus = 2;
  failed.findings.clear();
  failed.failure = "exit status 3";

  // The three findings, the status and the duration are left in place, and still the text must be
  // empty: a pass that did not run yields no text report, not even its failure message.
  CheckReport notRun = TwoFiles();
  notRun.outcome = CheckOutcome::kNotRun;
  notRun.exitStatus = 2;
  notRun.failure = "Не найден Node.js";

  const Case cases[] = {
      {"errors", TwoFiles(),
       "app/src/a.json:3:17: error: обязательное поле [form $.title]\n"
       "app/src/a.json:5:3: warning: длинная подпись [form $.label]\n"
       "app/src/b.json:9:1: error: нет колонки [view $.rows[0]]\n"
       "Пакет с ошибками(ошибок: 2, предупреждений: 1)\n"
       "Длительность: 1,2 с\n"},
      {"valid", valid, "Пакет без ошибок\nДлительность: 1 мин 01 с\n"},
      {"warnings and findings left out", warnings,
       "app/src/a.json:1:2: warning: m [form $.a]\n"
       "[ещё 7 находок валидации не показано]\n"
       "Пакет без ошибок(предупреждений: 1)\n"
       "Длительность: 1,2 с\n"},
      {"configurator failed", failed, "Ошибка: exit status 3\nДлительность: 1,2 с\n"},
      {"pass did not run", notRun, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::WriteTextReport(c.report), c.want) << c.name;
  }
}

// The status line is the window's for the same output: the decoding's
// findings and its status, taken from one configurator output.
TEST(CheckReportText, StatusOfARealDecoding) {
  // The second entry has neither resourcePath nor path, so its text line must come out without a
  // file and with the type alone in brackets: "warning: устарело [view]".
  const std::string output =
      R"({"message":"Ошибка валидации ресурсов","validationErrors":[)"
      R"({"resourceType":"form","resourcePath":"src/a.json","path":"$.title","message":"обязательное поле","level":"error"},)"
      R"({"resourceType":"view","message":"устарело","level":"warn"}]})"
      "\n";
  // One decoding gives both halves of the report: the findings become CheckFinding values, and the
  // status is extracted from the decoded text. If the two disagreed, the counts in the status line
  // would not match the lines above it.
  const usecase::sync::ParsedOutput parsed = usecase::sync::parseCommandOutputWithFindings(output);
  CheckReport r;
  r.outcome = CheckOutcome::kErrors;
  r.validation = ui::extractValidationStatusFromLog(parsed.text);
  // 40 ms is less than a tenth of a second and shows as "0,0 с", so the duration line is written
  // even for a very short pass.
  r.duration = std::chrono::milliseconds(40);
  for (const ValidationError& e : parsed.findings) {
    CheckFinding f;
    f.error = e;
    // The resource path is used without the "app/" prefix that Finding adds, and no line is set,
    // hence the bare "src/a.json:" in the expected text.
    f.workFile = e.ResourcePath;
    r.findings.push_back(f);
  }
  EXPECT_EQ(cli::WriteTextReport(r),
            "src/a.json: error: обязательное поле [form $.title]\n"
            "warning: устарело [view]\n"
            "Пакет с ошибками(ошибок: 1, предупреждений: 1)\n"
            "Длительность: 0,0 с\n");
}

// --- json --------------------------------------------------------------------

TEST(CheckReportJson, Document) {
  // Adds to the common report the cases it lacks: a finding with neither file nor place, findings
  // left out, and warnings counted as errors.
  CheckReport r = TwoFiles();
  r.findings.push_back(Finding("", "", "", "", "без файла"));
  // A lone ff byte is not UTF-8, and nlohmann::json throws on such a string when it dumps with its
  // default settings. The writer has to replace the byte, here with U+FFFD, or one bad message
  // would cost the whole report.
  r.findings.back().error.Message = "bad \xff byte";
  r.findingsLeftOut = 3;
  r.warningsAsErrors = true;
  // The parse throws on malformed text, which fails the test. Comparing parsed values also leaves
  // key order and spacing out of the expectations.
  const json doc = json::parse(cli::WriteJsonReport(r));

  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["tool"], json({{"name", "kv-workspace"}, {"version", "1.4.2"}}));
  EXPECT_EQ(doc["settings"], json({{"path", "app"},
                                   {"env", "dev"},
                                   {"redisDsn", "10.0.0.1:26379,10.0.0.2:26379"},
                                   {"redisMaster", "mymaster"},
                                   {"warningsAsErrors", true}}));
  EXPECT_EQ(doc["packageDir"], "/home/ci/work/app");
  EXPECT_EQ(doc["outcome"], "errors");
  EXPECT_EQ(doc["exitStatus"], 1);
  EXPECT_EQ(doc["durationMs"], 1234);
  EXPECT_EQ(doc["status"], "Пакет с ошибками(ошибок: 2, предупреждений: 1)");
  EXPECT_EQ(doc["errors"], 2);
  EXPECT_EQ(doc["warnings"], 1);
  // The document is const, and operator[] on a const json requires the key to exist. The null
  // checks here therefore count on the writer to write the key with a null value rather than leave
  // it out.
  EXPECT_TRUE(doc["failure"].is_null());
  EXPECT_EQ(doc["findingsLeftOut"], 3);
  // ASSERT rather than EXPECT, since the indexes 0 and 3 read below exist only when the three
  // findings of TwoFiles and the added one were written.
  ASSERT_EQ(doc["findings"].size(), 4u);
  EXPECT_EQ(doc["findings"][0], json({{"level", "error"},
                                      {"type", "form"},
                                      {"resourcePath", "src/a.json"},
                                      {"jsonPath", "$.title"},
                                      {"message", "обязательное поле"},
                                      {"file", "src/a.json"},
                                      {"workFile", "app/src/a.json"},
                                      {"line", 3},
                                      {"column", 17}}));
  const json& fileless = doc["findings"][3];
  EXPECT_TRUE(fileless["file"].is_null());
  EXPECT_TRUE(fileless["workFile"].is_null());
  EXPECT_TRUE(fileless["line"].is_null());
  EXPECT_TRUE(fileless["column"].is_null());
  EXPECT_EQ(fileless["message"], "bad \uFFFD byte");
}

TEST(CheckReportJson, Outcomes) {
  // Status and failure are json values so that a row can hold either a string or null.
  struct Case {
    CheckOutcome outcome;
    int exitStatus;
    const char* name;
    json status;
    json failure;
  };
  const Case cases[] = {
      {CheckOutcome::kValid, 0, "valid", "Пакет без ошибок", nullptr},
      {CheckOutcome::kWarnings, 0, "warnings", "Пакет без ошибок(предупреждений: 1)", nullptr},
      {CheckOutcome::kErrors, 1, "errors", "Пакет с ошибками(ошибок: 1, предупреждений: 0)",
       nullptr},
      {CheckOutcome::kFailed, 2, "failed", "Ошибка: exit status 3", "exit status 3"},
      {CheckOutcome::kNotRun, 2, "not-run", nullptr, "exit status 3"},
  };
  for (const Case& c : cases) {
    CheckReport r;
    r.toolVersion = "";
    r.outcome = c.outcome;
    r.exitStatus = c.exitStatus;
    // Set for each outcome, though it should reach the document for kFailed and kNotRun alone. The
    // other three rows expect null and so prove that a leftover failure text is ignored.
    r.failure = "exit status 3";
    // kFailed and kNotRun also get the error status here. Their rows expect "Ошибка: exit status
    // 3" and null, so the counts must not leak into the status of a pass that gave no usable
    // result.
    r.validation = c.outcome == CheckOutcome::kValid ? Status(ui::ValidationStateValid, 0, 0)
                   : c.outcome == CheckOutcome::kWarnings
                       ? Status(ui::ValidationStateWarnings, 0, 1)
                       : Status(ui::ValidationStateErrors, 1, 0);
    const json doc = json::parse(cli::WriteJsonReport(r));
    EXPECT_EQ(doc["outcome"], c.name) << c.name;
    // Making one side a std::string ensures that the texts are compared and not two character
    // pointers.
    EXPECT_EQ(cli::CheckOutcomeName(c.outcome), std::string(c.name));
    EXPECT_EQ(doc["exitStatus"], c.exitStatus) << c.name;
    EXPECT_EQ(doc["status"], c.status) << c.name;
    EXPECT_EQ(doc["failure"], c.failure) << c.name;
    EXPECT_TRUE(doc["tool"]["version"].is_null()) << c.name;
    EXPECT_TRUE(doc["findings"].is_array()) << c.name;
  }
}

// --- sarif --------------------------------------------------------------------

TEST(CheckReportSarif, RunAndResults) {
  // The results keep the order of the findings, so indexes 0 to 2 are those of TwoFiles and 3 and
  // 4 the two added below.
  CheckReport r = TwoFiles();
  // Spaces and Cyrillic letters must be percent-encoded as UTF-8 bytes, for example "М" as %D0%9C.
  // The expected base URI ends in a slash: relative URIs are resolved against the last slash, and
  // without it the package directory itself would be lost.
  r.packageDir = "/home/ci/Мои проекты/пакет";
  // Several edge cases in one finding: no type, so the rule falls back to "validation"; the
  // characters "#", "?" and "%", which have a meaning of their own in a URI; and a line with
  // column 0, which must give a region without startColumn.
  r.findings.push_back(Finding("error", "", "src/формы/заказ 1#?%.json", "$['a b']", "m", 4, 0));
  r.findings.push_back(Finding("warning", "form", "", "", "без файла"));
  const json doc = json::parse(cli::WriteSarifReport(r, PathStyle::kPosix));

  EXPECT_EQ(doc["version"], "2.1.0");
  EXPECT_EQ(doc["$schema"], "https://json.schemastore.org/sarif-2.1.0.json");
  ASSERT_EQ(doc["runs"].size(), 1u);
  const json& run = doc["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "kv-workspace");
  EXPECT_EQ(run["tool"]["driver"]["version"], "1.4.2");
  EXPECT_EQ(run["columnKind"], "utf16CodeUnits");
  EXPECT_EQ(run["originalUriBaseIds"]["%SRCROOT%"]["uri"],
            "file:///home/ci/%D0%9C%D0%BE%D0%B8%20%D0%BF%D1%80%D0%BE%D0%B5%D0%BA%D1%82%D1%8B/"
            "%D0%BF%D0%B0%D0%BA%D0%B5%D1%82/");
  // Exit status 1 means that the package has errors, but the check itself did its work, so
  // executionSuccessful stays true. json::array makes the outer braces a list of one object, which
  // plain braces could leave to be read differently.
  EXPECT_EQ(run["invocations"], json::array({{{"executionSuccessful", true}, {"exitCode", 1}}}));

  const json& results = run["results"];
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0]["level"], "error");
  EXPECT_EQ(results[0]["message"], json({{"text", "обязательное поле"}}));
  EXPECT_EQ(results[0]["locations"], json::parse(R"([{"physicalLocation": {
                  "artifactLocation": {"uri": "src/a.json", "uriBaseId": "%SRCROOT%"},
                  "region": {"startLine": 3, "startColumn": 17}},
                "logicalLocations": [{"fullyQualifiedName": "$.title"}]}])"));
  // The same print as FindingFingerprint gives with its default second argument, so a finding can
  // be recognised across runs even when its line moves.
  EXPECT_EQ(results[0]["partialFingerprints"]["kvWorkspaceFinding/v1"],
            cli::FindingFingerprint(r.findings[0].error));
  EXPECT_EQ(results[1]["level"], "warning");

  // A file with Cyrillic, spaces and URI delimiters; a line but no column.
  const json& physical = results[3]["locations"][0]["physicalLocation"];
  // The slashes between directories stay, while the characters inside a name are encoded: " 1#?%"
  // becomes "%201%23%3F%25".
  EXPECT_EQ(physical["artifactLocation"]["uri"],
            "src/%D1%84%D0%BE%D1%80%D0%BC%D1%8B/%D0%B7%D0%B0%D0%BA%D0%B0%D0%B7%201%23%3F%25.json");
  EXPECT_EQ(physical["region"], json({{"startLine", 4}}));
  EXPECT_EQ(results[3]["locations"][0]["logicalLocations"][0]["fullyQualifiedName"], "$['a b']");
  // No file, no JSON path: nothing to locate.
  EXPECT_FALSE(results[4].contains("locations"));

  // Each result's rule is the driver's rule at its index.
  const json& rules = run["tool"]["driver"]["rules"];
  std::set<std::string> ids;
  for (const json& rule : rules) ids.insert(rule["id"].get<std::string>());
  // A set drops duplicates, so equal sizes mean that no rule is listed twice, although three of
  // the five results use "form".
  EXPECT_EQ(ids.size(), rules.size());
  EXPECT_EQ(ids, (std::set<std::string>{"form", "view", "validation"}));
  for (const json& result : results) {
    // at() throws for an index past the end, so a wrong ruleIndex fails the test instead of
    // reading beyond the array.
    EXPECT_EQ(rules.at(result["ruleIndex"].get<std::size_t>())["id"], result["ruleId"]);
  }
  EXPECT_EQ(results[3]["ruleId"], "validation");
}

// SARIF has its own set of levels. Error and warning map to theirs in any letter case; other
// levels, the empty one included, become "note", and the given text is kept under properties so
// that it is not lost.
TEST(CheckReportSarif, Levels) {
  struct Case {
    const char* level;
    const char* sarif;
    bool keptAsGiven;
  };
  const Case cases[] = {
      {"error", "error", false},  {"ERROR", "error", false},
      {"warn", "warning", false}, {"Warning", "warning", false},
      {"info", "note", true},     {"FATAL", "note", true},
      {"", "note", true},
  };
  for (const Case& c : cases) {
    CheckReport r = TwoFiles();
    r.findings = {Finding(c.level, "form", "src/a.json", "$.a", "m", 1, 1)};
    // The element is copied out of a temporary document. A reference here would dangle once the
    // statement ends.
    const json result = json::parse(cli::WriteSarifReport(r))["runs"][0]["results"][0];
    EXPECT_EQ(result["level"], c.sarif) << c.level;
    if (c.keptAsGiven) {
      EXPECT_EQ(result["properties"]["level"], c.level) << c.level;
    } else {
      EXPECT_FALSE(result.contains("properties")) << c.level;
    }
  }
}

TEST(CheckReportSarif, InvocationOfAPassThatDidNotSucceed) {
  CheckReport failed = TwoFiles();
  failed.outcome = CheckOutcome::kFailed;
  failed.exitStatus = 2;
  failed.failure = "exit status 3";
  // Two things to notify about in one report: the failure comes first, as an error, then the count
  // of findings left out, as a warning.
  failed.findingsLeftOut = 5;
  const json invocation = json::parse(cli::WriteSarifReport(failed))["runs"][0]["invocations"][0];
  EXPECT_EQ(invocation, json::parse(R"({"executionSuccessful": false, "exitCode": 2,
      "toolExecutionNotifications": [
        {"level": "error", "message": {"text": "exit status 3"}},
        {"level": "warning", "message": {"text": "[ещё 5 находок валидации не показано]"}}]})"));

  // An empty version or package directory leaves its key out altogether, unlike the JSON report,
  // which writes a null version.
  CheckReport noVersion = TwoFiles();
  noVersion.toolVersion = "";
  noVersion.packageDir = "";
  const json run = json::parse(cli::WriteSarifReport(noVersion))["runs"][0];
  EXPECT_FALSE(run["tool"]["driver"].contains("version"));
  EXPECT_FALSE(run.contains("originalUriBaseIds"));
}

// The path style is an argument, so Windows paths are tested on any platform. Backslashes turn
// into slashes both in the base URI and in the file's relative URI, and the colon after the drive
// letter is not encoded.
TEST(CheckReportSarif, WindowsPackageDirectory) {
  CheckReport r = TwoFiles();
  r.packageDir = "C:\\Users\\Иван\\пакет";
  r.findings = {Finding("error", "form", "src\\forms\\a b.json", "$.a", "m", 1, 1)};
  const json run = json::parse(cli::WriteSarifReport(r, PathStyle::kWindows))["runs"][0];
  EXPECT_EQ(run["originalUriBaseIds"]["%SRCROOT%"]["uri"],
            "file:///C:/Users/%D0%98%D0%B2%D0%B0%D0%BD/%D0%BF%D0%B0%D0%BA%D0%B5%D1%82/");
  EXPECT_EQ(run["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            "src/forms/a%20b.json");
}

TEST(CheckReportSarif, DirectoryFileUris) {
  struct Case {
    const char* dir;
    PathStyle style;
    const char* want;
  };
  const Case cases[] = {
      {"/home/a b", PathStyle::kPosix, "file:///home/a%20b/"},
      {"/srv/pkg/", PathStyle::kPosix, "file:///srv/pkg/"},
      {"/", PathStyle::kPosix, "file:///"},
      {"/tmp/Пакет", PathStyle::kPosix, "file:///tmp/%D0%9F%D0%B0%D0%BA%D0%B5%D1%82/"},
      {"/a%b#c?d[e]:f@g", PathStyle::kPosix, "file:///a%25b%23c%3Fd%5Be%5D%3Af%40g/"},
      {"/a\\b", PathStyle::kPosix, "file:///a%5Cb/"},  // a name's character on POSIX
      {"/x-y_z.~1", PathStyle::kPosix, "file:///x-y_z.~1/"},
      {"C:\\Users\\Иван", PathStyle::kWindows, "file:///C:/Users/%D0%98%D0%B2%D0%B0%D0%BD/"},
      {"c:/x y/", PathStyle::kWindows, "file:///c:/x%20y/"},
      {"C:\\", PathStyle::kWindows, "file:///C:/"},
      {"\\\\host\\share\\d", PathStyle::kWindows, "file://host/share/d/"},
      {"\\\\?\\C:\\long", PathStyle::kWindows, "file:///C:/long/"},
      {"\\\\?\\UNC\\host\\share", PathStyle::kWindows, "file://host/share/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::DirectoryFileUri(c.dir, c.style), c.want) << c.dir;
  }
}

// --- fingerprints and code quality --------------------------------------------------

TEST(CheckReportFingerprint, StableAndDistinct) {
  const ValidationError base{"form", "src/a.json", "$.title", "обязательное поле", "error"};
  // The print is fixed by the finding alone: the same on every run, build and
  // platform, or merge requests would see every finding as new. (FNV-1a with
  // 128 bits, whose published vector for "a" is d228cb696f1a8caf78912b704e4a8964,
  // over the fields with their lengths.)
  EXPECT_EQ(cli::FindingFingerprint(base), "0076c00ce4066ecb859262df7d9310f5");
  // 128 bits written as hex digits of 4 bits each, leading zeros kept: the print above starts with
  // "00".
  EXPECT_EQ(cli::FindingFingerprint(base).size(), 32u);

  // Collects findings that must each get a print of their own: five that differ from the base in
  // one field, one with type and path run together, and one with no text at all. The joined one
  // has lengths 14 and 0 where the base has 4 and 10, so the lengths alone tell them apart.
  std::vector<ValidationError> others;
  // Walks over pointers to members, so that each field in turn is changed in a fresh copy of the
  // base. A field that ValidationError gains later has to be added to this list to be covered.
  for (std::string ValidationError::*field :
       {&ValidationError::ResourceType, &ValidationError::ResourcePath, &ValidationError::Path,
        &ValidationError::Message, &ValidationError::Level}) {
    ValidationError changed = base;
    changed.*field += "x";
    others.push_back(changed);
  }
  // Fields do not run into each other.
  others.push_back({"formsrc/a.json", "", "$.title", "обязательное поле", "error"});
  others.push_back({"", "", "", "", ""});
  std::set<std::string> prints{cli::FindingFingerprint(base)};
  for (const ValidationError& e : others) prints.insert(cli::FindingFingerprint(e));
  // The set keeps one of equal prints, so a size of 8, for the seven others and the base, means
  // that no two collide.
  EXPECT_EQ(prints.size(), others.size() + 1);
  // The second argument sets apart findings with equal fields; its default must give a different
  // print from 1.
  EXPECT_NE(cli::FindingFingerprint(base, 1), cli::FindingFingerprint(base));
}

TEST(CheckReportCodeQuality, Issues) {
  CheckReport r = TwoFiles();
  // Moved lines, another order, and a second equal finding: the prints of the
  // findings stay, and the two equal ones differ.
  CheckReport moved = r;
  for (CheckFinding& f : moved.findings) f.line += 10;
  // After the swap the order is the error in b.json, the warning, then the "$.title" error, so
  // before[0] is matched by after[2] and before[2] by after[0].
  std::swap(moved.findings[0], moved.findings[2]);
  // A copy of the "$.title" error at index 3. Being the second of its kind in the report, it is
  // expected to get the print for occurrence 1, while the first one keeps the print it had.
  moved.findings.push_back(moved.findings[2]);
  moved.findings.push_back(Finding("info", "", "", "", "к сведению"));

  const json before = json::parse(cli::WriteCodeQualityReport(r));
  const json after = json::parse(cli::WriteCodeQualityReport(moved));
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(before[0], json::parse(R"({
      "description": "обязательное поле [form $.title]",
      "check_name": "form",
      "fingerprint": "0076c00ce4066ecb859262df7d9310f5",
      "severity": "major",
      "location": {"path": "app/src/a.json", "lines": {"begin": 3}}})"));
  EXPECT_EQ(before[1]["severity"], "minor");
  EXPECT_EQ(after[2]["fingerprint"], before[0]["fingerprint"]);
  EXPECT_EQ(after[0]["fingerprint"], before[2]["fingerprint"]);
  EXPECT_EQ(after[1]["fingerprint"], before[1]["fingerprint"]);
  EXPECT_EQ(after[3]["fingerprint"], cli::FindingFingerprint(r.findings[0].error, 1));
  EXPECT_EQ(after[2]["location"]["lines"]["begin"], 13);
  // A finding without a file or a line: the package and its first line.
  EXPECT_EQ(after[4]["location"], json::parse(R"({"path": "app", "lines": {"begin": 1}})"));
  EXPECT_EQ(after[4]["severity"], "info");
  EXPECT_EQ(after[4]["check_name"], "validation");
  EXPECT_EQ(after[4]["description"], "к сведению");

  // The same warning that was "minor" above now weighs as much as an error.
  r.warningsAsErrors = true;
  EXPECT_EQ(json::parse(cli::WriteCodeQualityReport(r))[1]["severity"], "major");
  // A report without findings must still be an empty array, not null or an empty text, so that a
  // reader of the format can parse it.
  r.findings.clear();
  EXPECT_EQ(json::parse(cli::WriteCodeQualityReport(r)), json::array());
}

// --- junit ------------------------------------------------------------------------

TEST(CheckReportJUnit, Document) {
  // One case stands for the pass itself and one for each file with findings, hence tests="3".
  // Errors become failure elements, while warnings go to the file's system-out and fail nothing.
  // The comparison is exact, so indentation and the final line feed count too.
  EXPECT_EQ(cli::WriteJUnitReport(TwoFiles()),
            R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="kv-workspace check" tests="3" failures="2" errors="0" time="1.234">
  <testsuite name="kv-workspace check" tests="3" failures="2" errors="0" skipped="0" time="1.234">
    <properties>
      <property name="version" value="1.4.2"/>
      <property name="path" value="app"/>
      <property name="env" value="dev"/>
      <property name="redisDsn" value="10.0.0.1:26379,10.0.0.2:26379"/>
      <property name="redisMaster" value="mymaster"/>
      <property name="warningsAsErrors" value="false"/>
      <property name="outcome" value="errors"/>
      <property name="exitStatus" value="1"/>
    </properties>
    <testcase classname="app" name="configurator pass" time="1.234">
      <system-out>Пакет с ошибками(ошибок: 2, предупреждений: 1)
Длительность: 1,2 с
</system-out>
    </testcase>
    <testcase classname="app" name="app/src/a.json" file="app/src/a.json">
      <failure message="обязательное поле" type="form">app/src/a.json:3:17: error: обязательное поле [form $.title]</failure>
      <system-out>app/src/a.json:5:3: warning: длинная подпись [form $.label]
</system-out>
    </testcase>
    <testcase classname="app" name="app/src/b.json" file="app/src/b.json">
      <failure message="нет колонки" type="view">app/src/b.json:9:1: error: нет колонки [view $.rows[0]]</failure>
    </testcase>
  </testsuite>
</testsuites>
)");
}

TEST(CheckReportJUnit, CountsAndThePass) {
  CheckReport asErrors = TwoFiles();
  asErrors.warningsAsErrors = true;
  const std::string all = cli::WriteJUnitReport(asErrors);
  // Failures count findings, not cases: a.json now holds two and b.json one, which makes three
  // although the case for the pass has none.
  EXPECT_NE(all.find(R"(tests="3" failures="3" errors="0")"), std::string::npos) << all;
  // The warning must leave system-out when it turns into a failure, or it would be reported twice.
  EXPECT_EQ(all.find("<system-out>app/src/a.json:5:3"), std::string::npos) << all;

  CheckReport notRun = TwoFiles();
  notRun.outcome = CheckOutcome::kNotRun;
  notRun.exitStatus = 2;
  notRun.findings.clear();
  notRun.failure = "Не найден Node.js";
  const std::string xml = cli::WriteJUnitReport(notRun);
  // With no findings the pass is the one case left. It counts under errors and not failures, since
  // the check could not be made at all.
  EXPECT_NE(xml.find(R"(tests="1" failures="0" errors="1")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testcase classname="app" name="configurator pass" time="1.234">
      <error message="Не найден Node.js" type="not-run">Не найден Node.js</error>
    </testcase>)"),
            std::string::npos)
      << xml;
}

#ifndef _WIN32
// xmllint (libxml2's, which scripts/setup installs) on PATH.
std::string Xmllint() {
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is not set, and a std::string must not be built from null. The
  // search then finds nothing and returns an empty string.
  std::string dirs = path ? path : "";
  std::size_t from = 0;
  // With "/usr/bin:/bin" the entries start at 0 and 9; after the second, from becomes 14, past the
  // size of 13, and the loop ends. Without a later colon, to is set to the size, so the last entry
  // is looked at as well.
  while (from <= dirs.size()) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const std::string candidate = dirs.substr(from, to - from) + "/xmllint";
    // An empty entry, as between two colons, is skipped: it would otherwise be tried as "/xmllint"
    // in the root directory.
    if (to > from && testutil::Exists(candidate)) return candidate;
    from = to + 1;
  }
  return "";
}
#endif

// A real XML parser reads back what the report says, whatever the texts hold.
TEST(CheckReportJUnit, ParsedBackByAnXmlParser) {
#ifdef _WIN32
  GTEST_SKIP() << "no XML parser under Wine";
#else
  const std::string xmllint = Xmllint();
  // A missing tool fails the test rather than skipping it, so the check cannot drop out unnoticed.
  ASSERT_FALSE(xmllint.empty()) << "xmllint is missing: scripts/setup installs libxml2-utils";
  struct Case {
    const char* name;
    std::string text;
    std::string oneLine;  // as the one-line failure message reads it
    std::string kept;     // as the attributes and elements that keep the text read it
  };
  // The one-line form turns control characters other than the tab into spaces, 7f included. The
  // kept form follows XML 1.0, which forbids 01, 0b, 0c and 1f but allows 7f, so the first four
  // become U+FFFD and 7f stays. The literals are split because b, c, d and e are hex digits and
  // would be read as part of the escape before them.
  const Case cases[] = {
      {"markup", R"(<a href="x">&amp; 'b' ]]> </a>)", R"(<a href="x">&amp; 'b' ]]> </a>)",
       R"(<a href="x">&amp; 'b' ]]> </a>)"},
      {"forbidden control characters",
       "a\x01"
       "b\x0b"
       "c\x0c"
       "d\x1f"
       "e\x7f",
       "a b c d e ", "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\x7f"},
      // An attribute's normalisation would make spaces of tabs and line
      // breaks were they not written as references.
      {"line breaks and tabs", "a\tb\nc\rd", "a\tb c d", "a\tb\nc\rd"},
      {"not characters",
       "a\xef\xbf\xbe"
       "b\xef\xbf\xbf",
       "a\uFFFDb\uFFFD", "a\uFFFDb\uFFFD"},
      {"bytes that are no UTF-8",
       "a\xff"
       "b\xc3",
       "a\uFFFDb\uFFFD", "a\uFFFDb\uFFFD"},
      {"Cyrillic", "Поле «имя»", "Поле «имя»", "Поле «имя»"},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    CheckReport r = TwoFiles();
    // The same text goes into each kind of place that needs escaping: a property's value, the
    // pass's error as attribute and as element, the finding's message and the file's name.
    r.settings.env = c.text;
    r.failure = c.text;
    r.findings = {Finding("error", "form", "src/a.json", "$.a", c.text, 1, 1)};
    r.findings[0].workFile = "app/" + c.text + ".json";
    // This outcome gives the case of the pass its error element, which two of the reads below
    // depend on.
    r.outcome = CheckOutcome::kFailed;
    const std::string file = dir / "report.xml";
    testutil::WriteFile(file, cli::WriteJUnitReport(r));

    // First the document has to be well-formed as a whole; --noout keeps xmllint from printing it
    // back.
    const testutil::ProcessResult lint = testutil::RunProcess({xmllint, "--noout", file});
    EXPECT_EQ(lint.status, 0) << c.name << ": " << lint.err;

    // xmllint prints a string with a line feed after it.
    const auto read = [&](const std::string& xpath) {
      testutil::ProcessResult got = testutil::RunProcess({xmllint, "--xpath", xpath, file});
      EXPECT_EQ(got.status, 0) << c.name << ": " << got.err;
      // Removes just the one line feed that xmllint adds, so a line feed that belongs to the text
      // would still show up in the comparison.
      if (!got.out.empty() && got.out.back() == '\n') got.out.pop_back();
      return got.out;
    };
    // XPath counts from 1: testcase[1] is the pass and testcase[2] the file with the finding.
    EXPECT_EQ(read("string(//testcase[2]/failure/@message)"), c.oneLine) << c.name;
    EXPECT_EQ(read("string(//property[@name='env']/@value)"), c.kept) << c.name;
    EXPECT_EQ(read("string(//testcase[1]/error/@message)"), c.kept) << c.name;
    EXPECT_EQ(read("string(//testcase[1]/error)"), c.kept) << c.name;
    EXPECT_EQ(read("string(//testcase[2]/@name)"), "app/" + c.kept + ".json") << c.name;
    // The text must not add or swallow an element: the pass and the one file make two cases.
    EXPECT_EQ(read("count(//testcase)"), "2") << c.name;
  }
#endif
}

// --- the formats by name ------------------------------------------------------------

TEST(CheckReportFormats, ByName) {
  const CheckReport r = TwoFiles();
  struct Case {
    const char* name;
    cli::ReportFormat format;
    std::string written;
  };
  // The expected text comes from calling each writer directly, so the loop checks that the name
  // leads to the format, the format back to the name, and WriteReport to the right writer.
  const Case cases[] = {
      {"text", cli::ReportFormat::kText, cli::WriteTextReport(r)},
      {"json", cli::ReportFormat::kJson, cli::WriteJsonReport(r)},
      {"sarif", cli::ReportFormat::kSarif, cli::WriteSarifReport(r)},
      {"codequality", cli::ReportFormat::kCodeQuality, cli::WriteCodeQualityReport(r)},
      {"junit", cli::ReportFormat::kJUnit, cli::WriteJUnitReport(r)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(cli::ReportFormatNamed(c.name), c.format) << c.name;
    EXPECT_EQ(cli::ReportFormatName(c.format), std::string(c.name));
    EXPECT_EQ(cli::WriteReport(r, c.format), c.written) << c.name;
  }
  // Names match exactly: an unknown one, or a known one in capitals, gives no format instead of
  // falling back to text.
  EXPECT_EQ(cli::ReportFormatNamed("xml"), std::nullopt);
  EXPECT_EQ(cli::ReportFormatNamed("JSON"), std::nullopt);
  // The text options have to pass through WriteReport, or colours would be lost on this way in.
  EXPECT_EQ(cli::WriteReport(r, cli::ReportFormat::kText, TextOptions{true}),
            cli::WriteTextReport(r, TextOptions{true}));
}

}  // namespace
