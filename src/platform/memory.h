// The process's heap, where the system's allocator needs a word from the
// tool: a pass's output is tens of megabytes handed from one copy to the next
// and then let go, and memory so freed should go back to the system rather
// than stay with the process.
#pragma once

namespace platform {

// Blocks of 128 KiB and more get mappings of their own, returned to the
// system when freed (glibc otherwise raises that threshold to the largest
// block freed so far, and keeps every later one of that size in its heap).
// Call once, early, before other threads allocate. Nothing to do elsewhere.
void ReturnLargeBlocksToTheSystem();

}  // namespace platform
