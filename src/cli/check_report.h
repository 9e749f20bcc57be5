// What one `kv-workspace check` found, as one value: the settings it ran with,
// how the pass ended, the exit status, the pass's duration and its findings
// with their files and places. The report formats (report_formats.h) write
// it; they only format, so the caller fills in every field, the texts already
// masked (the password never reaches this value: the settings hold no field
// for it, and a finding or failure text that spelled it must arrive masked).
//
// A plain value: safe on any thread once built.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "build_settings.h"
#include "ui/validation_status.h"
#include "usecase/sync/parse_output.h"

namespace cli {

// The settings the pass ran with, the flags applied. No password.
struct CheckSettings {
  std::string path;  // the package directory as set: absolute or relative to the working directory
  std::string env;
  std::string redisDsn;
  std::string redisMaster;

  friend bool operator==(const CheckSettings&, const CheckSettings&) = default;
};

enum class CheckOutcome {
  kValid,     // the pass ran: no findings the status counts
  kWarnings,  // the pass ran: warnings only
  kErrors,    // the pass ran: errors
  kFailed,    // the configurator failed (exited non-zero)
  kNotRun,    // the pass could not run: the probe, the package check or npm install refused
};

// "valid", "warnings", "errors", "failed", "not-run": the JSON report's words.
const char* CheckOutcomeName(CheckOutcome outcome);

// One validation finding with where it points.
struct CheckFinding {
  usecase::sync::ValidationError error;  // as the configurator gave it
  // Its file relative to the package directory and relative to the working
  // directory, with forward slashes; empty when it names none (or one the
  // tool does not open, outside the package).
  std::string packageFile;
  std::string workFile;
  // Where its JSON path's value lies in the file, from 1 (columns in UTF-16
  // code units, as the locator counts them); 0 when unknown.
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  friend bool operator==(const CheckFinding&, const CheckFinding&) = default;
};

struct CheckReport {
  std::string toolVersion = build::buildVersion;
  CheckSettings settings;
  // The package directory, absolute and native (SARIF's %SRCROOT%), and the
  // same relative to the working directory with forward slashes ("." when
  // they are one): where findings that name no file are reported.
  std::string packageDir;
  std::string workPackageDir = ".";
  // --warnings-as-errors: the reports that fail a run on errors fail it on
  // warnings too.
  bool warningsAsErrors = false;
  CheckOutcome outcome = CheckOutcome::kValid;
  int exitStatus = 0;
  std::chrono::steady_clock::duration duration{};
  // The window's status of the pass (ui::extractValidationStatusFromLog of
  // the rewritten output) when it ran.
  ui::ValidationStatus validation;
  // kFailed, kNotRun: why, in one line.
  std::string failure;
  std::vector<CheckFinding> findings;  // in output order
  std::size_t findingsLeftOut = 0;     // the ones the output's bound left out
};

}  // namespace cli
