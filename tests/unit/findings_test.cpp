// The findings tab's view model without Qt: the texts as tables of cases,
// which findings are new and which are fixed across passes, which passes
// count, the level chosen, the search and the sort, the copied lines (made
// on a thread of the model's) and the marker of findings left out; and the
// model behind a real watch loop whose configurator fails.
#include "ui/findings.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "usecase/sync/parse_output.h"
#include "usecase/watch/watch_usecase.h"
#include "watch_harness.h"
#include "watch_wiring.h"

namespace {

namespace watch = usecase::watch;
using ui::Findings;
using ui::FindingsFilter;
using ui::FindingsView;
using usecase::sync::ValidationError;
using watch::PassOutcome;

ValidationError F(const char* type, const char* file, const char* path, const char* message,
                  const char* level) {
  return {type, file, path, message, level};
}

// A pass's end as the watch loop tells it: a pass that ran reported its
// findings unless `reported` says otherwise.
watch::PassEnd End(std::uint64_t id, PassOutcome outcome, std::vector<ValidationError> findings,
                   std::size_t leftOut = 0, bool reported = true) {
  watch::PassEnd e;
  e.start.id = id;
  e.start.packageRoot = "/work/pkg";
  e.outcome = outcome;
  if (outcome != PassOutcome::kAbandoned) {
    e.findings = std::make_shared<const std::vector<ValidationError>>(std::move(findings));
    e.findingsLeftOut = leftOut;
    e.reported = reported;
  }
  if (outcome == PassOutcome::kFailed) e.err = common::Error::New("exit status 3");
  return e;
}

// The shown rows as their places in the pass's output.
std::vector<std::uint32_t> Shown(const FindingsView& v) {
  return v.shown ? *v.shown : std::vector<std::uint32_t>{};
}

TEST(FindingTexts, Levels) {
  struct Case {
    const char* level;
    const char* text;
    ui::FindingLevel kind;
  };
  const Case cases[] = {
      {"error", "Ошибка", ui::FindingLevel::kError},
      {"ERROR", "Ошибка", ui::FindingLevel::kError},
      {"Errors", "Ошибка", ui::FindingLevel::kError},
      {"error-critical", "Ошибка", ui::FindingLevel::kError},
      {"warn", "Предупреждение", ui::FindingLevel::kWarning},
      {"Warning", "Предупреждение", ui::FindingLevel::kWarning},
      {"WARN", "Предупреждение", ui::FindingLevel::kWarning},
      {"info", "info", ui::FindingLevel::kOther},
      {"err", "err", ui::FindingLevel::kOther},
      {"warm", "warm", ui::FindingLevel::kOther},
      {" error", " error", ui::FindingLevel::kOther},  // only a level that begins so
      {"ошибка", "ошибка", ui::FindingLevel::kOther},
      {"", "—", ui::FindingLevel::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::FindingLevelText(c.level), c.text) << c.level;
    EXPECT_EQ(ui::FindingLevelOf(c.level), c.kind) << c.level;
  }
}

TEST(FindingTexts, FoldCase) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"Src/Forms/MAIN.json", "src/forms/main.json"},
      {"НЕТ Заголовка ЁЖЯ", "нет заголовка ёжя"},
      {"ЀЏ Ѡ Ґ Ӂ Ӑ", "ѐџ ѡ ґ ӂ ӑ"},
      {"ÀÉÎ ×ß", "àéî ×ß"},
      {"ŁŃ Ā Ÿ", "łń ā ÿ"},
      {"ΣΩ", "σω"},
      {"a\xff"
       "B",
       "a\xff"
       "b"},  // an invalid byte stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(ui::FoldCase(c.text), c.want) << c.text;
}

