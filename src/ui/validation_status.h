// The validation status of a pass, derived from its rewritten output: no
// report, a report with warnings only, or a report with errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

enum ValidationState : int {
  ValidationStateValid = 0,
  ValidationStateWarnings = 1,
  ValidationStateErrors = 2,
};

struct ValidationStatus {
  ValidationState State = ValidationStateValid;
  std::int64_t ErrCount = 0;
  std::int64_t WarnCount = 0;
  std::string Message;  // the report from its heading on, or "Конфигурация валидна"

  // The status line: "Пакет без ошибок", with the warning count, or with both
  // counts; empty for an unknown state.
  std::string Status() const;

  friend bool operator==(const ValidationStatus&, const ValidationStatus&) = default;
};

inline constexpr std::string_view kReportHeading = "Ошибка валидации ресурсов:";
// Records are counted from this many bytes after the heading's first byte:
// the heading and the one byte after it.
inline constexpr std::size_t kCountedRegionOffset = kReportHeading.size() + 1;
inline constexpr const char kValidMessage[] = "Конфигурация валидна";

ValidationStatus extractValidationStatusFromLog(std::string_view text);

}  // namespace ui
