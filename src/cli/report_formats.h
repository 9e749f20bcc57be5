// The report formats of `kv-workspace check`: one pure function per format
// from the report (check_report.h) to the text to write, for the terminal,
// scripts, code scanning, merge requests and test-report views. Each writes
// what the report holds and nothing else: no file is read, no text masked
// (the caller passes texts already masked), no clock asked.
//
// Every output is valid UTF-8: a byte of the report that is not is written as
// U+FFFD.
//
// Pure functions of their input: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/check_report.h"
#include "platform/paths.h"

namespace cli {

enum class ReportFormat { kText, kJson, kSarif, kCodeQuality, kJUnit };

// The --format names: "text", "json", "sarif", "codequality", "junit".
inline constexpr const char* kReportFormatNames[] = {"text", "json", "sarif", "codequality",
                                                     "junit"};
const char* ReportFormatName(ReportFormat format);
std::optional<ReportFormat> ReportFormatNamed(std::string_view name);

struct TextOptions {
  // ANSI colours as compilers use them; the caller decides (a terminal, no
  // NO_COLOR).
  bool colour = false;
};

// The format `format`; TextOptions apply to kText only.
std::string WriteReport(const CheckReport& report, ReportFormat format, TextOptions text = {});

// text: one line per finding as compilers write theirs,
//   FILE:LINE:COLUMN: error: MESSAGE [TYPE PATH]
// FILE relative to the working directory, ":LINE:COLUMN" (or ":LINE") only
// when known, "FILE: " only when the finding names a file, "error" and
// "warning" for the levels that begin so (in any letter case), any other
// level as given and none for an empty one, "[TYPE PATH]" with what of the
// resource type and the JSON path is known. Line breaks and other control
// characters but tabs become spaces, so each finding is one line and nothing
// it says can steer a terminal. Then the marker of the findings the output's
// bound left out, the window's status line of the pass ("Пакет с ошибками
// (ошибок: 1, предупреждений: 1)", or "Ошибка: " and why the configurator
// failed) and its duration ("Длительность: 1,2 с"). Empty for a pass that
// could not run: the command's error line tells why.
std::string WriteTextReport(const CheckReport& report, TextOptions options = {});
// One finding's line of the text report, without its line feed.
std::string FindingTextLine(const CheckFinding& finding, TextOptions options = {});

// json: one document, fields in this order:
//   version (1, this document's format), tool {name, version (null when the
//   build has none)},
//   settings {path, env, redisDsn, redisMaster, warningsAsErrors},
//   packageDir, outcome (CheckOutcomeName), exitStatus, durationMs,
//   status (the text report's status line; null for a pass that did not run),
//   errors and warnings (the status line's counts), failure (null unless the
//   pass failed or did not run), findingsLeftOut, findings [{level, type,
//   resourcePath, jsonPath, message, file, workFile, line, column}] (file
//   relative to the package directory, workFile to the working directory,
//   null when the finding names none; line and column from 1, null when
//   unknown).
std::string WriteJsonReport(const CheckReport& report);

// sarif: SARIF 2.1.0, one run of the driver "kv-workspace" at the report's
// version (none when the build has none). A result per finding: ruleId
// (FindingRuleId), level ("error", "warning", else "note", the level as
// given kept in the result's properties), the message, a location whose
// physicalLocation names the file relative to %SRCROOT% (the package
// directory, given as a file: URI in originalUriBaseIds) with
// region.startLine and startColumn when known (the run's columnKind is
// utf16CodeUnits) and whose logicalLocations hold the JSON path, and
// partialFingerprints with FindingFingerprint. The invocation says whether
// the pass ran, the exit status, why it failed, and how many findings the
// output's bound left out. `style` is the package directory's path style
// (Windows: drive letters and shares).
std::string WriteSarifReport(const CheckReport& report,
                             platform::PathStyle style = platform::kNativePathStyle);

// codequality: GitLab's Code Quality report, an array of {description,
// check_name, fingerprint, severity, location {path, lines {begin}}}:
// the text report's "MESSAGE [TYPE PATH]", FindingRuleId, FindingFingerprint,
// "major" for errors, "minor" for warnings, "info" else, the file relative to
// the working directory (the package directory for a finding without one) and
// the line (1 when unknown). With warningsAsErrors warnings are "major".
std::string WriteCodeQualityReport(const CheckReport& report);

// junit: JUnit XML, one test suite "kv-workspace check" in <testsuites>: a test
// case "configurator pass" for the pass itself (an <error> when it failed or
// could not run), then a test case per file that has findings (named by its
// path relative to the working directory, the package directory for findings
// without one) in order of first finding, with a <failure> per error finding
// (per warning too with warningsAsErrors) and the rest of its findings'
// text lines in <system-out>. Text XML 1.0 cannot hold (control characters
// but tab, line feed and carriage return; U+FFFE, U+FFFF) is written as
// U+FFFD.
std::string WriteJUnitReport(const CheckReport& report);

// The rule a finding is reported under in SARIF and Code Quality: its
// resource type, or "validation" when it has none.
std::string FindingRuleId(const usecase::sync::ValidationError& finding);
// A finding's fingerprint: 32 hexadecimal digits of a 128-bit FNV-1a hash of
// its resource type, resource path, JSON path, message and level (never its
// line, which moves with every edit above it), and of `occurrence`, its
// place among the report's equal findings counted from 0, so that two equal
// findings differ and each keeps its print from run to run.
std::string FindingFingerprint(const usecase::sync::ValidationError& finding,
                               std::uint32_t occurrence = 0);

// The file: URI of an absolute directory, ending in "/", every byte but
// letters, digits, "-._~", "/" and a drive's colon percent-encoded
// (UTF-8 as it stands): "/home/a b" is file:///home/a%20b/, "C:\Пакет" is
// file:///C:/%D0%9F%D0%B0%D0%BA%D0%B5%D1%82/, "\\host\share\x" is
// file://host/share/x/.
std::string DirectoryFileUri(std::string_view dir,
                             platform::PathStyle style = platform::kNativePathStyle);

}  // namespace cli