TEST(FindingTexts, CopiedLines) {
  auto findings = std::make_shared<const std::vector<ValidationError>>(std::vector{
      F("form", "src/forms/main.json", "$.title", "нет заголовка", "error"),
      F("form", "src/forms/main.json", "$.x", "устарело", "WARN"),
      F("", "", "", "без файла", ""),
      F("form", "src/a.json", "$", "две\nстроки\r\nтекста", "info"),
  });
  ui::FindingsTable table;
  table.findings = findings;
  for (std::uint32_t i = 0; i < findings->size(); ++i) table.rows.push_back({i});
  // Where a locator found them: the second finding alone.
  const ui::FindingPlace at{{12, 5}};
  const ui::FindingPlace none;
  struct Case {
    std::vector<std::uint32_t> rows;
    std::vector<ui::FindingPlace> places;
    const char* want;
  };
  const Case cases[] = {
      {{0}, {none}, "src/forms/main.json: Ошибка: нет заголовка"},
      // A known place goes after the file.
      {{1}, {at}, "src/forms/main.json:12:5: Предупреждение: устарело"},
      {{1}, {}, "src/forms/main.json: Предупреждение: устарело"},
      // In the order given: the table's order, not the selection's.
      {{1, 0},
       {at, none},
       "src/forms/main.json:12:5: Предупреждение: устарело\n"
       "src/forms/main.json: Ошибка: нет заголовка"},
      {{2}, {at}, "—: без файла"},  // no file, no place
      {{3}, {}, "src/a.json: info: две строки  текста"},
      // Past the rows: nothing, and the places stay with their rows.
      {{9, 1}, {at, at}, "src/forms/main.json:12:5: Предупреждение: устарело"},
      {{}, {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::FindingsCopyText(table, c.rows, c.places), c.want)
        << ::testing::PrintToString(c.rows);
  }
  EXPECT_EQ(ui::FindingLine((*findings)[0], 7), "src/forms/main.json:7: Ошибка: нет заголовка");
}

// Passes as letters, each a finding of its own; after each pass, what the
// tab shows: the rows' "новая" marks ('+' new, '-' not) and the previous
// pass's findings it counts as fixed.
const std::map<char, ValidationError> kLetters = {
    {'A', F("form", "src/forms/a.json", "$.title", "нет заголовка", "error")},
    {'B', F("form", "src/forms/b.json", "$.x", "устарело", "warn")},
    {'C', F("script", "src/scripts/c.js", "$", "пустой скрипт", "error")},
};

std::vector<ValidationError> Letters(const std::string& letters) {
  std::vector<ValidationError> out;
  for (char l : letters) out.push_back(kLetters.at(l));
  return out;
}

struct Step {
  PassOutcome outcome;
  std::string findings;
  // What is shown after it.
  std::string rows;
  std::string marks;
  std::string fixed;
  bool reported = true;  // the output held a validation report
};

struct PassesCase {
  const char* name;
  std::vector<Step> steps;
};

const PassesCase kPassesCases[] = {
    {"the first pass marks none", {{PassOutcome::kDone, "AB", "AB", "--", ""}}},
    {"one new, one fixed",
     {{PassOutcome::kDone, "AB", "AB", "--", ""}, {PassOutcome::kDone, "BC", "BC", "-+", "A"}}},
    {"the same findings again",
     {{PassOutcome::kDone, "AB", "AB", "--", ""}, {PassOutcome::kDone, "BA", "BA", "--", ""}}},
    {"a finding twice where the pass before had it once",
     {{PassOutcome::kDone, "A", "A", "-", ""}, {PassOutcome::kDone, "AA", "AA", "-+", ""}}},
    {"a finding once where the pass before had it twice",
     {{PassOutcome::kDone, "AA", "AA", "--", ""}, {PassOutcome::kDone, "A", "A", "-", "A"}}},
    {"everything fixed",
     {{PassOutcome::kDone, "AB", "AB", "--", ""}, {PassOutcome::kDone, "", "", "", "AB"}}},
    {"a failed pass counts",
     {{PassOutcome::kDone, "A", "A", "-", ""},
      {PassOutcome::kFailed, "B", "B", "+", "A"},
      {PassOutcome::kDone, "B", "B", "-", ""}}},
    {"a failed pass with an empty report fixed everything",
     {{PassOutcome::kDone, "AB", "AB", "--", ""}, {PassOutcome::kFailed, "", "", "", "AB"}}},
    // The environment out of reach: the configurator said nothing of the
    // package, so the next pass is compared with the last that did.
    {"a failed pass without a report counts for nothing",
     {{PassOutcome::kDone, "AB", "AB", "--", ""},
      {PassOutcome::kFailed, "", "AB", "--", "", false},
      {PassOutcome::kFailed, "", "AB", "--", "", false},
      {PassOutcome::kDone, "B", "B", "-", "A"}}},
    {"a pass that succeeded found nothing when it reported nothing",
     {{PassOutcome::kDone, "AB", "AB", "--", ""}, {PassOutcome::kDone, "", "", "", "AB", false}}},
    {"an abandoned pass counts for nothing",
     {{PassOutcome::kDone, "A", "A", "-", ""},
      {PassOutcome::kAbandoned, "", "A", "-", ""},
      {PassOutcome::kDone, "AB", "AB", "-+", ""}}},
    {"compared with the pass just before, not the first",
     {{PassOutcome::kDone, "A", "A", "-", ""},
      {PassOutcome::kDone, "B", "B", "+", "A"},
      {PassOutcome::kDone, "AB", "AB", "+-", ""}}},
};

TEST(FindingsModel, NewAndFixedAcrossPasses) {
  for (const PassesCase& c : kPassesCases) {
    Findings model;
    std::uint64_t id = 0;
    for (const Step& step : c.steps) {
      model.PassEnded(End(++id, step.outcome, Letters(step.findings), 0, step.reported));
      const FindingsView v = model.view.Get();
      ASSERT_TRUE(v.table) << c.name;
      std::string rows;
      std::string marks;
      for (std::uint32_t r : Shown(v)) {
        const ValidationError& f = v.table->finding(v.table->rows[r]);
        for (const auto& [letter, finding] : kLetters) {
          if (finding == f) rows += letter;
        }
        marks += v.table->rows[r].isNew ? '+' : '-';
        EXPECT_EQ(ui::FindingCell(*v.table, v.table->rows[r], ui::kNewColumn),
                  v.table->rows[r].isNew ? "новая" : "")
            << c.name;
      }
      std::string fixed;
      for (std::size_t i = 0; i < v.table->fixed.size(); ++i) {
        const ValidationError& f = (*v.table->previous)[v.table->fixed[i]];
        for (const auto& [letter, finding] : kLetters) {
          if (finding == f) fixed += letter;
        }
        EXPECT_EQ(ui::FixedFindingText(*v.table, i), ui::FindingLine(f)) << c.name;
      }
      EXPECT_EQ(rows, step.rows) << c.name << ", pass " << id;
      EXPECT_EQ(marks, step.marks) << c.name << ", pass " << id;
      EXPECT_EQ(fixed, step.fixed) << c.name << ", pass " << id;
      EXPECT_EQ(v.fixedLine, step.fixed.empty() ? std::string()
                                                : "Исправлено с прошлого прохода: " +
                                                      std::to_string(step.fixed.size()))
          << c.name;
    }
  }
}

// Identity is all five fields: a change in any one makes a finding new, and
// the one it was fixed.
TEST(FindingsModel, AnyFieldMakesAFindingAnother) {
  const ValidationError base = F("form", "src/a.json", "$.x", "устарело", "warn");
  std::string ValidationError::*fields[] = {&ValidationError::ResourceType,
                                            &ValidationError::ResourcePath, &ValidationError::Path,
                                            &ValidationError::Message, &ValidationError::Level};
  for (auto field : fields) {
    ValidationError changed = base;
    changed.*field += "!";
    Findings model;
    model.PassEnded(End(1, PassOutcome::kDone, {base}));
    model.PassEnded(End(2, PassOutcome::kDone, {changed}));
    const FindingsView v = model.view.Get();
    ASSERT_EQ(v.table->rows.size(), 1u);
    EXPECT_TRUE(v.table->rows[0].isNew) << changed.Error();
    ASSERT_EQ(v.table->fixed.size(), 1u) << changed.Error();
    EXPECT_EQ((*v.table->previous)[v.table->fixed[0]], base);
  }
}

// The tab's title counts the pass's findings, those left out by the bound
// too, which the marker row names; before any pass, and with none, it has
// no count.
TEST(FindingsModel, TitleAndMarker) {
  Findings model;
  EXPECT_EQ(model.view.Get().title, "Находки");
  EXPECT_FALSE(model.view.Get().table);
  EXPECT_TRUE(Shown(model.view.Get()).empty());

  struct Case {
    std::string findings;
    std::size_t leftOut;
    const char* title;
    const char* marker;
  };
  const Case cases[] = {
      {"ABC", 0, "Находки (3)", ""},
      {"", 0, "Находки", ""},
      {"AB", 7, "Находки (9)", "[ещё 7 находок валидации не показано]"},
      {"", 2, "Находки (2)", "[ещё 2 находок валидации не показано]"},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    model.PassEnded(End(++id, PassOutcome::kDone, Letters(c.findings), c.leftOut));
    const FindingsView v = model.view.Get();
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.marker, c.marker);
    EXPECT_EQ(v.table->leftOut, c.leftOut);
    EXPECT_EQ(Shown(v).size(), c.findings.size());
  }
  // A pass that succeeded without findings at all is a pass with none.
  watch::PassEnd done = End(++id, PassOutcome::kDone, {});
  done.findings = nullptr;
  model.PassEnded(done);
  EXPECT_EQ(model.view.Get().title, "Находки");
  EXPECT_EQ(model.view.Get().table->passId, id);
}

