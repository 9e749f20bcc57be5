/*
 * Reduces the start-up probe's findings to one start-up error, or to none, with a missing npm
 * reported ahead of other faults.
 */
#include "ui/start_gate.h"

#include "errors/errors.h"
#include "usecase/deps/semver.h"

namespace ui {

common::Error StartGateError(const state::DepsInfo& deps, const common::Error& probeErr) {
  // Only success or the registry's own error shows that the registry was asked, so
  // NpmRegistryConnected is read only then.
  const bool pingRan = !probeErr || probeErr.Is(errors::ErrNpmRegistryUnavailable());
  if (!pingRan) {
    if (deps.NpmPath.empty()) return errors::ErrNpmRequired();
    if (deps.NodePath.empty() || deps.NodeVersion.empty()) return errors::ErrNodeJSRequired();
    return errors::ErrNpmRequired();
  }
  if (deps.NpmPath.empty()) return errors::ErrNpmRequired();
  if (!deps.NpmRegistryConnected) return errors::ErrNpmRegistryUnavailable();
  if (deps.NodeVersion.empty()) return errors::ErrNodeJSRequired();
  const auto major = usecase::deps::SemverMajor(deps.NodeVersion);
  // A version whose major number cannot be read is refused like one that is too old.
  if (!major || *major < usecase::deps::kMinNodeMajor) return errors::ErrNodeJSRequired();
  return {};
}

}  // namespace ui
