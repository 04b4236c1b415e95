#include "core/platform/large_blocks.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace kesa {
namespace {

struct LiveBlock {
  void* block = nullptr;
  std::size_t span = 0;
};

// Constant-initialised, so that allocations made before any constructor of ours runs, and
// releases made after static destruction, find them ready.
constinit std::mutex g_table_mutex;
constinit std::array<LiveBlock, kMostLargeBlocks> g_table{};
// Entries past this index are all empty.
constinit std::size_t g_table_end = 0;

bool record(void* block, std::size_t span) noexcept {
  const std::lock_guard lock(g_table_mutex);
  for (std::size_t i = 0; i < kMostLargeBlocks; ++i) {
    if (g_table[i].block != nullptr) continue;
    g_table[i] = {block, span};
    if (i >= g_table_end) g_table_end = i + 1;
    return true;
  }
  return false;
}

// The span of `block`, dropped from the table; 0 when the table does not hold it.
std::size_t forget(void* block) noexcept {
  const std::lock_guard lock(g_table_mutex);
  for (std::size_t i = 0; i < g_table_end; ++i) {
    if (g_table[i].block != block) continue;
    const std::size_t span = g_table[i].span;
    g_table[i] = {};
    while (g_table_end > 0 && g_table[g_table_end - 1].block == nullptr) --g_table_end;
    return span;
  }
  return 0;
}

}  // namespace

std::size_t large_block_span(std::size_t size) noexcept {
  if (size > SIZE_MAX - 2 * kLargeBlockBytes) return 0;
  return size == 0 ? kLargeBlockBytes : (size + kLargeBlockBytes - 1) & ~(kLargeBlockBytes - 1);
}

void* map_large_block(std::size_t size) noexcept {
  const std::size_t span = large_block_span(size);
  if (span == 0) return nullptr;
  // Mapped a huge page longer than needed, then trimmed at both ends to the 2 MiB boundaries
  // inside.
  const std::size_t mapped = span + kLargeBlockBytes;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t begin = (start + kLargeBlockBytes - 1) & ~(kLargeBlockBytes - 1);
  if (begin > start) ::munmap(raw, begin - start);
  const std::uintptr_t end = begin + span;
  if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
  void* block = reinterpret_cast<void*>(begin);
  (void)::madvise(block, span, MADV_HUGEPAGE);
  if (!record(block, span)) {
    ::munmap(block, span);
    return nullptr;
  }
  return block;
}

bool unmap_large_block(void* block) noexcept {
  // Every large block starts at a 2 MiB boundary: anything else is the C library's, found
  // without the lock.
  if (block == nullptr || (reinterpret_cast<std::uintptr_t>(block) & (kLargeBlockBytes - 1)) != 0) {
    return false;
  }
  const std::size_t span = forget(block);
  if (span == 0) return false;
  ::munmap(block, span);
  return true;
}

void* allocate_bytes(std::size_t size) noexcept {
  if (size >= kLargeBlockBytes) {
    if (void* block = map_large_block(size)) return block;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void release_bytes(void* data) noexcept {
  if (!unmap_large_block(data)) std::free(data);
}

void release_bytes(void* data, std::size_t size) noexcept {
  if (size < kLargeBlockBytes) {
    std::free(data);
    return;
  }
  release_bytes(data);
}

}  // namespace kesa