// A failed pass counts by what its output (as the one decoding gives it)
// tells: without a validation report (the configurator never got as far as
// validating) the table stays as it was, its title, its comparison, its
// package and all; with one, an empty one too, the table is the pass's.
TEST(FindingsModel, AFailedPassWithoutAReportLeavesTheTable) {
  struct Case {
    const char* name;
    PassOutcome outcome;
    std::string output;
    bool counts;
    std::size_t rows;  // when it counts
  };
  const Case cases[] = {
      {"nothing printed: no configurator", PassOutcome::kFailed, "", false, 0},
      {"a stack trace", PassOutcome::kFailed,
       "Error: connect ECONNREFUSED 10.0.0.5:26379\n    at TCPConnectWrap.afterConnect\n", false,
       0},
      {"a message alone", PassOutcome::kFailed,
       R"({"level":"error","message":"Нет связи с Redis"})"
       "\n",
       false, 0},
      {"a null list", PassOutcome::kFailed, R"({"message":"m","validationErrors":null})", false, 0},
      {"a list taken back by a null", PassOutcome::kFailed,
       R"({"validationErrors":[{"level":"error"}],"validationErrors":null})", false, 0},
      {"a list of the wrong shape: the line is no report", PassOutcome::kFailed,
       R"({"validationErrors":{}})", false, 0},
      {"a report in an array: no report", PassOutcome::kFailed,
       R"([{"validationErrors":[{"level":"error"}]}])", false, 0},
      {"a report of nothing", PassOutcome::kFailed,
       R"({"message":"Ошибка валидации ресурсов","validationErrors":[]})", true, 0},
      {"a report among other lines, its keys in another case", PassOutcome::kFailed,
       "starting\n"
       R"({"Message":"m","ValidationErrors":[{"resourcePath":"src/x.json","level":"error"}]})"
       "\r\nError: connect ECONNREFUSED\n",
       true, 1},
      {"a pass that succeeded and printed no report", PassOutcome::kDone, "Готово\n", true, 0},
  };
  for (const Case& c : cases) {
    Findings model;
    model.PassEnded(End(1, PassOutcome::kDone, Letters("AB")));
    const auto before = model.view.Get();
    usecase::sync::ParsedOutput parsed = usecase::sync::parseCommandOutputWithFindings(c.output);
    watch::PassEnd end = End(2, c.outcome, std::move(parsed.findings));
    end.start.packageRoot = "/work/other";
    end.reported = parsed.reported;
    model.PassEnded(end);
    const FindingsView v = model.view.Get();
    if (!c.counts) {
      EXPECT_EQ(v.version, before.version) << c.name;
      EXPECT_EQ(v.table, before.table) << c.name;
      EXPECT_EQ(v.title, "Находки (2)") << c.name;
      EXPECT_EQ(v.fixedLine, "") << c.name;
      EXPECT_EQ(v.table->packageRoot, "/work/pkg") << c.name;
    } else {
      EXPECT_EQ(v.table->passId, 2u) << c.name;
      EXPECT_EQ(v.table->rows.size(), c.rows) << c.name;
      EXPECT_EQ(v.fixedLine, "Исправлено с прошлого прохода: 2") << c.name;
      EXPECT_EQ(v.table->packageRoot, "/work/other") << c.name;
    }
    // The next good pass with the same findings: nothing new when the failed
    // pass did not count.
    model.PassEnded(End(3, PassOutcome::kDone, Letters("AB")));
    const FindingsView next = model.view.Get();
    ASSERT_EQ(next.table->rows.size(), 2u) << c.name;
    EXPECT_EQ(next.table->rows[0].isNew, c.counts) << c.name;
    EXPECT_EQ(next.table->rows[1].isNew, c.counts) << c.name;
  }
}

