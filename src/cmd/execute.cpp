#include "cmd/execute.h"

namespace cmd {

void Execute(int, char**) {}

}  // namespace cmd
