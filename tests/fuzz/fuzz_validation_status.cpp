// The validation status of a pass's text. Checked for every input:
// - without the report heading: state valid, no counts, the fixed message;
// - with it: the message is the text from the first heading on, the counts
//   are those of a byte-by-byte count of non-overlapping records in the
//   region that starts 50 bytes after the heading, and the state follows the
//   error count;
// - a valid UTF-8 text gives a valid UTF-8 message and status line.
// The input is also run through the output rewriting first, as a pass does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "ui/validation_status.h"
#include "usecase/sync/parse_output.h"

namespace {

// Occurrences of `needle` found by trying every offset, a match taking its
// bytes out of later matches.
std::int64_t Count(std::string_view text, std::string_view needle) {
  std::int64_t n = 0;
  std::size_t i = 0;
  while (i + needle.size() <= text.size()) {
    if (text.compare(i, needle.size(), needle) == 0) {
      ++n;
      i += needle.size();
    } else {
      ++i;
    }
  }
  return n;
}

void Check(std::string_view text) {
  const ui::ValidationStatus got = ui::extractValidationStatusFromLog(text);
  const std::string status = got.Status();
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i + ui::kReportHeading.size() <= text.size(); ++i) {
    if (text.compare(i, ui::kReportHeading.size(), ui::kReportHeading) == 0) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) {
    FUZZ_CHECK(got == (ui::ValidationStatus{ui::ValidationStateValid, 0, 0, ui::kValidMessage}));
    FUZZ_CHECK_EQ(status, "Пакет без ошибок");
    return;
  }
  FUZZ_CHECK_EQ(got.Message, std::string(text.substr(at)));
  const std::string_view counted = text.substr(std::min(text.size(), at + 50));
  FUZZ_CHECK(got.WarnCount == Count(counted, "level: warn"));
  FUZZ_CHECK(got.ErrCount == Count(counted, "level: error"));
  if (got.ErrCount > 0) {
    FUZZ_CHECK(got.State == ui::ValidationStateErrors);
    FUZZ_CHECK_EQ(status, "Пакет с ошибками(ошибок: " + std::to_string(got.ErrCount) +
                              ", предупреждений: " + std::to_string(got.WarnCount) + ")");
  } else {
    FUZZ_CHECK(got.State == ui::ValidationStateWarnings);
    FUZZ_CHECK_EQ(status,
                  "Пакет без ошибок(предупреждений: " + std::to_string(got.WarnCount) + ")");
  }
  if (common::IsValidUtf8(text)) FUZZ_CHECK(common::IsValidUtf8(got.Message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text);
  Check(usecase::sync::parseCommandOutput(text));
  return 0;
}