// Calls that overtook each other: an older pass never replaces a newer one.
TEST(FindingsModel, AnOlderPassIsDropped) {
  Findings model;
  model.PassEnded(End(5, PassOutcome::kDone, Letters("AB")));
  const std::uint64_t version = model.view.Get().version;
  model.PassEnded(End(4, PassOutcome::kDone, Letters("C")));
  model.PassEnded(End(5, PassOutcome::kFailed, Letters("C")));
  EXPECT_EQ(model.view.Get().version, version);
  EXPECT_EQ(model.view.Get().table->passId, 5u);
  EXPECT_EQ(model.view.Get().title, "Находки (2)");
}

// Five findings of a pass after one that had the second alone.
const std::vector<ValidationError> kFive = {
    F("form", "src/forms/main.json", "$.title", "нет заголовка", "error"),
    F("form", "src/forms/main.json", "$.x", "устарело", "warn"),
    F("script", "src/scripts/Run.js", "$.body", "Пустой скрипт", "info"),
    F("form", "src/forms/order.json", "$.fields[0]", "Нет ЗАГОЛОВКА поля", "ERROR"),
    F("", "", "", "без уровня", ""),
};

class FiveFindings : public ::testing::Test {
 protected:
  FiveFindings() {
    model_.PassEnded(End(1, PassOutcome::kDone, {kFive[1]}));
    model_.PassEnded(End(2, PassOutcome::kDone, kFive));
  }
  Findings model_;
};

