// A value together with the error of the operation that made it. On an error
// the value holds whatever the operation documents (usually empty).
#pragma once

#include "common/error.h"

namespace common {

template <typename T>
struct Result {
  T value{};
  Error err;
};

}  // namespace common
