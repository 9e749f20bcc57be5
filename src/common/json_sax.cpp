#include "common/json_sax.h"

#include <exception>

#include "common/json_text.h"

namespace common {

namespace {

// nlohmann/json's error for a number a double cannot hold.
constexpr int kNumberOverflowId = 406;

std::string ErrorText(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

// One read; true when it got to the end.
bool ReadOnce(std::string_view text, JsonSaxHandler& handler) {
  handler.Reset();
  return nlohmann::json::sax_parse(text.begin(), text.end(), &handler);
}

}  // namespace

bool JsonSaxHandler::parse_error(std::size_t, const std::string&,
                                 const nlohmann::detail::exception& e) {
  failed_ = true;
  hugeNumber_ = e.id == kNumberOverflowId;
  error_ = ErrorText(e);
  return false;
}

JsonSaxResult ParseJsonSax(std::string_view text, JsonSaxHandler& handler) {
  // See kJsonNulByteError.
  if (text.find('\0') != std::string_view::npos) return {false, kJsonNulByteError};
  std::string copy;
  std::string_view current = text;
  bool cleaned = false;
  bool numbersReplaced = false;
  std::string firstError;
  for (;;) {
    handler.failed_ = false;
    handler.hugeNumber_ = false;
    try {
      if (ReadOnce(current, handler)) return {true, {}};
    } catch (const std::exception& e) {
      handler.failed_ = true;
      handler.error_ = ErrorText(e);
    }
    if (!handler.failed_) return {false, firstError};  // the handler stopped the read
    std::string repaired;
    if (handler.hugeNumber_) {
      // Not counted as an error: the replaced copy tells what else is wrong.
      if (numbersReplaced) break;
      numbersReplaced = true;
      repaired = ReplaceHugeNumbers(current);
    } else {
      // The first error that is no huge number is the text's own: later ones
      // are those of a cleaned copy.
      if (firstError.empty()) firstError = handler.error_;
      if (cleaned) break;
      cleaned = true;
      repaired = CleanJsonText(current);
    }
    if (repaired == current) break;
    copy = std::move(repaired);
    current = copy;
  }
  return {false, firstError.empty() ? handler.error_ : firstError};
}

}  // namespace common