TEST_F(FiveFindings, LevelAndSearch) {
  struct Case {
    FindingsFilter filter;
    const char* search;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {FindingsFilter::kAll, "", {0, 1, 2, 3, 4}},
      {FindingsFilter::kErrors, "", {0, 3}},
      {FindingsFilter::kWarnings, "", {1}},
      {FindingsFilter::kAll, "заголов", {0, 3}},
      {FindingsFilter::kAll, "ЗАГОЛОВ", {0, 3}},
      {FindingsFilter::kAll, "MAIN.JSON", {0, 1}},  // the file
      {FindingsFilter::kAll, "$.X", {1}},           // the path
      {FindingsFilter::kAll, "Script", {2}},        // the type, and the file
      {FindingsFilter::kAll, "предупр", {1}},       // the level's text
      {FindingsFilter::kAll, "INFO", {2}},          // a level as given
      {FindingsFilter::kAll, "—", {4}},
      {FindingsFilter::kAll, "Новая", {0, 2, 3, 4}},
      {FindingsFilter::kErrors, "order", {3}},
      {FindingsFilter::kWarnings, "заголов", {}},
      {FindingsFilter::kAll, "нет такого", {}},
  };
  for (const Case& c : cases) {
    model_.SetFilter(c.filter);
    model_.SetSearch(c.search);
    const FindingsView v = model_.view.Get();
    EXPECT_EQ(Shown(v), c.want) << static_cast<int>(c.filter) << " " << c.search;
    EXPECT_EQ(v.filter, c.filter);
    EXPECT_EQ(v.search, c.search);
    // The title counts the pass, not what is shown.
    EXPECT_EQ(v.title, "Находки (5)");
  }
}

