// Blocks of megabytes in mappings of their own. The C library mostly serves a block of that size
// from a mapping it makes at any 4 KiB boundary and unmaps when the block is freed, so every large
// block it hands out is fresh memory again, and fresh memory costs the faults that first touch
// its pages, more than the read or copy that fills it. Here a block of kLargeBlockBytes or more
// is an anonymous mapping of its own that starts at a 2 MiB boundary and spans whole 2 MiB
// pages (so that a system whose policy puts all memory in huge pages can back it with them),
// and a freed one is kept for the next (below).
//
// No block is advised huge: on a virtual machine that hands the guest's free memory back to its
// host (free page reporting), a fresh huge page is memory the host must find again, and a
// process started after a few idle seconds stalled 40-140 ms on the first such pages of a large
// record where 4 KiB pages cost it 10-20 ms in all.
//
// The system zeroes every fresh page, which costs about what filling it does: a server that
// answers one large record after another would pay it twice a request. So a large block that
// allocate_bytes handed out and release_bytes takes back is kept, faulted in, in a small cache (at
// most kMostCachedBlocks blocks and kCachedLargeBytes in all) for the next large request it can
// serve: the smallest cached block that is long enough, its tail past the request (whole 2 MiB
// pages too) cached again. A request that none serves empties the cache before it maps a fresh
// block, so the cache never raises the peak of the memory mapped: everything it holds was live at
// once since the last fresh mapping (though a block comes with every page its last user touched,
// where a fresh one has only those its new user touches). give_back_cached_blocks, which
// give_back_free_memory runs, empties it when browser mode is idle; elsewhere the cache's bound is
// what it may keep.
//
// The program's own `operator new` sends every allocation through allocate_bytes (outside
// sanitized builds, whose runtimes keep their own). Every function may be called from any
// thread, and a block may be released on another thread than the one that took it. The live
// large blocks are kept in a fixed table of kMostLargeBlocks entries under a mutex; past that, a
// large request is served by the C library. Nothing here allocates through operator new.
#pragma once

#include <cstddef>

namespace kesa {

inline constexpr std::size_t kLargeBlockBytes = std::size_t{2} << 20;
inline constexpr std::size_t kMostLargeBlocks = 256;
inline constexpr std::size_t kMostCachedBlocks = 4;
inline constexpr std::size_t kCachedLargeBytes = std::size_t{32} << 20;

// What a large block of `size` bytes spans: `size` rounded up to whole 2 MiB pages; 0 when that
// would not fit in a size_t.
std::size_t large_block_span(std::size_t size) noexcept;

// A block of `size` bytes (any size) at a 2 MiB boundary, in a mapping of large_block_span(size)
// bytes of zeros; null when the mapping fails, the size cannot be rounded, or the
// table is full.
void* map_large_block(std::size_t size) noexcept;

// Gives back the mapping of a block that map_large_block returned and true; false, with nothing
// done, for any other pointer (one from the C library that happens to sit at a 2 MiB boundary
// too). Null is no block.
bool unmap_large_block(void* block) noexcept;

// `size` bytes: a large block from kLargeBlockBytes up, from the cache or else freshly mapped
// (the bytes of a cached one are what its last user left), otherwise the C library's malloc (one
// byte for a size of 0). Null only when both fail.
void* allocate_bytes(std::size_t size) noexcept;

// Frees what allocate_bytes returned, whichever kind it is: a large block into the cache, as far
// as its bounds allow (the blocks it drops to make room are given back, the smallest first),
// the rest unmapped. Null does nothing.
void release_bytes(void* data) noexcept;

// As release_bytes, given the size it was allocated with: what cannot be a large block goes
// straight to the C library.
void release_bytes(void* data, std::size_t size) noexcept;

// Faults in, with one call, the pages of [at, at + size) that a read is about to fill, where
// the read would otherwise take a fault on each page it reaches. Only whole pages inside the
// range, and only from kPrefaultBytes up; a system that cannot do it leaves the pages to the read.
inline constexpr std::size_t kPrefaultBytes = std::size_t{256} << 10;
void prefault_for_fill(char* at, std::size_t size) noexcept;

// Gives back every block the cache holds.
void give_back_cached_blocks() noexcept;

// What the cache holds: how many blocks, and their bytes.
struct CachedBlocks {
  std::size_t blocks = 0;
  std::size_t bytes = 0;
};
CachedBlocks cached_blocks() noexcept;

}  // namespace kesa
