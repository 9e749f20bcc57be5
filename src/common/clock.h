// The local wall clock, broken down in the system's time zone.
#pragma once

#include <ctime>

namespace common {

std::tm LocalNow();
std::tm LocalTime(std::time_t t);

}  // namespace common
