/*
 * A small table of mapped blocks, guarded by one mutex, lets threads reuse blocks that are already
 * faulted in. take_pages first looks there for a block of exactly the asked size and maps a fresh
 * one only when none fits; keep_pages puts a block back. g_out counts blocks taken and not yet
 * handed back; it sets the table's room: kMostKeptPages while any are out, one once none are.
 * Every block dropped from the table is unmapped after the lock is released.
 */
#include "core/platform/own_pages.hpp"

#include <sys/mman.h>

#include <array>
#include <mutex>

namespace kesa {
namespace {

struct Kept {
  char* data = nullptr;
  std::size_t size = 0;
};

// Constant-initialised, so that blocks handed back by threads that end late find it ready. The
// mutex guards the table and the count of blocks out.
constinit std::mutex g_mutex;
constinit std::array<Kept, kMostKeptPages> g_kept{};
constinit std::size_t g_kept_count = 0;
constinit std::size_t g_out = 0;

void unmap(const Kept& block) noexcept {
  if (block.data != nullptr) ::munmap(block.data, block.size);
}

}  // namespace

OwnPages::OwnPages(std::size_t size) noexcept {
  if (size == 0) return;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  data_ = static_cast<char*>(mapped);
  size_ = size;
}

OwnPages::~OwnPages() { unmap({data_, size_}); }

OwnPages& OwnPages::operator=(OwnPages&& other) noexcept {
  if (this != &other) {
    unmap({data_, size_});
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

OwnPages take_pages(std::size_t size) noexcept {
  {
    const std::lock_guard lock(g_mutex);
    for (std::size_t i = 0; i < g_kept_count; ++i) {
      if (g_kept[i].size != size) continue;
      const Kept found = g_kept[i];
      // The last entry moves into the hole, so the kept entries stay packed at the front of the
      // table; their order does not matter.
      g_kept[i] = g_kept[--g_kept_count];
      g_kept[g_kept_count] = {};
      ++g_out;
      return OwnPages(found.data, found.size);
    }
  }
  // The mapping is made outside the lock, and only a block that was really mapped counts as out.
  OwnPages fresh(size);
  if (fresh) {
    const std::lock_guard lock(g_mutex);
    ++g_out;
  }
  return fresh;
}

void keep_pages(OwnPages pages) noexcept {
  if (!pages) return;
  std::array<Kept, kMostKeptPages> dropped{};
  std::size_t drop_count = 0;
  {
    const std::lock_guard lock(g_mutex);
    // The guard stops the count from wrapping when more blocks come back than were counted out.
    if (g_out > 0) --g_out;
    const std::size_t room = g_out > 0 ? kMostKeptPages : 1;
    // With 8 kept and others still out, one is dropped to make room; when this was the last out
    // and 3 are kept, all 3 are dropped, leaving only this one.
    while (g_kept_count > 0 && g_kept_count >= room) {
      dropped[drop_count++] = g_kept[--g_kept_count];
      g_kept[g_kept_count] = {};
    }
    g_kept[g_kept_count++] = {std::exchange(pages.data_, nullptr), std::exchange(pages.size_, 0)};
  }
  for (std::size_t i = 0; i < drop_count; ++i) unmap(dropped[i]);
}

void give_back_kept_pages() noexcept {
  std::array<Kept, kMostKeptPages> dropped{};
  {
    const std::lock_guard lock(g_mutex);
    // Empty slots have null data, so copying the whole table is enough: unmap skips them.
    dropped = g_kept;
    g_kept = {};
    g_kept_count = 0;
  }
  for (const Kept& block : dropped) unmap(block);
}

std::size_t kept_pages() noexcept {
  const std::lock_guard lock(g_mutex);
  return g_kept_count;
}

}  // namespace kesa
