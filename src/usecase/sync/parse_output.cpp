// Most lines of a big output are JSON objects, so the decoding is a SAX pass
// that keeps only the two fields and the findings; lines that cannot be a JSON
// object or null are passed through without a parse, and objects of plain
// strings alone, the commonest lines, are read without the parser.
#include "usecase/sync/parse_output.h"

#include <iterator>
#include <vector>

#include "common/format.h"
#include "common/json_keys.h"
#include "common/json_sax.h"

namespace usecase::sync {

std::string ValidationError::Error() const {
  std::string out;
  out.reserve(80 + ResourceType.size() + ResourcePath.size() + Path.size() + Message.size() +
              Level.size());
  out += "{\n\t resourceType: ";
  out += ResourceType;
  out += ",\n\t resourcePath: ";
  out += ResourcePath;
  out += ",\n\t path: ";
  out += Path;
  out += ",\n\t message: ";
  out += Message;
  out += ",\n\t level: ";
  out += Level;
  out += "\n}";
  return out;
}

namespace {

enum class Where { kTop, kObject, kList, kEntry };

// Decodes one line into a message and its findings. Any value of the wrong
// type ends the parse (the line then stays as it is); null is always allowed
// and changes nothing.
// The findings are written out as they are decoded, up to a budget of bytes;
// the ones past it are only counted, so a line of countless tiny findings
// cannot make the rewrite grow without bound.
class LineSax : public common::JsonSaxHandler {
 public:
  bool isNull = false;
  bool listed = false;  // "validationErrors" is a list, empty or not
  std::string message;
  std::size_t findings = 0;  // decoded, written or not
  std::string blocks;        // the written ones, joined by line feeds
  std::size_t leftOut = 0;   // past the budget
  std::size_t budget = 0;    // bytes the blocks may take; set before each line
  // The written findings themselves, when they are wanted; the line's own
  // only, taken by the caller once the line has decoded.
  std::vector<ValidationError>* records = nullptr;

  void Reset() override {
    isNull = false;
    listed = false;
    message.clear();
    ClearFindings();
    where_ = Where::kTop;
    field_ = -1;
    skip_ = 0;
  }

  bool null() override {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::kTop:
        isNull = true;
        return true;
      case Where::kObject:
        if (field_ == kValidationErrors) {
          ClearFindings();
          listed = false;
        }
        return true;
      case Where::kList:
        current_ = {};
        AddFinding();
        return true;
      case Where::kEntry:
        return true;
    }
    return true;
  }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }

  bool string(string_t& val) override {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::kObject:
        if (field_ == kMessage) message = std::move(val);
        return field_ != kValidationErrors;
      case Where::kEntry:
        if (field_ >= 0) SetEntryField(std::move(val));
        return true;
      default:
        return false;  // a string at the top or as a list entry
    }
  }

  bool start_object(std::size_t) override {
    if (skip_ > 0 || Ignored()) return Skip();
    switch (where_) {
      case Where::kTop:
        where_ = Where::kObject;
        return true;
      case Where::kList:
        current_ = {};
        where_ = Where::kEntry;
        return true;
      default:
        return false;  // an object for "message" or "validationErrors"
    }
  }
  bool end_object() override {
    if (skip_ > 0) return Unskip();
    if (where_ == Where::kEntry) {
      AddFinding();
      where_ = Where::kList;
    }
    field_ = -1;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0 || Ignored()) return Skip();
    if (where_ == Where::kObject && field_ == kValidationErrors) {
      ClearFindings();
      listed = true;
      where_ = Where::kList;
      return true;
    }
    return false;  // a top-level array, a list for "message", a list entry
  }
  bool end_array() override {
    if (skip_ > 0) return Unskip();
    where_ = Where::kObject;
    field_ = -1;
    return true;
  }
  bool key(string_t& val) override {
    if (skip_ > 0) return true;
    if (where_ == Where::kObject) {
      field_ = common::MatchJsonKey(val, {"message", "validationErrors"});
    } else {
      field_ =
          common::MatchJsonKey(val, {"resourceType", "resourcePath", "path", "message", "level"});
    }
    return true;
  }

 private:
  static constexpr int kMessage = 0;
  static constexpr int kValidationErrors = 1;

  // A value under a key we do not read: anything goes.
  bool Ignored() const {
    return (where_ == Where::kObject || where_ == Where::kEntry) && field_ < 0;
  }
  bool Skip() {
    ++skip_;
    return true;
  }
  bool Unskip() {
    --skip_;
    return true;
  }
  bool Scalar() {
    if (skip_ > 0) return true;
    return Ignored();
  }
  void SetEntryField(std::string&& val) {
    ValidationError& e = current_;
    std::string* fields[] = {&e.ResourceType, &e.ResourcePath, &e.Path, &e.Message, &e.Level};
    *fields[field_] = std::move(val);
  }
  void ClearFindings() {
    findings = 0;
    blocks.clear();
    leftOut = 0;
    if (records) records->clear();
  }
  void AddFinding() {
    ++findings;
    const std::string block = current_.Error();
    const std::size_t need = block.size() + (blocks.empty() ? 0 : 1);
    if (leftOut > 0 || blocks.size() + need > budget) {
      ++leftOut;
      return;
    }
    if (!blocks.empty()) blocks += '\n';
    blocks += block;
    if (records) records->push_back(current_);
  }

  ValidationError current_;

  Where where_ = Where::kTop;
  int field_ = -1;
  int skip_ = 0;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes after a lead byte that a well-formed UTF-8 character takes, and
