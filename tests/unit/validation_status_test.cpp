/*
 * Checks how a validation status is read out of a pass's log text. A table of logs, built from one
 * heading and a small record builder, goes through extractValidationStatusFromLog, and each result
 * is compared by state, counts, message and display text. The rows concentrate on byte positions
 * around the heading, since counting starts at a fixed distance from it. A separate test covers a
 * state that has no display text.
 */
#include "ui/validation_status.h"

#include <gtest/gtest.h>

namespace {

using ui::extractValidationStatusFromLog;
using ui::ValidationStatus;

const std::string kHeading = "Ошибка валидации ресурсов:";
std::string Block(const std::string& level) {
  // The level comes last and "level: " occurs once, so a block adds one to a single count.
  return "{\n\t resourceType: form,\n\t resourcePath: ,\n\t path: ,\n\t message: m,\n\t level: " +
         level + "\n}";
}

TEST(ValidationStatus, Extraction) {
  struct Case {
    const char* name;
    std::string text;
    // One error outweighs any number of warnings, and a heading with no countable record still
    // gives the warnings state, not the valid one.
    ui::ValidationState state;
    std::int64_t errors;
    std::int64_t warnings;
    // A row whose text has no heading must spell its message out: the fallback below would pass
    // npos to substr, which throws.
    std::string message;
    std::string status;
  };
  // Held apart from the row's text so that the row can expect a message without the "Старт" line
  // before the heading.
  const std::string twoErrOneWarn =
      kHeading + "\n " + Block("error") + "\n" + Block("error") + "\n" + Block("warn");
  // Two rows probe the end of the text: "x" plus the heading is 50 bytes with the heading at 1, so
  // counting would start at 51, past the end; the heading plus a newline is 50 bytes, so it starts
  // exactly at the end.
  const Case cases[] = {
      {"no heading", "Готово\n", ui::ValidationStateValid, 0, 0, "Конфигурация валидна",
       "Пакет без ошибок"},
      {"empty text", "", ui::ValidationStateValid, 0, 0, "Конфигурация валидна",
       "Пакет без ошибок"},
      {"two errors one warning", "Старт\n" + twoErrOneWarn, ui::ValidationStateErrors, 2, 1,
       twoErrOneWarn, "Пакет с ошибками(ошибок: 2, предупреждений: 1)"},
      {"three warnings",
       kHeading + "\n " + Block("warn") + "\n" + Block("warn") + "\n" + Block("warn"),
       ui::ValidationStateWarnings, 0, 3, "", "Пакет без ошибок(предупреждений: 3)"},
      {"heading without records", kHeading + "\n Готово", ui::ValidationStateWarnings, 0, 0, "",
       "Пакет без ошибок(предупреждений: 0)"},
      {"warning level counts as warn", kHeading + "\n " + Block("warning"),
       ui::ValidationStateWarnings, 0, 1, "", "Пакет без ошибок(предупреждений: 1)"},
      {"heading at the very end", "x" + kHeading, ui::ValidationStateWarnings, 0, 0, kHeading,
       "Пакет без ошибок(предупреждений: 0)"},
      {"heading plus one byte", kHeading + "\n", ui::ValidationStateWarnings, 0, 0, kHeading + "\n",
       "Пакет без ошибок(предупреждений: 0)"},
      // The region starts 50 bytes after the heading: a record glued to it at
      // byte 49 loses its first byte and is not counted.
      {"record right after the heading", kHeading + "level: error", ui::ValidationStateWarnings, 0,
       0, "", "Пакет без ошибок(предупреждений: 0)"},
      {"record one byte later", kHeading + " level: error", ui::ValidationStateErrors, 1, 0, "",
       "Пакет с ошибками(ошибок: 1, предупреждений: 0)"},
      {"records before the heading not counted",
       Block("error") + "\n" + kHeading + "\n " + Block("warn"), ui::ValidationStateWarnings, 0, 1,
       kHeading + "\n " + Block("warn"), "Пакет без ошибок(предупреждений: 1)"},
      {"second heading counted through",
       kHeading + "\n " + Block("warn") + "\n" + kHeading + "\n " + Block("error"),
       ui::ValidationStateErrors, 1, 1, "", "Пакет с ошибками(ошибок: 1, предупреждений: 1)"},
      {"a heading cut short just before a whole one",
       "Ошибка валидации ресурсовОшибка валидации " + kHeading + "\n " + Block("warn"),
       ui::ValidationStateWarnings, 0, 1, kHeading + "\n " + Block("warn"),
       "Пакет без ошибок(предупреждений: 1)"},
      {"non-overlapping", kHeading + "\n level: warnlevel: warn", ui::ValidationStateWarnings, 0, 2,
       "", "Пакет без ошибок(предупреждений: 2)"},
  };
  for (const Case& c : cases) {
    const ValidationStatus s = extractValidationStatusFromLog(c.text);
    EXPECT_EQ(s.State, c.state) << c.name;
    EXPECT_EQ(s.ErrCount, c.errors) << c.name;
    EXPECT_EQ(s.WarnCount, c.warnings) << c.name;
    // An empty expectation stands for "from the heading to the end".
    const std::string message =
        c.message.empty() ? c.text.substr(c.text.find(kHeading)) : c.message;
    EXPECT_EQ(s.Message, message) << c.name;
    EXPECT_EQ(s.Status(), c.status) << c.name;
  }
  // 23 Cyrillic letters of two bytes, two spaces and a colon: 46 + 3 = 49. The boundary rows above
  // depend on this length.
  EXPECT_EQ(kHeading.size(), 49u);
}

TEST(ValidationStatus, UnknownStateHasNoText) {
  ValidationStatus s;
  s.State = static_cast<ui::ValidationState>(3);
  EXPECT_EQ(s.Status(), "");
}

}  // namespace
