#include "logs/ui_log.h"

#include <cstdio>
#include <utility>

namespace logs {

std::string FormatTimestamp(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

UILog NewUILog(const UILogType& type, const std::string& title, std::string message,
               const std::tm& local) {
  return UILog{type, std::move(message), title, FormatTimestamp(local)};
}

}  // namespace logs
