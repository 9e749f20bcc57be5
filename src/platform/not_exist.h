// The one way every platform service says "does not exist": an error whose
// chain holds ErrNotExist(), tested with `err.Is(platform::ErrNotExist())`.
#pragma once

#include "common/error.h"

namespace platform {

// The cause every "does not exist" error carries: the entry, or a directory on
// the way to it, is missing (or is no directory where one is needed).
const common::Error& ErrNotExist();

// `systemError`'s text, with ErrNotExist as its cause.
common::Error NotExist(const common::Error& systemError);

}  // namespace platform
