// The watch loop wired as the "ui" command wires it: the passes and the
// package inspection they need, on one environment. Tests that watch build
// it here, so the use case is made in one place.
#pragma once

#include <chrono>
#include <string>

#include "platform/env.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/sync/sync_usecase.h"
#include "usecase/watch/watch_usecase.h"

namespace testutil {

class WatchWiring {
 public:
  // `env` (the configurator, npm, the listing of the package) must outlive
  // the wiring.
  explicit WatchWiring(
      platform::Env& env, std::chrono::milliseconds pollInterval = usecase::watch::kPollInterval,
      const std::string& registryUrl = usecase::deps::DepsUseCase::DefaultRegistryURL());
  WatchWiring(const WatchWiring&) = delete;
  WatchWiring& operator=(const WatchWiring&) = delete;

  usecase::sync::SyncUseCase sync;
  usecase::deps::DepsUseCase deps;
  usecase::watch::WatchUseCase watch;
};

}  // namespace testutil
