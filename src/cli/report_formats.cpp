/*
 * Turns a finished CheckReport into text, JSON, SARIF, Code Quality or JUnit. WriteReport picks
 * the writer, and each writer returns its whole document as a string, leaving all output to the
 * caller. The JSON-based writers dump findings one at a time through AppendItem, then splice the
 * collected text into the rest of the document with DumpWith or put brackets around it.
 * Fingerprints gives SARIF and Code Quality the same identity for a finding, and CountsAsError
 * decides for Code Quality and JUnit which findings weigh as errors. Nothing is masked here, so
 * the texts must arrive masked.
 */
#include "cli/report_formats.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/utf8.h"
#include "ui/findings.h"
#include "ui/pass_history.h"
#include "usecase/watch/pass_report.h"

namespace cli {

using usecase::sync::ValidationError;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char kToolName[] = "kv-workspace";
constexpr int kJsonReportVersion = 1;
constexpr const char kSarifSchema[] = "https://json.schemastore.org/sarif-2.1.0.json";
constexpr const char kSrcRoot[] = "%SRCROOT%";
// The name under which SARIF carries the prints. Whatever changes the input of IdentityHash
// changes every print, so it calls for a new suffix here.
constexpr const char kFingerprintKey[] = "kvWorkspaceFinding/v1";
constexpr const char kJUnitSuite[] = "kv-workspace check";
constexpr const char kJUnitPassCase[] = "configurator pass";

constexpr const char kReset[] = "\x1b[0m";
constexpr const char kBold[] = "\x1b[1m";
// The first three colour a finding's level, in bold; the three after them colour the closing
// status line by outcome.
constexpr const char kErrorColour[] = "\x1b[1;31m";
constexpr const char kWarningColour[] = "\x1b[1;35m";
constexpr const char kOtherColour[] = "\x1b[1;36m";
constexpr const char kValidColour[] = "\x1b[32m";
constexpr const char kWarningsColour[] = "\x1b[33m";
constexpr const char kErrorsColour[] = "\x1b[31m";

// True for kValid, kWarnings and kErrors. Writers use it to choose between the pass's counts and
// the failure text.
bool RanPass(CheckOutcome outcome) {
  return outcome != CheckOutcome::kFailed && outcome != CheckOutcome::kNotRun;
}

// An error counts regardless of the flag, a warning only with warningsAsErrors, and any other
// level not at all.
bool CountsAsError(const ValidationError& e, bool warningsAsErrors) {
  const ui::FindingLevel level = ui::FindingLevelOf(e.Level);
  return level == ui::FindingLevel::kError ||
         (warningsAsErrors && level == ui::FindingLevel::kWarning);
}

// `text` on one line: valid UTF-8, every control character but a tab (C0,
// DEL and C1, which a terminal may take for the start of a sequence) a space.
void AppendOneLine(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const common::DecodedRune d = common::DecodeRune(text);
    const char32_t r = d.rune;
    // Each control character gets its own space, so a "\r\n" inside a message leaves two.
    if ((r < 0x20 && r != '\t') || (r >= 0x7F && r <= 0x9F)) {
      out += ' ';
    } else if (d.size == 1 && r != common::kRuneError) {
      out += text[0];
    } else {
      // Bytes that do not decode also come here and are written as kRuneError, which keeps the
      // output valid UTF-8.
      common::AppendRune(out, r);
    }
    // The loop ends only because each decoded rune takes at least one byte off a text that is not
    // empty.
    text.remove_prefix(static_cast<std::size_t>(d.size));
  }
}

std::string OneLine(std::string_view text) {
  std::string out;
  // A hint, not a bound: a replacement character takes three bytes where the bad input may have
  // had one.
  out.reserve(text.size());
  AppendOneLine(out, text);
  return out;
}

// "MESSAGE [TYPE PATH]", with what of the type and the path is known.
void AppendDescription(std::string& out, const ValidationError& e) {
  AppendOneLine(out, e.Message);
  // Message "m" with type "T" and path "a.b" gives "m [T a.b]", with the type alone "m [T]", and
  // with neither no brackets at all.
  if (e.ResourceType.empty() && e.Path.empty()) return;
  out += " [";
  AppendOneLine(out, e.ResourceType);
  if (!e.ResourceType.empty() && !e.Path.empty()) out += ' ';
  AppendOneLine(out, e.Path);
  out += ']';
}

