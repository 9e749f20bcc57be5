// One entry of the window's log. Entries are values: the log list and the bug
// report hold copies.
#pragma once

#include <ctime>
#include <string>

namespace logs {

// The kind's text reaches the user: the log list picks the icon by comparing it
// with "error", and the bug report prints it unchanged.
using UILogType = std::string;
inline const UILogType UILogTypeInfo = "info";
inline const UILogType UILogTypeError = "error";

struct UILog {
  UILogType Type;
  std::string Message;    // the detail; may span lines; may be empty
  std::string Title;      // a one-line summary
  std::string Timestamp;  // local time of creation, "DD.MM HH:MM:SS"

  friend bool operator==(const UILog&, const UILog&) = default;
};

// A new entry stamped with the local time `local`. Note the argument order:
// kind, title, then message (the entry's fields are in another order).
// The message is taken by value: a pass's output may be many megabytes, and
// a caller that is done with it moves it in.
UILog NewUILog(const UILogType& type, const std::string& title, std::string message,
               const std::tm& local);

// The timestamp form of entries: two-digit day and month, then the 24-hour time
// with seconds (9 October, 14:03:27 gives "09.10 14:03:27").
std::string FormatTimestamp(const std::tm& local);

}  // namespace logs
