// Memory the process has freed, given back to the system. The C library keeps freed blocks for
// its next allocations and returns little of them by itself, so a server that served many
// clients at once would otherwise keep their peak long after they have gone.
#pragma once

namespace kesa {

// Returns the free pages of every heap of the process (every thread's arena) to the system;
// under a sanitizer, its allocator's caches instead, which hold the memory in its place. Costs
// a walk over the free blocks, a few milliseconds on a large heap; any thread.
void give_back_free_memory();

}  // namespace kesa