std::string Description(const ValidationError& e) {
  std::string out;
  AppendDescription(out, e);
  return out;
}

// The status line of a pass that ran or failed; nothing for one that did not run.
std::optional<std::string> StatusLine(const CheckReport& report) {
  if (report.outcome == CheckOutcome::kNotRun) return std::nullopt;
  if (report.outcome == CheckOutcome::kFailed) {
    // A failed pass is worded by the window's own function, so the report reads as the window
    // does. The result is put on one line because the status must not break a line-based report.
    usecase::watch::PassEnd end;
    end.outcome = usecase::watch::PassOutcome::kFailed;
    end.err = common::Error::New(report.failure);
    return OneLine(ui::PassOutcomeText(end, true));
  }
  return report.validation.Status();
}

std::string DurationLine(const CheckReport& report) {
  return ui::PassHeader(ui::kPassDurationColumn) + ": " + ui::PassDurationText(report.duration);
}

std::string LeftOutLine(std::size_t n) {
  return common::Format(usecase::sync::kFindingsLeftOut, n);
}

long long DurationMs(const CheckReport& report) {
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(report.duration).count();
  // Never negative, so the division and remainder in Seconds cannot print a sign among the
  // decimals.
  return ms < 0 ? 0 : ms;
}

// Seconds with three decimals, as JUnit's time attributes take them.
std::string Seconds(const CheckReport& report) {
  const long long ms = DurationMs(report);
  char buf[32];
  // The remainder is padded to three digits: 12034 ms gives "12.034" and 5 ms gives "0.005".
  std::snprintf(buf, sizeof buf, "%lld.%03lld", ms / 1000, ms % 1000);
  return buf;
}

std::string Dump(const Json& doc) {
  // Non-ASCII text is kept as it is. The replace handler writes U+FFFD for invalid UTF-8, where
  // the library's default would throw and lose the whole report.
  std::string out = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  out += '\n';
  return out;
}

// A document's long list is written item by item into `items`, each indented
// by `indent`: a tree of all of them at once costs more to build and free than
// the writing itself.
void AppendItem(std::string& items, const Json& item, std::size_t indent) {
  // The separator goes in front of an item, so none is left over after the last. An empty `items`
  // is what marks the first item, so callers must put nothing else into it.
  items += items.empty() ? "\n" : ",\n";
  const std::string text = item.dump(2, ' ', false, Json::error_handler_t::replace);
  items.append(indent, ' ');
  std::string_view rest = text;
  // Indents every line after the first. JSON escapes line breaks inside strings, so each newline
  // found here belongs to the layout and no value is altered. With an indent of 4, a member that
  // the dump put at column 2 ends up at 6.
  for (std::size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
    items.append(rest.substr(0, nl + 1));
    items.append(indent, ' ');
    rest.remove_prefix(nl + 1);
  }
  items.append(rest);
}

// `doc` with `items` as the elements of the empty array under `key`, which is
// the last value written (nothing of the report comes after it, so the last
// such text is the array's).
std::string DumpWith(const Json& doc, std::string_view key, const std::string& items,
                     std::size_t indent) {
  std::string out = Dump(doc);
  // Without items the "[]" already in the dump is the right text.
  if (items.empty()) return out;
  std::string empty;
  empty += '"';
  empty += key;
  empty += "\": []";
  // `doc` must hold an empty array under `key`, spelled just as dump writes it. For "findings" the
  // searched text has 14 characters, so its brackets start 12 after the match. The same words
  // inside a string value cannot match, because their quotes are escaped there.
  const std::size_t open = out.rfind(empty) + empty.size() - 2;  // at its "[]"
  std::string whole;
  whole.reserve(out.size() + items.size() + indent + 2);
  whole.append(out, 0, open);
  whole += '[';
  whole += items;
  whole += '\n';
  // The closing bracket stands one level left of the items, so `indent` must be at least 2.
  whole.append(indent - 2, ' ');
  whole += ']';
  // Continues after the two characters of the "[]" that was replaced.
  whole.append(out, open + 2);
  return whole;
}

