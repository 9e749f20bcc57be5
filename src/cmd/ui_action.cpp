#include "cmd/ui_action.h"

#include <iostream>

namespace cmd {

void RunUi() { std::cerr << "kv-workspace: the window is not part of this build yet\n"; }

}  // namespace cmd
