#include "platform/posix/system_error.h"

#include <cctype>
#include <cstring>

namespace platform::posix {

common::Error SystemError(std::string_view op, std::string_view path, int errnum) {
  // Not strerror: its text follows the locale, which the GUI toolkit sets.
  const char* desc = strerrordesc_np(errnum);
  std::string reason = desc != nullptr ? desc : "error " + std::to_string(errnum);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text.append(path);
  }
  text += ": ";
  text += reason;
  return common::Error::New(std::move(text));
}

}  // namespace platform::posix
