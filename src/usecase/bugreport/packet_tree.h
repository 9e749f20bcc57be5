// The package's file tree as the bug report shows it: every entry under the
// package directory with its size, "node_modules" and ".git" directories left
// out. Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace usecase::bugreport {

// One "<path>: <size>" line per entry, depth first from `root` itself: the
// entries of each directory in byte order of their names, each directory
// before its contents. `root` is shown as given; every other path is its
// directory's path, the platform separator (unless that path already ends with
// one) and its name. Symbolic links are shown with their own size and never
// followed; hidden entries are shown. A directory named exactly "node_modules"
// or ".git", the root included, is left out with everything in it.
//
// The walk stops at the first entry or directory it cannot read and gives the
// lines gathered until then; that is no error. An empty `root` gives no lines.
std::vector<std::string> PacketTreeLines(platform::Env& env,
                                         const std::string& root);

}  // namespace usecase::bugreport
