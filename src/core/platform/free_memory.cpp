#include "core/platform/free_memory.hpp"

#include <malloc.h>

#include "core/platform/large_blocks.hpp"
#include "core/platform/own_pages.hpp"

// The sanitizer runtimes that replace the allocator and offer to empty it define this; in any
// other build it stays null.
extern "C" __attribute__((weak)) void __sanitizer_purge_allocator();

namespace kesa {

void give_back_free_memory() {
  give_back_cached_blocks();
  give_back_kept_pages();
  if (__sanitizer_purge_allocator != nullptr) {
    __sanitizer_purge_allocator();
    return;
  }
  ::malloc_trim(0);
}

void map_large_blocks_apart(std::size_t large) {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(large));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * large));
}

}  // namespace kesa
