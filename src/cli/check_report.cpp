/*
 * Maps each CheckOutcome to the fixed word the JSON and JUnit reports print, or to an empty string
 * outside the enum.
 */
#include "cli/check_report.h"

namespace cli {

const char* CheckOutcomeName(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::kValid:
      return "valid";
    case CheckOutcome::kWarnings:
      return "warnings";
    case CheckOutcome::kErrors:
      return "errors";
    case CheckOutcome::kFailed:
      return "failed";
    case CheckOutcome::kNotRun:
      return "not-run";
  }
  return "";
}

}  // namespace cli