// An empty string stands for an unknown value in the report, and readers get null for it.
Json OrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

// --- percent-encoding -----------------------------------------------------

bool Unreserved(unsigned char c) {
  // The characters RFC 3986 calls unreserved. They are spelled out as ranges because the isalnum
  // family depends on the locale.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void AppendPercentEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // char may be signed; without the cast a byte above 0x7F would turn negative and index kHex
    // out of range.
    const auto c = static_cast<unsigned char>(ch);
    // A slash stays as the separator. Everything else is encoded byte by byte: a space becomes
    // %20, and "é" in UTF-8 becomes %C3%A9.
    if (Unreserved(c) || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

std::string Slashed(std::string_view path, platform::PathStyle style) {
  std::string p(path);
  // Only Windows paths use the backslash as a separator. Elsewhere it is part of a name and is
  // later encoded as %5C.
  if (style == platform::PathStyle::kWindows) {
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
  }
  return p;
}

// Colons are encoded too, so a first segment such as "a:b" cannot be read as a URI scheme.
std::string RelativeUri(std::string_view path, platform::PathStyle style) {
  std::string out;
  AppendPercentEncoded(out, Slashed(path, style));
  return out;
}

// --- fingerprints ------------------------------------------------------------

// FNV-1a with 128 bits: a hash fixed by its definition, the same on every
// platform and build, as a print that must last from run to run needs.
class Fnv128 {
 public:
  void Add(std::string_view bytes) {
    for (const char c : bytes) {
      // FNV-1a mixes the byte in first and multiplies second; the other order is a different hash.
      // The cast keeps a signed char from spreading its sign over the upper bits.
      state_ ^= static_cast<unsigned char>(c);
      state_ *= kPrime;
    }
  }
  void AddNumber(std::uint64_t n) {
    char bytes[8];
    // Takes the low byte first by shifting, so the result does not depend on the machine's byte
    // order: 1 is added as 01 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    Add(std::string_view(bytes, sizeof bytes));
  }
  // Length first: no two lists of fields run together into the same bytes.
  void AddField(std::string_view field) {
    // With the lengths in, the fields "ab", "c" and the fields "a", "bc" hash differently.
    AddNumber(field.size());
    Add(field);
  }
  std::string Hex() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    // Works on a copy, so more can be added after a call; Fingerprints relies on this. Digits are
    // filled in from the right, and the zeros already in `out` pad the result to 32.
    Uint128 v = state_;
    for (int i = 31; i >= 0; --i) {
      out[static_cast<std::size_t>(i)] = kHex[static_cast<unsigned>(v & 0xF)];
      v >>= 4;
    }
    return out;
  }

 private:
  // __extension__ keeps GCC and Clang from warning about the non-standard type in pedantic builds.
  // Being unsigned, it wraps modulo 2^128 on multiplication, as the hash requires.
  __extension__ using Uint128 = unsigned __int128;
  static constexpr Uint128 kPrime = (Uint128{1} << 88) + 0x13B;
  Uint128 state_ = (Uint128{0x6C62272E07BB0142ULL} << 64) | 0x62B821756295C58DULL;
};

// Only the finding's own texts go in, not its line or column, so a finding that merely moves
// within its file keeps its print. The leading text and the order of the fields are part of the
// print as well.
Fnv128 IdentityHash(const ValidationError& e) {
  Fnv128 h;
  h.Add("kv-workspace finding");
  for (const std::string* field :
       {&e.ResourceType, &e.ResourcePath, &e.Path, &e.Message, &e.Level}) {
    h.AddField(*field);
  }
  return h;
}

// The fingerprints of the report's findings, in their order: equal findings
// counted as they come.
std::vector<std::string> Fingerprints(const CheckReport& report) {
  std::vector<std::string> prints;
  prints.reserve(report.findings.size());
  std::unordered_map<std::string, std::uint32_t> seen;
  seen.reserve(report.findings.size());
  for (const CheckFinding& f : report.findings) {
    Fnv128 h = IdentityHash(f.error);
    std::string first = h.Hex();
    // Yields the count before the increment, so 0 for a first sighting. It copies the key, which
    // is why `first` can still be moved below.
    const std::uint32_t occurrence = seen[first]++;
    if (occurrence == 0) {
      prints.push_back(std::move(first));
    } else {
      // Carries on from the identity hash already in `h`. Of three equal findings, the first keeps
      // the bare hash and the others add 1 and 2, the same prints FindingFingerprint gives for
      // occurrences 0, 1 and 2.
      h.AddNumber(occurrence);
      prints.push_back(h.Hex());
    }
  }
  return prints;
}

// --- XML ----------------------------------------------------------------------

// `text` as XML 1.0 character data or an attribute's value: markup escaped,
// what XML 1.0 cannot hold as U+FFFD; in an attribute, tabs and line breaks
// as references, which a parser's normalisation of values leaves alone.
void AppendXml(std::string& out, std::string_view text, bool attribute) {
  while (!text.empty()) {
    const common::DecodedRune d = common::DecodeRune(text);
    const char32_t r = d.rune;
    switch (r) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        // Escaped everywhere, since "]]>" may not appear in character data.
        out += "&gt;";
        break;
      case '"':
        // AppendAttribute delimits values with double quotes, so only there does a quote need
        // escaping.
        out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        // A reference in plain text too: an XML parser turns a raw carriage return into a line
        // feed.
        out += "&#13;";
        break;
      default:
        // Tab, line feed and carriage return were handled above, so what remains below 0x20 is
        // forbidden in XML 1.0.
        if (r < 0x20 || r == 0xFFFE || r == 0xFFFF) {
          common::AppendRune(out, common::kRuneError);
        } else if (d.size == 1 && r != common::kRuneError) {
          out += text[0];
        } else {
          common::AppendRune(out, r);
        }
    }
    text.remove_prefix(static_cast<std::size_t>(d.size));
  }
}

