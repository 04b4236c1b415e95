#include "core/platform/free_memory.hpp"

#include <malloc.h>

// The sanitizer runtimes that replace the allocator and offer to empty it define this; in any
// other build it stays null.
extern "C" __attribute__((weak)) void __sanitizer_purge_allocator();

namespace kesa {

void give_back_free_memory() {
  if (__sanitizer_purge_allocator != nullptr) {
    __sanitizer_purge_allocator();
    return;
  }
  ::malloc_trim(0);
}

}  // namespace kesa