TEST_F(FiveFindings, Sorting) {
  struct Case {
    int column;
    bool descending;
    FindingsFilter filter;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      // Errors first, ties in output order both ways.
      {ui::kLevelColumn, false, FindingsFilter::kAll, {0, 3, 1, 2, 4}},
      {ui::kLevelColumn, true, FindingsFilter::kAll, {4, 2, 1, 0, 3}},
      {ui::kTypeColumn, false, FindingsFilter::kAll, {4, 0, 1, 3, 2}},
      {ui::kFileColumn, false, FindingsFilter::kAll, {4, 0, 1, 3, 2}},
      {ui::kFileColumn, true, FindingsFilter::kAll, {2, 3, 0, 1, 4}},
      {ui::kPathColumn, false, FindingsFilter::kAll, {4, 2, 3, 0, 1}},
      // In any letter case: "Нет ЗАГОЛОВКА поля" after "нет заголовка".
      {ui::kMessageColumn, false, FindingsFilter::kAll, {4, 0, 3, 2, 1}},
      {ui::kNewColumn, false, FindingsFilter::kAll, {1, 0, 2, 3, 4}},
      {ui::kNewColumn, true, FindingsFilter::kAll, {0, 2, 3, 4, 1}},
      {ui::kMessageColumn, true, FindingsFilter::kErrors, {3, 0}},
      {-1, false, FindingsFilter::kAll, {0, 1, 2, 3, 4}},
      {ui::kFindingColumns, false, FindingsFilter::kAll, {0, 1, 2, 3, 4}},  // no such column
  };
  for (const Case& c : cases) {
    model_.SetFilter(c.filter);
    model_.SetSort(c.column, c.descending);
    EXPECT_EQ(Shown(model_.view.Get()), c.want) << c.column << (c.descending ? " desc" : "");
  }
}

// The choices stay for the next pass, whose rows are built with them.
TEST_F(FiveFindings, ChoicesHoldForTheNextPass) {
  model_.SetFilter(FindingsFilter::kErrors);
  model_.SetSort(ui::kMessageColumn, true);
  model_.SetSearch("нет");
  EXPECT_EQ(Shown(model_.view.Get()), (std::vector<std::uint32_t>{3, 0}));
  std::vector<ValidationError> next = kFive;
  next.push_back(F("form", "src/z.json", "$", "НЕТ поля", "error"));
  model_.PassEnded(End(3, PassOutcome::kDone, next));
  const FindingsView v = model_.view.Get();
  EXPECT_EQ(Shown(v), (std::vector<std::uint32_t>{5, 3, 0}));
  EXPECT_TRUE(v.table->rows[5].isNew);
  EXPECT_FALSE(v.table->rows[0].isNew);
  // A choice that changes nothing publishes nothing.
  model_.SetSearch("нет");
  EXPECT_EQ(model_.view.Get().version, v.version);
}

// Passes end on one thread while the choices change on another: the value
// left is the last pass's with the last choices, as a model that saw only
// those would show it.
TEST(FindingsModel, PassesAndChoicesFromTwoThreads) {
  constexpr int kPasses = 300;
  const auto passFindings = [](int n) {
    std::vector<ValidationError> out;
    for (int i = 0; i < 20; ++i) {
      out.push_back(F("form", "src/f.json", "$", ("m" + std::to_string((n + i) % 37)).c_str(),
                      i % 3 == 0 ? "error" : "warn"));
    }
    return out;
  };
  Findings model;
  std::thread passes([&] {
    for (int n = 1; n <= kPasses; ++n) model.PassEnded(End(n, PassOutcome::kDone, passFindings(n)));
  });
  for (int i = 0; i < kPasses; ++i) {
    model.SetFilter(i % 2 == 0 ? FindingsFilter::kErrors : FindingsFilter::kAll);
    model.SetSearch(i % 3 == 0 ? "m1" : "");
    model.SetSort(i % 4 == 0 ? ui::kMessageColumn : -1, i % 5 == 0);
  }
  passes.join();
  model.SetFilter(FindingsFilter::kErrors);
  model.SetSearch("m1");
  model.SetSort(ui::kMessageColumn, true);

  Findings fresh;
  fresh.SetFilter(FindingsFilter::kErrors);
  fresh.SetSearch("m1");
  fresh.SetSort(ui::kMessageColumn, true);
  fresh.PassEnded(End(kPasses - 1, PassOutcome::kDone, passFindings(kPasses - 1)));
  fresh.PassEnded(End(kPasses, PassOutcome::kDone, passFindings(kPasses)));
  const FindingsView got = model.view.Get();
  const FindingsView want = fresh.view.Get();
  ASSERT_TRUE(got.table);
  EXPECT_EQ(got.table->passId, std::uint64_t{kPasses});
  EXPECT_EQ(Shown(got), Shown(want));
  EXPECT_EQ(got.fixedLine, want.fixedLine);
  for (std::size_t i = 0; i < got.table->rows.size(); ++i) {
    EXPECT_EQ(got.table->rows[i].isNew, want.table->rows[i].isNew) << i;
  }
}