// the range its first one must fall in (no overlong forms, surrogates or code
// points past U+10FFFF); 0 for a byte that cannot lead.
struct Utf8Lead {
  int more;
  unsigned char low, high;
};
Utf8Lead LeadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

// A JSON string at `at` that reads as its own bytes: no escape, no control
// character, well-formed UTF-8 only. Its bytes go to `text` and `at` past its
// closing quote; false for any other string (or none), which the parser
// must read instead.
bool PlainString(std::string_view line, std::size_t& at, std::string_view& text) {
  if (at >= line.size() || line[at] != '"') return false;
  const std::size_t begin = ++at;
  while (at < line.size()) {
    const auto b = static_cast<unsigned char>(line[at]);
    if (b == '"') {
      text = line.substr(begin, at - begin);
      ++at;
      return true;
    }
    if (b == '\\' || b < 0x20) return false;
    if (b < 0x80) {
      ++at;
      continue;
    }
    const Utf8Lead lead = LeadOf(b);
    if (lead.more == 0 || line.size() - at <= static_cast<std::size_t>(lead.more)) return false;
    const auto second = static_cast<unsigned char>(line[at + 1]);
    if (second < lead.low || second > lead.high) return false;
    for (int k = 2; k <= lead.more; ++k) {
      const auto next = static_cast<unsigned char>(line[at + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    at += 1 + static_cast<std::size_t>(lead.more);
  }
  return false;
}

// Most lines of a big output are objects of plain strings
// ({"level":"info","message":"..."}): those are read here, into the sax as
// the parser would leave it, without the parser. False, with nothing read,
// for any other line (another kind of value, an escape, bytes the parser
// repairs or refuses, "validationErrors" at all): the parser reads it.
bool ReadPlainObject(std::string_view line, std::size_t at, LineSax& sax) {
  const auto skipSpace = [&] {
    while (at < line.size() && IsJsonSpace(line[at])) ++at;
  };
  std::string_view message;
  ++at;  // the '{'
  skipSpace();
  if (at < line.size() && line[at] == '}') {
    ++at;
  } else {
    for (;;) {
      std::string_view key, value;
      if (!PlainString(line, at, key)) return false;
      skipSpace();
      if (at >= line.size() || line[at] != ':') return false;
      ++at;
      skipSpace();
      if (!PlainString(line, at, value)) return false;
      switch (common::MatchJsonKey(key, {"message", "validationErrors"})) {
        case 0:
          message = value;
          break;
        case 1:
          return false;
        default:
          break;
      }
      skipSpace();
      if (at >= line.size()) return false;
      if (line[at] == '}') {
        ++at;
        break;
      }
      if (line[at] != ',') return false;
      ++at;
      skipSpace();
    }
  }
  skipSpace();
  if (at != line.size()) return false;
  sax.Reset();
  sax.message.assign(message);
  return true;
}

// Appends the rewritten form of one line; true when it decoded (its findings
// are then the sax's).
bool RewriteLine(std::string_view line, LineSax& sax, std::string& out) {
  std::size_t first = 0;
  while (first < line.size() && IsJsonSpace(line[first])) ++first;
  // Only an object or null can decode without a problem.
  if (first == line.size() || (line[first] != '{' && line[first] != 'n')) {
    out.append(line);
    return false;
  }
  // An escape anywhere rules the plain read out at the cost of one search.
  if (line[first] == '{' && line.find('\\', first) == std::string_view::npos &&
      ReadPlainObject(line, first, sax)) {
    out += sax.message;
    return true;
  }
  if (!common::ParseJsonSax(line, sax).ok) {
    out.append(line);
    return false;
  }
  if (sax.isNull) return true;
  out += sax.message;
  if (sax.findings == 0) return true;
  out += ":\n ";
  out += sax.blocks;
  if (sax.leftOut > 0) {
    if (!sax.blocks.empty()) out += '\n';
    out += common::Format(kFindingsLeftOut, sax.leftOut);
  }
  return true;
}

// The rewrite, and the findings into `parsed` when it is given.
std::string Rewrite(std::string_view output, ParsedOutput* parsed) {
  std::string out;
  out.reserve(output.size());
  LineSax sax;
  std::vector<ValidationError> line;
  if (parsed) sax.records = &line;
  const std::size_t limit = kRewriteGrowth * output.size() + kRewriteSlack;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = output.find('\n', start);
    sax.budget = out.size() < limit ? limit - out.size() : 0;
    line.clear();
    const bool decoded = RewriteLine(
        output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
        sax, out);
    if (parsed && decoded && !sax.isNull && sax.listed) parsed->reported = true;
    if (parsed && decoded && !sax.isNull && sax.findings > 0) {
      parsed->findings.insert(parsed->findings.end(), std::make_move_iterator(line.begin()),
                              std::make_move_iterator(line.end()));
      parsed->findingsLeftOut += sax.leftOut;
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string parseCommandOutput(std::string_view output) { return Rewrite(output, nullptr); }

ParsedOutput parseCommandOutputWithFindings(std::string_view output) {
  ParsedOutput parsed;
  parsed.text = Rewrite(output, &parsed);
  return parsed;
}

}  // namespace usecase::sync
