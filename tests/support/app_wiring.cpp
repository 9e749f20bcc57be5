/*
 * Builds the members in declaration order, since the bug report takes the provider and the app
 * takes all three.
 */
#include "app_wiring.h"

namespace testutil {

AppWiring::AppWiring(ui::Toolkit& toolkit, const config::SyncConfigProvider::Options& settings,
                     platform::Env& env, const std::string& registryUrl)
    : provider(settings),
      deps(env, registryUrl),
      bugReport(provider, env),
      app(provider, deps, bugReport, toolkit, env) {}

}  // namespace testutil
