/*
 * Builds and reads the two texts of a file lock: the holder's line kept in the locked file, and
 * the error a refused locker gets, from whose cause chain that line can be recovered.
 */
#include "platform/file_lock.h"

namespace platform {

const common::Error& ErrLocked() {
  static const common::Error err = common::Error::New("held by another process");
  return err;
}

common::Error Locked(std::string_view path, std::string_view holderLine) {
  std::string text = "lock " + std::string(path) + ": " + ErrLocked().Text();
  if (!holderLine.empty()) text += ": " + std::string(holderLine);
  // The bare holder's line gets a link of its own directly above ErrLocked, so LockHolder can
  // return it without parsing the message.
  return common::Error::Wrap(std::move(text),
                             common::Error::Wrap(std::string(holderLine), ErrLocked()));
}

std::optional<std::string> LockHolder(const common::Error& err) {
  for (common::Error e = err; e; e = e.Cause()) {
    if (e.Cause() == ErrLocked()) return e.Text();
  }
  return std::nullopt;
}

std::string HolderLine(unsigned long pid, std::string_view holder) {
  std::string line = std::to_string(pid) + " ";
  // A break left in `holder` would end the line early for FirstHolderLine.
  for (const char c : holder) line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';
  return line;
}

std::string FirstHolderLine(std::string_view content) {
  content = content.substr(0, kHolderLineLimit);
  content = content.substr(0, content.find('\n'));
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  return std::string(content);
}

}  // namespace platform
