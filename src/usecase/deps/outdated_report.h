// npm's outdated report ("npm outdated --json"): one JSON object whose keys are
// package names and whose values are objects with "current" and "wanted"
// texts. Only the wanted version of @kv/factory is kept.
//
// DecodeOutdatedReport keeps no state of its own: it may run on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace usecase::deps {

struct OutdatedReport {
  bool hasFactory = false;
  std::string factoryWanted;
};

// Decodes a whole report. Every entry must have the report's shape, not only
// the one kept; a number beyond a double's range is a number like any other,
// fine under a key that is not read. Any other text is an error saying why.
common::Result<OutdatedReport> DecodeOutdatedReport(std::string_view text);

}  // namespace usecase::deps
