/*
 * Builds timestamped log entries and edits the list through shared pointers, so adding or dropping
 * one copies no other entry's message.
 */
#include "logs/ui_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace logs {

std::string FormatTimestamp(const std::tm& t) {
  char buf[32];
  // tm_mon counts from 0, hence the + 1.
  std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

UILog NewUILog(const UILogType& type, const std::string& title, std::string message,
               const std::tm& local) {
  return UILog{type, std::move(message), title, FormatTimestamp(local)};
}

UILogList::operator std::vector<UILog>() const { return {begin(), end()}; }

void UILogList::Truncate(std::size_t n) {
  // Without the check a larger `n` would pad the list with null pointers, which the iterators
  // dereference.
  if (entries_.size() > n) entries_.resize(n);
}

void UILogList::Prepend(UILog entry) {
  entries_.insert(entries_.begin(), std::make_shared<const UILog>(std::move(entry)));
}

bool operator==(const UILogList& a, const UILogList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace logs
