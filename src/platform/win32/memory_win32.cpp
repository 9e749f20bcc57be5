#include "platform/memory.h"

namespace platform {

// The Windows heap maps blocks of about 512 KiB and more on their own and
// gives them back to the system when they are freed.
void ReturnLargeBlocksToTheSystem() {}

}  // namespace platform
