// The start-up errors: what the tool needs from the machine before it can work.
// Each is one value made at start-up, so callers can recognise it with
// Error::Is.
#pragma once

#include "common/error.h"

namespace errors {

// Node.js is missing or older than 20; names the download site.
const common::Error& ErrNodeJSRequired();
// npm is not on the search path.
const common::Error& ErrNpmRequired();
// The company npm registry does not answer; names it.
const common::Error& ErrNpmRegistryUnavailable();

// Makes the three values; called once at start-up (later calls are no-ops).
void Init();

}  // namespace errors
