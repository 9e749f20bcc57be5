// The findings tab's view model without Qt: the texts as tables of cases,
// which findings are new and which are fixed across passes, the level
// chosen, the search and the sort, the copied lines and the marker of
// findings left out.
#include "ui/findings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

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

watch::PassEnd End(std::uint64_t id, PassOutcome outcome, std::vector<ValidationError> findings,
                   std::size_t leftOut = 0) {
  watch::PassEnd e;
  e.start.id = id;
  e.outcome = outcome;
  if (outcome != PassOutcome::kAbandoned) {
    e.findings = std::make_shared<const std::vector<ValidationError>>(std::move(findings));
    e.findingsLeftOut = leftOut;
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
  // Where the locator finds them: the second finding alone.
  const ui::FindingLocator locate =
      [](const ValidationError& f) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    if (f.Path == "$.x") return std::pair<std::uint32_t, std::uint32_t>{12, 5};
    return std::nullopt;
  };
  struct Case {
    std::vector<std::uint32_t> rows;
    const char* want;
  };
  const Case cases[] = {
      {{0}, "src/forms/main.json: Ошибка: нет заголовка"},
      // A known place goes after the file.
      {{1}, "src/forms/main.json:12:5: Предупреждение: устарело"},
      // In the order given: the table's order, not the selection's.
      {{1, 0},
       "src/forms/main.json:12:5: Предупреждение: устарело\n"
       "src/forms/main.json: Ошибка: нет заголовка"},
      {{2}, "—: без файла"},
      {{3}, "src/a.json: info: две строки  текста"},
      {{0, 9}, "src/forms/main.json: Ошибка: нет заголовка"},  // past the rows: nothing
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::FindingsCopyText(table, c.rows, locate), c.want)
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
      model.PassEnded(End(++id, step.outcome, Letters(step.findings)));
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
  // A failed pass without findings at all is a pass with none.
  watch::PassEnd failed = End(++id, PassOutcome::kFailed, {});
  failed.findings = nullptr;
  model.PassEnded(failed);
  EXPECT_EQ(model.view.Get().title, "Находки");
  EXPECT_EQ(model.view.Get().table->passId, id);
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

}  // namespace
