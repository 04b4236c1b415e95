// Memory the process has freed, given back to the system, and advice on memory it is about to
// fill. The C library keeps freed blocks for its next allocations and returns little of them by
// itself, so a server that served many clients at once would otherwise keep their peak long
// after they have gone.
#pragma once

#include <cstddef>

namespace kesa {

// Blocks of `large` bytes or more get mappings of their own, given back to the system as soon
// as they are freed, and a heap keeps at most twice that much free at its top. Both stay fixed,
// where the C library would raise them to the largest block freed so far, so that every
// thread's heap kept the pages of the largest answer it ever held (four details of records of
// 8 MiB on four threads in turn kept over 100 MiB). Call once at start; any thread. Without
// effect under a sanitizer, whose allocator maps large blocks apart anyway.
void map_large_blocks_apart(std::size_t large);

// Returns the free pages of every heap of the process (every thread's arena), the large
// blocks kept for reuse (large_blocks.hpp) and the threads' blocks kept (own_pages.hpp) to the
// system; under a sanitizer, its allocator's
// caches instead of the heaps, which hold the memory in their place. Costs
// a walk over the free blocks, a few milliseconds on a large heap; any thread.
void give_back_free_memory();

}  // namespace kesa
