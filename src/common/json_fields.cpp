/*
 * Pulls named text fields out of a JSON object from parser events, without building a document. A
 * key at depth 1 selects a field; the value event after it stores, empties or rejects that field
 * and clears the selection, while deeper values are passed over by the depth count. A handler that
 * returns false stops the parse, and typeError then tells a wrong type from bad syntax.
 */
#include "common/json_fields.h"

#include "common/format.h"
#include "common/json_keys.h"
#include "common/json_sax.h"

namespace common {

namespace {

class FieldsSax : public JsonSaxHandler {
 public:
  FieldsSax(std::initializer_list<std::string_view> names, JsonFieldTypes types)
      : names_(names), types_(types) {}

  std::vector<std::string> values;
  std::string typeError;  // set when a strict decode met a wrong type

  // Drops whatever an earlier reading left behind. It also gives values its size, so it must run
  // before a string event can index into it.
  void Reset() override {
    values.assign(names_.size(), std::string());
    typeError.clear();
    depth_ = 0;
    field_ = -1;
    key_.clear();
    lenientTop_ = false;
  }

  // A top-level null is accepted in both modes, so it must not reach Top, which rejects it under
  // kStrict.
  bool null() override {
    if (depth_ == 0) return true;
    return Scalar("null");
  }
  bool boolean(bool) override { return Scalar("boolean"); }
  bool number_integer(number_integer_t) override { return Scalar("number"); }
  bool number_unsigned(number_unsigned_t) override { return Scalar("number"); }
  bool number_float(number_float_t, const string_t&) override { return Scalar("number"); }
  bool binary(binary_t&) override { return Scalar("binary"); }
  bool string(string_t& val) override {
    if (depth_ == 0) return Top("string");
    if (depth_ == 1 && field_ >= 0) values[field_] = std::move(val);
    field_ = -1;
    return true;
  }
  bool start_object(std::size_t) override { return Open("object", true); }
  bool start_array(std::size_t) override { return Open("array", false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& val) override {
    // Keys of nested objects are ignored; otherwise {"x": {"path": "a"}} would fill the outer
    // field "path".
    if (depth_ == 1) {
      field_ = MatchJsonKey(val, names_);
      key_ = val;
    }
    return true;
  }

 private:
  bool Top(const char* kind) {
    if (types_ == JsonFieldTypes::kLenient) {
      lenientTop_ = true;
      return true;
    }
    typeError = Format("cannot decode a JSON %s as an object", kind);
    return false;
  }
  bool Scalar(const char* kind) {
    if (depth_ == 0) return Top(kind);
    if (depth_ == 1 && field_ >= 0) {
      // For {"a": "x", "a": null}, lenient mode empties the field, while strict mode keeps "x".
      if (types_ == JsonFieldTypes::kLenient) {
        values[field_].clear();
      } else if (std::string_view(kind) != "null") {
        return WrongType(kind);
      }
    }
    field_ = -1;
    return true;
  }
  bool Open(const char* kind, bool object) {
    // A lenient top-level array is still walked, but its elements find no field selected and store
    // nothing.
    if (depth_ == 0 && !object && !Top(kind)) return false;
    if (depth_ == 1 && field_ >= 0) {
      if (types_ == JsonFieldTypes::kStrict) return WrongType(kind);
      values[field_].clear();
    }
    field_ = -1;
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  bool WrongType(const char* kind) {
    typeError = Format("cannot decode a JSON %s as the text of %q", kind, key_);
    return false;
  }

 public:
  bool lenientTop() const { return lenientTop_; }

 private:
  std::initializer_list<std::string_view> names_;
  JsonFieldTypes types_;
  int depth_ = 0;
  int field_ = -1;
  std::string key_;
  bool lenientTop_ = false;
};

}  // namespace

Error DecodeJsonFields(std::string_view text, std::initializer_list<std::string_view> names,
                       std::vector<std::string>& values, JsonFieldTypes types) {
  // Sized before parsing, so an error return still leaves one empty entry per name.
  values.assign(names.size(), std::string());
  FieldsSax sax(names, types);
  const JsonSaxResult read = ParseJsonSax(text, sax);
  // A wrong type found in a repaired copy says more than what the repair mended.
  if (!read.ok) return Error::New(sax.typeError.empty() ? read.syntaxError : sax.typeError);
  if (!sax.lenientTop()) values = std::move(sax.values);
  return {};
}

}  // namespace common