// What a copy hands over and where it ran, kept for a test to wait on.
class Copies {
 public:
  std::function<void(const std::string&)> Done() {
    return [this](const std::string& text) {
      std::lock_guard lock(mu_);
      texts_.push_back(text);
      doneOn_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return texts_.size() >= n; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }
  std::vector<std::thread::id> DoneOn() {
    std::lock_guard lock(mu_);
    return doneOn_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
  std::vector<std::thread::id> doneOn_;
};

// Ctrl+C: the findings are located on a thread of the model's own, never the
// caller's, in the package of the table's pass, and the text is handed over
// there once it is made. Rows past the table are left out; a copy of nothing
// hands nothing over.
TEST(FindingsCopy, IsMadeOffTheCallersThreadInThePassesPackage) {
  Copies copies;
  std::mutex mu;
  std::thread::id locatedOn;
  std::string root;
  std::vector<std::string> asked;
  const ui::FindingsLocator locate = [&](const std::string& packageRoot,
                                         const std::vector<const ValidationError*>& found) {
    std::lock_guard lock(mu);
    locatedOn = std::this_thread::get_id();
    root = packageRoot;
    std::vector<ui::FindingPlace> places;
    for (const ValidationError* f : found) {
      asked.push_back(f->ResourcePath);
      places.push_back(f->Path == "$.x" ? ui::FindingPlace{{12, 5}} : std::nullopt);
    }
    return places;
  };
  {
    Findings model;
    watch::PassEnd end = End(1, PassOutcome::kDone, Letters("ABC"));
    end.start.packageRoot = "/work/pass-1";
    model.PassEnded(end);
    // The Path setting may have changed since: the pass's package counts.
    const auto table = model.view.Get().table;
    model.Copy(table, {2, 9, 1}, locate, copies.Done());
    ASSERT_TRUE(copies.WaitFor(1));
    {
      std::lock_guard lock(mu);
      EXPECT_NE(locatedOn, std::this_thread::get_id());
      EXPECT_EQ(root, "/work/pass-1");
      EXPECT_EQ(asked, (std::vector<std::string>{"src/scripts/c.js", "src/forms/b.json"}));
    }
    EXPECT_EQ(copies.Texts().back(),
              "src/scripts/c.js: Ошибка: пустой скрипт\n"
              "src/forms/b.json:12:5: Предупреждение: устарело");
    // Without a locator (too many rows to look up): no places.
    model.Copy(table, {1}, nullptr, copies.Done());
    ASSERT_TRUE(copies.WaitFor(2));
    EXPECT_EQ(copies.Texts().back(), "src/forms/b.json: Предупреждение: устарело");
    for (const std::thread::id on : copies.DoneOn()) EXPECT_NE(on, std::this_thread::get_id());
    // Nothing to copy; the model waits for the copy as it goes.
    model.Copy(table, {7}, locate, copies.Done());
    model.Copy(nullptr, {0}, locate, copies.Done());
  }
  EXPECT_EQ(copies.Texts().size(), 2u);
}

// A second Ctrl+C while the first is still reading files: the newer wins,
// and the older, ending later, leaves the clipboard alone.
TEST(FindingsCopy, TheNewerCopyWins) {
  Copies copies;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  const ui::FindingsLocator held = [&](const std::string&,
                                       const std::vector<const ValidationError*>& found) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    return std::vector<ui::FindingPlace>(found.size(), ui::FindingPlace{{1, 1}});
  };
  {
    Findings model;
    model.PassEnded(End(1, PassOutcome::kDone, Letters("AB")));
    const auto table = model.view.Get().table;
    model.Copy(table, {0}, held, copies.Done());
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
    }
    model.Copy(table, {1}, nullptr, copies.Done());
    ASSERT_TRUE(copies.WaitFor(1));
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
  EXPECT_EQ(copies.Texts(), std::vector<std::string>{"src/forms/b.json: Предупреждение: устарело"});
}

#ifndef _WIN32

// The model behind a real watch loop whose configurator prints what run N
// finds in .out-N and exits with .exit-N: a first pass reports two findings,
// the second cannot reach the environment (a stack trace, exit status 1),
// the third fails too but reports one of the two and another. The table
// stays the first pass's through the second, naming the run's package, and
// the third is compared with the first.
TEST(FindingsModel, AFailedPassOfTheWatchLoopLeavesTheTable) {
  testutil::Package pkg;
  const std::string launcher = pkg / "node_modules/.bin/kv-configurator";
  testutil::WriteFile(launcher, R"sh(#!/bin/sh
dir="$RESOURCES_PATH"
n=$(( $(cat "$dir/.runs" 2>/dev/null | wc -l) + 1 ))
echo "$n" >> "$dir/.runs"
cat "$dir/.out-$n"
exit "$(cat "$dir/.exit-$n")"
)sh");
  testutil::SetMode(launcher, 0755);
  const auto report = [](const char* second) {
    return std::string(R"({"message":"Ошибка валидации ресурсов","validationErrors":[)") +
           R"({"resourceType":"form","resourcePath":"src/forms/main.json","path":"$.title","message":"нет заголовка","level":"error"},)" +
           R"({"resourceType":"form","resourcePath":"src/forms/main.json","path":")" + second +
           R"(","message":"устарело","level":"warn"}]})" + "\n";
  };
  testutil::WriteFile(pkg / ".out-1", report("$.x"));
  testutil::WriteFile(pkg / ".exit-1", "0");
  testutil::WriteFile(pkg / ".out-2",
                      "Error: connect ECONNREFUSED 127.0.0.1:26379\n    at TCPConnectWrap\n");
  testutil::WriteFile(pkg / ".exit-2", "1");
  testutil::WriteFile(pkg / ".out-3", report("$.y"));
  testutil::WriteFile(pkg / ".exit-3", "1");

  // Forwards to the model and keeps the outcome of every pass it has heard of.
  struct Heard : watch::PassListener {
    explicit Heard(Findings& model) : model(model) {}
    void PassStarted(const watch::PassStart&) override {}
    void PassOutput(std::uint64_t, std::string_view, std::string_view) override {}
    void PauseChanged(std::uint64_t, bool, std::int64_t) override {}
    void PassEnded(const watch::PassEnd& end) override {
      model.PassEnded(end);
      std::lock_guard lock(mu);
      outcomes.push_back(end.outcome);
    }
    bool WaitFor(std::size_t n) {
      return testutil::PollUntil([&] {
        std::lock_guard lock(mu);
        return outcomes.size() >= n;
      });
    }
    PassOutcome Outcome(std::size_t i) {
      std::lock_guard lock(mu);
      return outcomes.at(i);
    }
    Findings& model;
    std::mutex mu;
    std::vector<PassOutcome> outcomes;
  };
  Findings model;
  Heard heard(model);
  testutil::WatchWiring loop{platform::Env::Default(), std::chrono::milliseconds(40)};
  loop.watch.AddPassListener(&heard);
  testutil::Recorder rec(loop.watch.Start({pkg.path(), "dev", "h:26379", "m", "pw"}));
  ASSERT_TRUE(rec.WaitFor([](const auto& rs) {
    return !rs.empty() && rs.back().Event == watch::kSyncStartWatch;
  })) << ::testing::PrintToString(rec.Records());
  ASSERT_TRUE(heard.WaitFor(1));
  const FindingsView first = model.view.Get();
  ASSERT_TRUE(first.table);
  EXPECT_EQ(first.title, "Находки (2)");
  EXPECT_EQ(first.table->packageRoot, pkg.path());

  loop.watch.ApplyNow();
  ASSERT_TRUE(heard.WaitFor(2));
  EXPECT_EQ(heard.Outcome(1), PassOutcome::kFailed);
  const FindingsView failed = model.view.Get();
  EXPECT_EQ(failed.table, first.table);
  EXPECT_EQ(failed.title, "Находки (2)");
  EXPECT_EQ(failed.fixedLine, "");

  loop.watch.ApplyNow();
  ASSERT_TRUE(heard.WaitFor(3));
  EXPECT_EQ(heard.Outcome(2), PassOutcome::kFailed);
  const FindingsView third = model.view.Get();
  ASSERT_NE(third.table, first.table);
  ASSERT_EQ(third.table->rows.size(), 2u);
  EXPECT_FALSE(third.table->rows[0].isNew);
  EXPECT_TRUE(third.table->rows[1].isNew);
  EXPECT_EQ(third.fixedLine, "Исправлено с прошлого прохода: 1");
  loop.watch.Stop({});
}

#endif  // !_WIN32

}  // namespace
