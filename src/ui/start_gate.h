// The start-up gate's decision: whether the probe's findings (node, npm, the
// registry) let the tool work, and if not, which start-up error says why.
// The window shows it in its error dialog; the terminal's commands print it.
//
// A pure function of its input: safe on any thread.
#pragma once

#include "common/error.h"
#include "state/app_state.h"

namespace ui {

// None when the tool can run; else ErrNpmRequired, ErrNodeJSRequired (also
// for a Node.js older than 20) or ErrNpmRegistryUnavailable. A probe that
// stopped early (`probeErr` other than the registry's) names the program
// that is missing, never the registry, which was not asked.
common::Error StartGateError(const state::DepsInfo& deps, const common::Error& probeErr);

}  // namespace ui
