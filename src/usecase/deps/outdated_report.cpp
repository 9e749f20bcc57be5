/*
 * Decodes the report in one streaming pass: DecodeOutdatedReport hands the parser a handler whose
 * callbacks judge each value by its nesting depth and the last key seen. A callback that returns
 * false ends the parse, with its reason left in `error`. Entries of other packages go through the
 * same checks, but their texts are dropped.
 */
#include "usecase/deps/outdated_report.h"

#include "common/format.h"
#include "common/json_keys.h"
#include "common/json_sax.h"

namespace usecase::deps {

namespace {

class OutdatedSax : public common::JsonSaxHandler {
 public:
  OutdatedReport report;
  std::string error;  // why an event was refused

  void Reset() override {
    report = {};
    error.clear();
    depth_ = 0;
    field_ = -1;
    factory_ = false;
    name_.clear();
  }

  bool null() override {
    if (depth_ == 1) SetEntry(true);  // a null entry has empty fields
    return true;                      // null leaves a text field as it is
  }
  bool boolean(bool) override { return Scalar("boolean"); }
  bool number_integer(number_integer_t) override { return Scalar("number"); }
  bool number_unsigned(number_unsigned_t) override { return Scalar("number"); }
  bool number_float(number_float_t, const string_t&) override { return Scalar("number"); }
  bool binary(binary_t&) override { return Scalar("binary"); }
  bool string(string_t& val) override {
    // In {"@kv/factory":{"wanted":"2.1.0"}} the text arrives at depth_ 2 with field_ 1 and
    // factory_ set, so it is kept.
    if (depth_ == 2 && field_ == kWanted && factory_) report.factoryWanted = std::move(val);
    if (depth_ <= 1) return Scalar("string");
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 1) SetEntry(false);
    // Only "current" and "wanted" must be texts: under another key field_ is -1, and nested values
    // pass.
    if (depth_ == 2 && field_ >= 0) return Wrong("object");
    ++depth_;
    field_ = -1;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ <= 1) return Wrong("array");
    if (depth_ == 2 && field_ >= 0) return Wrong("array");
    ++depth_;
    return true;
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& val) override {
    if (depth_ == 1) {
      factory_ = val == "@kv/factory";
      name_ = val;
    } else if (depth_ == 2) {
      field_ = common::MatchJsonKey(val, {"current", "wanted"});
    }
    return true;
  }

 private:
  // The place of "wanted" in the list key() matches against; the two must change together.
  static constexpr int kWanted = 1;

  // Runs as an entry's value begins, object or null, so hasFactory is set even when no wanted
  // version follows.
  void SetEntry(bool) {
    if (factory_) {
      report.hasFactory = true;
      report.factoryWanted.clear();  // a later duplicate replaces the whole entry
    }
  }
  bool Scalar(const char* kind) {
    if (depth_ <= 1) return Wrong(kind);
    if (depth_ == 2 && field_ >= 0) return Wrong(kind);
    return true;
  }
  bool Wrong(const char* kind) {
    if (depth_ == 0) {
      error = common::Format("cannot decode a JSON %s as the outdated report", kind);
    } else if (depth_ == 1) {
      error = common::Format("cannot decode a JSON %s as the entry of %q", kind, name_);
    } else {
      error = common::Format("cannot decode a JSON %s as a version text of %q", kind, name_);
    }
    return false;
  }
  bool Close() {
    --depth_;
    if (depth_ == 1) field_ = -1;
    return true;
  }

  // 0 outside the report, 1 among package names, 2 among an entry's fields, more inside values
  // that are not read.
  int depth_ = 0;
  int field_ = -1;
  bool factory_ = false;
  std::string name_;
};

}  // namespace

common::Result<OutdatedReport> DecodeOutdatedReport(std::string_view text) {
  OutdatedSax sax;
  const common::JsonSaxResult read = common::ParseJsonSax(text, sax);
  if (read.ok) return {sax.report, {}};
  // An event refused by the handler is no syntax error, so its own reason is given then.
  return {{}, common::Error::New(read.syntaxError.empty() ? sax.error : read.syntaxError)};
}

}  // namespace usecase::deps