// Only the value is escaped; `name` must already be a valid XML name, and the callers here pass
// literals.
void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendXml(out, value, true);
  out += '"';
}

}  // namespace

const char* ReportFormatName(ReportFormat format) {
  // Indexes by the enum's value, so kReportFormatNames must list the names in the enum's order.
  // ReportFormatNamed relies on the same order in the other direction.
  return kReportFormatNames[static_cast<int>(format)];
}

std::optional<ReportFormat> ReportFormatNamed(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(kReportFormatNames)); ++i) {
    // An exact match, upper and lower case being different. An unknown name gives no value, which
    // ends the check in Check::Fail.
    if (name == kReportFormatNames[i]) return static_cast<ReportFormat>(i);
  }
  return std::nullopt;
}

std::string WriteReport(const CheckReport& report, ReportFormat format, TextOptions text) {
  switch (format) {
    // `text` matters to this format alone; the other writers take no options from it.
    case ReportFormat::kText:
      return WriteTextReport(report, text);
    case ReportFormat::kJson:
      return WriteJsonReport(report);
    case ReportFormat::kSarif:
      return WriteSarifReport(report);
    case ReportFormat::kCodeQuality:
      return WriteCodeQualityReport(report);
    case ReportFormat::kJUnit:
      return WriteJUnitReport(report);
  }
  return "";
}

std::string FindingRuleId(const ValidationError& finding) {
  // A finding without a type still needs an id, since SARIF rules, Code Quality checks and JUnit
  // failure types are all named by this function.
  return finding.ResourceType.empty() ? "validation" : OneLine(finding.ResourceType);
}

std::string FindingFingerprint(const ValidationError& finding, std::uint32_t occurrence) {
  Fnv128 h = IdentityHash(finding);
  // `occurrence` counts equal findings from 0, and 0 adds nothing. This must stay in step with
  // Fingerprints, which repeats the calculation on a hash it has already built.
  if (occurrence > 0) h.AddNumber(occurrence);
  return h.Hex();
}

