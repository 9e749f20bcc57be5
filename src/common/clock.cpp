/*
 * Fills a local std::tm, not the static buffer behind std::localtime.
 */
#include "common/clock.h"

namespace common {

std::tm LocalTime(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  // Microsoft's function takes the result first, the POSIX one the time.
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

std::tm LocalNow() { return LocalTime(std::time(nullptr)); }

}  // namespace common
