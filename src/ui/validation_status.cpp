#include "ui/validation_status.h"

#include <algorithm>
#include <functional>

#include "common/format.h"

namespace ui {

namespace {

// Where `needle` first occurs in `text` at or after `from`, or npos. A pass's
// output is megabytes of Cyrillic, where the heading's first byte is on
// every other character: skipping by the needle's last byte is several times
// faster than trying each of those.
std::size_t Find(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const auto at = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                              std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
}

std::int64_t CountNonOverlapping(std::string_view text, std::string_view needle) {
  std::int64_t n = 0;
  for (std::size_t pos = Find(text, needle); pos != std::string_view::npos;
       pos = Find(text, needle, pos + needle.size())) {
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
  const std::size_t at = Find(text, kReportHeading);
  if (at == std::string_view::npos) return {ValidationStateValid, 0, 0, kValidMessage};
  const std::string_view counted =
      at + kCountedRegionOffset <= text.size() ? text.substr(at + kCountedRegionOffset) : "";
  ValidationStatus s;
  s.WarnCount = CountNonOverlapping(counted, "level: warn");
  s.ErrCount = CountNonOverlapping(counted, "level: error");
  s.Message = std::string(text.substr(at));
  s.State = s.ErrCount > 0 ? ValidationStateErrors : ValidationStateWarnings;
  return s;
}

}  // namespace ui
