/*
 * Constructs sync and deps first, because the watch use case is built from both.
 */
#include "watch_wiring.h"

namespace testutil {

WatchWiring::WatchWiring(platform::Env& env, std::chrono::milliseconds pollInterval,
                         const std::string& registryUrl)
    : sync(env), deps(env, registryUrl), watch(sync, deps, env, {pollInterval}) {}

}  // namespace testutil
