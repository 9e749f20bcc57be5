/*
 * Reduces a pass's output to a state, two counts and the report text by searching for fixed
 * strings. extractValidationStatusFromLog finds the heading and counts the level marks after it;
 * Status words the result for display.
 */
#include "ui/validation_status.h"

#include "common/format.h"

namespace ui {

namespace {

std::int64_t CountNonOverlapping(std::string_view text, std::string_view needle) {
  std::int64_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

std::string ValidationStatus::Status() const {
  switch (State) {
    case ValidationStateValid:
      return "Пакет без ошибок";
    case ValidationStateWarnings:
      return common::Format("Пакет без ошибок(предупреждений: %d)", WarnCount);
    case ValidationStateErrors:
      return common::Format("Пакет с ошибками(ошибок: %d, предупреждений: %d)", ErrCount,
                            WarnCount);
  }
  return "";
}

ValidationStatus extractValidationStatusFromLog(std::string_view text) {
  const std::size_t at = text.find(kReportHeading);
  if (at == std::string_view::npos) return {ValidationStateValid, 0, 0, kValidMessage};
  // A text that ends with the heading has 49 bytes from `at`, one short of the offset; substr
  // would throw there, so the region is taken as empty.
  const std::string_view counted =
      at + kCountedRegionOffset <= text.size() ? text.substr(at + kCountedRegionOffset) : "";
  ValidationStatus s;
  s.WarnCount = CountNonOverlapping(counted, "level: warn");
  s.ErrCount = CountNonOverlapping(counted, "level: error");
  s.Message = std::string(text.substr(at));
  // A heading with no counted record still gives the warnings state, with 0 as the count.
  s.State = s.ErrCount > 0 ? ValidationStateErrors : ValidationStateWarnings;
  return s;
}

}  // namespace ui
