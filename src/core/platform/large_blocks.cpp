#include "core/platform/large_blocks.hpp"

#include <sys/mman.h>
#include <unistd.h>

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
// releases made after static destruction, find them ready. The mutex guards the table and the
// cache alike.
constinit std::mutex g_mutex;
constinit std::array<LiveBlock, kMostLargeBlocks> g_table{};
// Entries past this index are all empty.
constinit std::size_t g_table_end = 0;
// The cached blocks are its first g_cached entries.
constinit std::array<LiveBlock, kMostCachedBlocks> g_cache{};
constinit std::size_t g_cached = 0;
constinit std::size_t g_cached_bytes = 0;

bool record_locked(void* block, std::size_t span) noexcept {
  for (std::size_t i = 0; i < kMostLargeBlocks; ++i) {
    if (g_table[i].block != nullptr) continue;
    g_table[i] = {block, span};
    if (i >= g_table_end) g_table_end = i + 1;
    return true;
  }
  return false;
}

// The span of `block`, dropped from the table; 0 when the table does not hold it.
std::size_t forget_locked(void* block) noexcept {
  for (std::size_t i = 0; i < g_table_end; ++i) {
    if (g_table[i].block != block) continue;
    const std::size_t span = g_table[i].span;
    g_table[i] = {};
    while (g_table_end > 0 && g_table[g_table_end - 1].block == nullptr) --g_table_end;
    return span;
  }
  return 0;
}

bool record(void* block, std::size_t span) noexcept {
  const std::lock_guard lock(g_mutex);
  return record_locked(block, span);
}

std::size_t forget(void* block) noexcept {
  const std::lock_guard lock(g_mutex);
  return forget_locked(block);
}

// Blocks taken out of the cache under the lock, unmapped once it is released.
struct Dropped {
  std::array<LiveBlock, kMostCachedBlocks> blocks{};
  std::size_t count = 0;

  ~Dropped() {
    for (std::size_t i = 0; i < count; ++i) ::munmap(blocks[i].block, blocks[i].span);
  }
};

LiveBlock uncache_locked(std::size_t i) noexcept {
  const LiveBlock block = g_cache[i];
  g_cached_bytes -= block.span;
  g_cache[i] = g_cache[--g_cached];
  g_cache[g_cached] = {};
  return block;
}

void drop_cached_locked(std::size_t i, Dropped& dropped) noexcept {
  dropped.blocks[dropped.count++] = uncache_locked(i);
}

void drop_all_cached_locked(Dropped& dropped) noexcept {
  while (g_cached > 0) drop_cached_locked(g_cached - 1, dropped);
}

// The cache's smallest block of at least `span` bytes, recorded live with that span and its
// tail cached again; null, with the cache emptied, when none is that long.
void* take_cached(std::size_t span, Dropped& dropped) noexcept {
  const std::lock_guard lock(g_mutex);
  std::size_t best = g_cached;
  for (std::size_t i = 0; i < g_cached; ++i) {
    if (g_cache[i].span >= span && (best == g_cached || g_cache[i].span < g_cache[best].span)) {
      best = i;
    }
  }
  if (best == g_cached) {
    drop_all_cached_locked(dropped);
    return nullptr;
  }
  void* const block = g_cache[best].block;
  if (!record_locked(block, span)) return nullptr;
  if (g_cache[best].span > span) {
    g_cache[best] = {static_cast<char*>(block) + span, g_cache[best].span - span};
    g_cached_bytes -= span;
  } else {
    (void)uncache_locked(best);
  }
  return block;
}

// Whether `block` went into the cache, the smallest blocks there dropped to make room.
bool cache_locked(LiveBlock block, Dropped& dropped) noexcept {
  if (block.span > kCachedLargeBytes) return false;
  while (g_cached == kMostCachedBlocks || g_cached_bytes + block.span > kCachedLargeBytes) {
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < g_cached; ++i) {
      if (g_cache[i].span < g_cache[smallest].span) smallest = i;
    }
    drop_cached_locked(smallest, dropped);
  }
  g_cache[g_cached++] = block;
  g_cached_bytes += block.span;
  return true;
}

bool at_huge_page_boundary(const void* p) noexcept {
  return (reinterpret_cast<std::uintptr_t>(p) & (kLargeBlockBytes - 1)) == 0;
}

}  // namespace

std::size_t large_block_span(std::size_t size) noexcept {
  if (size > SIZE_MAX - 2 * kLargeBlockBytes) return 0;
  return size == 0 ? kLargeBlockBytes : (size + kLargeBlockBytes - 1) & ~(kLargeBlockBytes - 1);
}

void* map_large_block(std::size_t size) noexcept {
  const std::size_t span = large_block_span(size);
  if (span == 0) return nullptr;
  // Mapped 2 MiB longer than needed, then trimmed at both ends to the 2 MiB boundaries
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
  if (!record(block, span)) {
    ::munmap(block, span);
    return nullptr;
  }
  return block;
}

void prefault_for_fill(char* at, std::size_t size) noexcept {
  if (size < kPrefaultBytes) return;
  const auto page = static_cast<std::uintptr_t>(::getpagesize());
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end <= begin) return;
#ifdef MADV_POPULATE_WRITE
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

bool unmap_large_block(void* block) noexcept {
  // Every large block starts at a 2 MiB boundary: anything else is the C library's, found
  // without the lock.
  if (block == nullptr || !at_huge_page_boundary(block)) return false;
  const std::size_t span = forget(block);
  if (span == 0) return false;
  ::munmap(block, span);
  return true;
}

void* allocate_bytes(std::size_t size) noexcept {
  if (size >= kLargeBlockBytes) {
    if (const std::size_t span = large_block_span(size); span != 0) {
      Dropped dropped;
      if (void* block = take_cached(span, dropped)) return block;
    }
    if (void* block = map_large_block(size)) return block;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void release_bytes(void* data) noexcept {
  if (data == nullptr || !at_huge_page_boundary(data)) {
    std::free(data);
    return;
  }
  Dropped dropped;
  std::size_t span = 0;
  {
    const std::lock_guard lock(g_mutex);
    span = forget_locked(data);
    if (span != 0 && cache_locked({data, span}, dropped)) return;
  }
  if (span == 0) {
    std::free(data);
  } else {
    ::munmap(data, span);
  }
}

void release_bytes(void* data, std::size_t size) noexcept {
  if (size < kLargeBlockBytes) {
    std::free(data);
    return;
  }
  release_bytes(data);
}

void give_back_cached_blocks() noexcept {
  Dropped dropped;
  const std::lock_guard lock(g_mutex);
  drop_all_cached_locked(dropped);
}

CachedBlocks cached_blocks() noexcept {
  const std::lock_guard lock(g_mutex);
  return {g_cached, g_cached_bytes};
}

}  // namespace kesa
