// The program's global operator new and delete: blocks of megabytes lie in mappings of their own
// (core/platform/large_blocks.hpp), the rest comes from the C library as before. Linked into
// the kesa program alone, never into a library, so that tests and benchmarks keep the runtime's
// own. Sanitized builds keep their runtime's too, which checks every allocation; the forms with
// an alignment stay the runtime's, which pairs them with the C library itself.
#include <cstddef>
#include <new>

#include "core/platform/large_blocks.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESA_RUNTIME_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESA_RUNTIME_ALLOCATOR 1
#endif

#ifndef KESA_RUNTIME_ALLOCATOR

namespace {

// As the standard asks: the new-handler, when one is set, runs until memory is found;
// otherwise the failure is std::bad_alloc.
void* allocate_or_throw(std::size_t size) {
  for (;;) {
    if (void* p = kesa::allocate_bytes(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate_or_throw(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}

void operator delete(void* p) noexcept { kesa::release_bytes(p); }
void operator delete[](void* p) noexcept { kesa::release_bytes(p); }
void operator delete(void* p, std::size_t size) noexcept { kesa::release_bytes(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { kesa::release_bytes(p, size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kesa::release_bytes(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kesa::release_bytes(p); }

#endif
