// Most lines of a big output are JSON objects, so the decoding is a SAX pass
// that keeps only the two fields and the findings; lines that cannot be a JSON
// object or null are passed through without a parse.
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
        if (field_ == kValidationErrors) ClearFindings();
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