std::string DirectoryFileUri(std::string_view dir, platform::PathStyle style) {
  // Slashes are unified first, so the prefix tests below need to know only one spelling.
  std::string p = Slashed(dir, style);
  std::string out = "file://";
  if (style == platform::PathStyle::kWindows) {
    // The long-path forms name the same places as the short ones.
    if (p.starts_with("//?/UNC/")) {
      // Drops the 8 characters of "//?/UNC/" and restores the two slashes: "//?/UNC/host/share"
      // becomes "//host/share". This form is tested first because it also starts with the shorter
      // prefix below.
      p = "//" + p.substr(8);
    } else if (p.starts_with("//?/")) {
      p = p.substr(4);
    }
    const auto drive = [](const std::string& s) {
      return s.size() >= 2 && s[1] == ':' &&
             ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
    };
    if (p.starts_with("//")) {
      AppendPercentEncoded(out, std::string_view(p).substr(2));  // host/share/...
    } else if (drive(p)) {
      out += '/';
      out += p.substr(0, 2);
      AppendPercentEncoded(out, std::string_view(p).substr(2));
    } else {
      AppendPercentEncoded(out, p);
    }
  } else {
    AppendPercentEncoded(out, p);
  }
  // Without the closing slash, resolving a relative URI against this one would replace the last
  // directory instead of going into it.
  if (out.back() != '/') out += '/';
  return out;
}

// --- text ------------------------------------------------------------------------

std::string FindingTextLine(const CheckFinding& finding, TextOptions options) {
  const ValidationError& e = finding.error;
  std::string out;
  // A complete line reads "pkg/a.json:12:5: error: MESSAGE [TYPE PATH]". Without a file the place
  // is dropped altogether, line and column included, and a column is shown only after a line.
  if (!finding.workFile.empty()) {
    if (options.colour) out += kBold;
    AppendOneLine(out, finding.workFile);
    if (finding.line > 0) {
      out += ':';
      out += std::to_string(finding.line);
      if (finding.column > 0) {
        out += ':';
        out += std::to_string(finding.column);
      }
    }
    out += ':';
    if (options.colour) out += kReset;
    out += ' ';
  }
  const ui::FindingLevel level = ui::FindingLevelOf(e.Level);
  if (level != ui::FindingLevel::kNone) {
    if (options.colour) {
      out += level == ui::FindingLevel::kError     ? kErrorColour
             : level == ui::FindingLevel::kWarning ? kWarningColour
                                                   : kOtherColour;
    }
    if (level == ui::FindingLevel::kError) {
      out += "error";
    } else if (level == ui::FindingLevel::kWarning) {
      out += "warning";
    } else {
      // Other levels appear as the finding spells them, and so pass through the same clean-up as
      // the message.
      AppendOneLine(out, e.Level);
    }
    out += ':';
    if (options.colour) out += kReset;
    out += ' ';
  }
  AppendDescription(out, e);
  return out;
}

std::string WriteTextReport(const CheckReport& report, TextOptions options) {
  const std::optional<std::string> status = StatusLine(report);
  // A pass that did not run has no status line, and its text report is empty. Check::NotRun has
  // then already given the reason.
  if (!status) return "";
  std::string out;
  out.reserve(report.findings.size() * 128);
  for (const CheckFinding& f : report.findings) {
    out += FindingTextLine(f, options);
    out += '\n';
  }
  if (report.findingsLeftOut > 0) {
    out += LeftOutLine(report.findingsLeftOut);
    out += '\n';
  }
  if (options.colour) {
    // A failed pass shares the colour of one that found errors.
    out += report.outcome == CheckOutcome::kValid      ? kValidColour
           : report.outcome == CheckOutcome::kWarnings ? kWarningsColour
                                                       : kErrorsColour;
  }
  out += *status;
  if (options.colour) out += kReset;
  out += '\n';
  out += DurationLine(report);
  out += '\n';
  return out;
}

// --- json ------------------------------------------------------------------------

std::string WriteJsonReport(const CheckReport& report) {
  // Json keeps members in the order they are added, so the order of these assignments is the
  // layout of the report.
  Json doc = Json::object();
  doc["version"] = kJsonReportVersion;
  doc["tool"] = {{"name", kToolName}, {"version", OrNull(report.toolVersion)}};
  doc["settings"] = {{"path", report.settings.path},
                     {"env", report.settings.env},
                     {"redisDsn", report.settings.redisDsn},
                     {"redisMaster", report.settings.redisMaster},
                     {"warningsAsErrors", report.warningsAsErrors}};
  doc["packageDir"] = report.packageDir;
  doc["outcome"] = CheckOutcomeName(report.outcome);
  doc["exitStatus"] = report.exitStatus;
  doc["durationMs"] = DurationMs(report);
  const std::optional<std::string> status = StatusLine(report);
  doc["status"] = status ? Json(*status) : Json(nullptr);
  const bool ran = RanPass(report.outcome);
  // The counts come from the pass's status, not from the length of the list, which may leave
  // findings out. They are 0 when there is no status to count from.
  doc["errors"] = ran ? report.validation.ErrCount : 0;
  doc["warnings"] = ran ? report.validation.WarnCount : 0;
  doc["failure"] = ran ? Json(nullptr) : Json(report.failure);
  doc["findingsLeftOut"] = report.findingsLeftOut;
  // Must stay the last member: DumpWith fills the last empty array of this name with the findings
  // collected below.
  doc["findings"] = Json::array();
  std::string findings;
  findings.reserve(report.findings.size() * 512);
  for (const CheckFinding& f : report.findings) {
    Json one = Json::object();
    one["level"] = f.error.Level;
    one["type"] = f.error.ResourceType;
    one["resourcePath"] = f.error.ResourcePath;
    one["jsonPath"] = f.error.Path;
    one["message"] = f.error.Message;
    one["file"] = OrNull(f.packageFile);
    one["workFile"] = OrNull(f.workFile);
    one["line"] = f.line > 0 ? Json(f.line) : Json(nullptr);
    // A column means nothing without its line, so it is null whenever the line is.
    one["column"] = f.line > 0 && f.column > 0 ? Json(f.column) : Json(nullptr);
    AppendItem(findings, one, 4);
  }
  return DumpWith(doc, "findings", findings, 4);
}

// --- sarif -------------------------------------------------------------------------

std::string WriteSarifReport(const CheckReport& report, platform::PathStyle style) {
  // Matched to report.findings by index, so the loop below must visit each finding in order.
  const std::vector<std::string> prints = Fingerprints(report);

  // The rules in order of first use, and each result's index among them.
  Json rules = Json::array();
  std::unordered_map<std::string, std::size_t> ruleIndex;
  std::string results;
  results.reserve(report.findings.size() * 1024);
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const CheckFinding& f = report.findings[i];
    const ValidationError& e = f.error;
    std::string rule = FindingRuleId(e);
    // ruleIndex.size() is evaluated before the insertion, so a new rule gets the position it is
    // about to take in `rules`; a known one keeps its own. The types A, B, A give the indexes 0,
    // 1, 0. `rule` is copied here and moved from only afterwards.
    auto [at, added] = ruleIndex.try_emplace(rule, ruleIndex.size());
    if (added) rules.push_back({{"id", rule}});

    Json result = Json::object();
    result["ruleId"] = std::move(rule);
    result["ruleIndex"] = at->second;
    const ui::FindingLevel level = ui::FindingLevelOf(e.Level);
    // Follows the finding's own level, whatever warningsAsErrors says. Anything but an error or a
    // warning becomes a note, with its original level kept under "properties" below.
    result["level"] = level == ui::FindingLevel::kError     ? "error"
                      : level == ui::FindingLevel::kWarning ? "warning"
                                                            : "note";
    result["message"] = {{"text", e.Message}};
    Json location = Json::object();
    if (!f.packageFile.empty()) {
      Json physical = Json::object();
      physical["artifactLocation"] = {{"uri", RelativeUri(f.packageFile, style)},
                                      {"uriBaseId", kSrcRoot}};
      // A region needs a start line, so a column alone does not create one.
      if (f.line > 0) {
        Json region = {{"startLine", f.line}};
        if (f.column > 0) region["startColumn"] = f.column;
        physical["region"] = std::move(region);
      }
      location["physicalLocation"] = std::move(physical);
    }
    if (!e.Path.empty()) {
      location["logicalLocations"] = Json::array({{{"fullyQualifiedName", e.Path}}});
    }
    // A finding with neither a file nor a JSON path gets no "locations" at all rather than an
    // empty one.
    if (!location.empty()) result["locations"] = Json::array({std::move(location)});
    result["partialFingerprints"] = {{kFingerprintKey, prints[i]}};
    if (level != ui::FindingLevel::kError && level != ui::FindingLevel::kWarning) {
      result["properties"] = {{"level", e.Level}};
    }
    // The results sit at 8 columns: document, runs, run and results each add two.
    AppendItem(results, result, 8);
  }

  Json invocation = Json::object();
  // Tells whether the pass ran to its end, not whether it was free of findings: a pass with errors
  // is still successful here, and exitCode carries the verdict.
  invocation["executionSuccessful"] = RanPass(report.outcome);
  invocation["exitCode"] = report.exitStatus;
  Json notifications = Json::array();
  if (!RanPass(report.outcome)) {
    notifications.push_back({{"level", "error"}, {"message", {{"text", report.failure}}}});
  }
  // Lets a reader know that the results are not the complete list.
  if (report.findingsLeftOut > 0) {
    notifications.push_back(
        {{"level", "warning"}, {"message", {{"text", LeftOutLine(report.findingsLeftOut)}}}});
  }
  if (!notifications.empty()) invocation["toolExecutionNotifications"] = std::move(notifications);

  Json driver = Json::object();
  driver["name"] = kToolName;
  if (!report.toolVersion.empty()) driver["version"] = report.toolVersion;
  driver["rules"] = std::move(rules);

  Json run = Json::object();
  run["tool"] = {{"driver", std::move(driver)}};
  run["invocations"] = Json::array({std::move(invocation)});
  if (!report.packageDir.empty()) {
    // Gives the base that each result's uriBaseId refers to, so the relative URIs can be resolved.
    run["originalUriBaseIds"] = {{kSrcRoot, {{"uri", DirectoryFileUri(report.packageDir, style)}}}};
  }
  // Declares the unit in which the locator counts columns; a viewer assuming another would
  // misplace them after characters outside the BMP.
  run["columnKind"] = "utf16CodeUnits";
  // Last in the run, and "runs" is last in the document, as DumpWith expects of the array it
  // fills.
  run["results"] = Json::array();

  Json doc = Json::object();
  doc["$schema"] = kSarifSchema;
  doc["version"] = "2.1.0";
  doc["runs"] = Json::array({std::move(run)});
  return DumpWith(doc, "results", results, 8);
}

// --- code quality --------------------------------------------------------------------

std::string WriteCodeQualityReport(const CheckReport& report) {
  const std::vector<std::string> prints = Fingerprints(report);
  std::string issues;
  issues.reserve(report.findings.size() * 512);
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const CheckFinding& f = report.findings[i];
    const ui::FindingLevel level = ui::FindingLevelOf(f.error.Level);
    // CountsAsError is asked first, so a warning becomes "major" under warningsAsErrors and
    // "minor" otherwise.
    const char* severity = CountsAsError(f.error, report.warningsAsErrors) ? "major"
                           : level == ui::FindingLevel::kWarning           ? "minor"
                                                                           : "info";
    Json one = Json::object();
    one["description"] = Description(f.error);
    one["check_name"] = FindingRuleId(f.error);
    one["fingerprint"] = prints[i];
    one["severity"] = severity;
    one["location"] = {{"path", f.workFile.empty() ? report.workPackageDir : f.workFile},
                       {"lines", {{"begin", f.line > 0 ? f.line : 1}}}};
    AppendItem(issues, one, 2);
  }
  // The array is the whole document here, so brackets around the items are enough; an empty list
  // is written on one line.
  if (issues.empty()) return "[]\n";
  std::string out;
  out.reserve(issues.size() + 4);
  out += '[';
  out += issues;
  out += "\n]\n";
  return out;
}

// --- junit -----------------------------------------------------------------------------

std::string WriteJUnitReport(const CheckReport& report) {
  // The files in order of first finding, each with its findings.
  std::vector<std::pair<std::string, std::vector<const CheckFinding*>>> files;
  // The vector keeps the order of first appearance and the map finds a file's slot in it. Findings
  // in a, b, a give a two entries and b one. The entries point into report.findings and copy
  // nothing.
  std::unordered_map<std::string, std::size_t> fileIndex;
  std::size_t failures = 0;
  for (const CheckFinding& f : report.findings) {
    const std::string& name = f.workFile.empty() ? report.workPackageDir : f.workFile;
    auto [at, added] = fileIndex.try_emplace(name, files.size());
    if (added) files.emplace_back(name, std::vector<const CheckFinding*>{});
    files[at->second].second.push_back(&f);
    if (CountsAsError(f.error, report.warningsAsErrors)) ++failures;
  }
  const bool ran = RanPass(report.outcome);
  // One test case for each file with findings, and one more for the pass itself.
  const std::string tests = std::to_string(files.size() + 1);
  // Counts findings, not files, so it equals the number of failure elements written below: three
  // errors in one file give 3.
  const std::string failed = std::to_string(failures);
  const std::string errors = ran ? "0" : "1";
  const std::string time = Seconds(report);

  std::string out;
  out.reserve(256 + report.findings.size() * 256);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
  AppendAttribute(out, "name", kJUnitSuite);
  AppendAttribute(out, "tests", tests);
  AppendAttribute(out, "failures", failed);
  AppendAttribute(out, "errors", errors);
  AppendAttribute(out, "time", time);
  out += ">\n  <testsuite";
  AppendAttribute(out, "name", kJUnitSuite);
  AppendAttribute(out, "tests", tests);
  AppendAttribute(out, "failures", failed);
  AppendAttribute(out, "errors", errors);
  AppendAttribute(out, "skipped", "0");
  AppendAttribute(out, "time", time);
  out += ">\n    <properties>\n";
  const std::pair<const char*, std::string> properties[] = {
      {"version", report.toolVersion},
      {"path", report.settings.path},
      {"env", report.settings.env},
      {"redisDsn", report.settings.redisDsn},
      {"redisMaster", report.settings.redisMaster},
      {"warningsAsErrors", report.warningsAsErrors ? "true" : "false"},
      {"outcome", CheckOutcomeName(report.outcome)},
      {"exitStatus", std::to_string(report.exitStatus)},
  };
  for (const auto& [name, value] : properties) {
    out += "      <property";
    AppendAttribute(out, "name", name);
    AppendAttribute(out, "value", value);
    out += "/>\n";
  }
  out += "    </properties>\n";

  // The pass itself.
  out += "    <testcase";
  AppendAttribute(out, "classname", report.workPackageDir);
  AppendAttribute(out, "name", kJUnitPassCase);
  AppendAttribute(out, "time", time);
  out += ">\n";
  // Matches the suite's errors count of "1": a failure to run is reported on the pass's own case,
  // apart from the findings.
  if (!ran) {
    out += "      <error";
    AppendAttribute(out, "message", report.failure);
    AppendAttribute(out, "type", CheckOutcomeName(report.outcome));
    out += ">";
    AppendXml(out, report.failure, false);
    out += "</error>\n";
  }
  // Absent for kNotRun, which has no status line; a failed pass gets this element as well as the
  // error above.
  if (const std::optional<std::string> status = StatusLine(report)) {
    out += "      <system-out>";
    AppendXml(out, *status + "\n" + DurationLine(report) + "\n", false);
    out += "</system-out>\n";
  }
  out += "    </testcase>\n";

  for (const auto& [name, found] : files) {
    out += "    <testcase";
    AppendAttribute(out, "classname", report.workPackageDir);
    AppendAttribute(out, "name", name);
    AppendAttribute(out, "file", name);
    out += ">\n";
    std::string rest;
    for (const CheckFinding* f : found) {
      // Findings that do not count are collected and written after the failures, so a file with
      // nothing but warnings stays a passing case that still shows them.
      if (!CountsAsError(f->error, report.warningsAsErrors)) {
        rest += FindingTextLine(*f);
        rest += '\n';
        continue;
      }
      out += "      <failure";
      // Kept to one line, as the attribute would otherwise carry line breaks as references; the
      // element's text below adds the place and the level.
      AppendAttribute(out, "message", OneLine(f->error.Message));
      AppendAttribute(out, "type", FindingRuleId(f->error));
      out += ">";
      AppendXml(out, FindingTextLine(*f), false);
      out += "</failure>\n";
    }
    if (!rest.empty()) {
      out += "      <system-out>";
      AppendXml(out, rest, false);
      out += "</system-out>\n";
    }
    out += "    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace cli
