#include "core/platform/large_blocks.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/resident_pages.hpp"

namespace kesa {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string flags;  // /proc's VmFlags: "hg" is advice for huge pages, "nh" against them
};

// The mapping of this process that holds `address`, from /proc/self/smaps.
std::optional<Mapping> mapping_of(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::optional<Mapping> found;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      if (found) return found;  // the next mapping's head: the one found had no flags line
      if (start <= a && a < end) found = Mapping{start, end, {}};
    } else if (found && line.starts_with("VmFlags:")) {
      found->flags = line.substr(8);
      return found;
    }
  }
  return found;
}

bool has_flag(const std::string& flags, const std::string& flag) {
  std::istringstream words(flags);
  std::string word;
  while (words >> word) {
    if (word == flag) return true;
  }
  return false;
}

// Whether every page of [data, data + size) is mapped: mincore fails with ENOMEM where one is
// not.
bool mapped(const void* data, std::size_t size) {
  std::vector<unsigned char> pages((size + ::getpagesize() - 1) / ::getpagesize());
  return ::mincore(const_cast<void*>(data), size, pages.data()) == 0;
}

// The process's address space (VmSize), in KiB.
std::size_t address_space_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoul(line.substr(7));
  }
  return 0;
}

TEST(LargeBlocks, ABlockSpansWhole2MiBPagesFromABoundaryAndGoesWhenUnmapped) {
  const struct {
    std::size_t size;
    std::size_t span;
  } cases[] = {
      {0, 2 * kMiB},        {1, 2 * kMiB},
      {2 * kMiB, 2 * kMiB}, {2 * kMiB + 1, 4 * kMiB},
      {7654321, 8 * kMiB},  {8 * kMiB + 3, 10 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(large_block_span(c.size), c.span);
    auto* block = static_cast<unsigned char*>(map_large_block(c.size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB), 0u);
    block[0] = 1;
    block[c.span - 1] = 2;
    EXPECT_TRUE(mapped(block, c.span));
    // (The system may merge the mapping with a neighbour of the same kind in its list.)
    const auto mapping = mapping_of(block);
    ASSERT_TRUE(mapping);
    // The system's policy decides its pages: fresh huge pages stall where a virtual machine's
    // host has taken back the guest's free memory.
    EXPECT_FALSE(has_flag(mapping->flags, "hg")) << mapping->flags;
    EXPECT_FALSE(has_flag(mapping->flags, "nh")) << mapping->flags;
    EXPECT_TRUE(unmap_large_block(block));
    EXPECT_FALSE(mapped(block, c.span));
    EXPECT_FALSE(unmap_large_block(block));  // already gone
  }
}

// A pointer from the C library may sit at a 2 MiB boundary too; only the table says whose a
// pointer is.
TEST(LargeBlocks, OnlyItsOwnBlocksAreUnmapped) {
  void* aligned = nullptr;
  ASSERT_EQ(::posix_memalign(&aligned, 2 * kMiB, 64), 0);
  std::memset(aligned, 7, 64);
  EXPECT_FALSE(unmap_large_block(aligned));
  EXPECT_TRUE(mapped(aligned, 64));
  release_bytes(aligned);

  auto* block = static_cast<char*>(map_large_block(4 * kMiB));
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(unmap_large_block(block + 2 * kMiB));  // inside a block, not its start
  EXPECT_FALSE(unmap_large_block(block + 16));
  EXPECT_FALSE(unmap_large_block(nullptr));
  EXPECT_TRUE(mapped(block, 4 * kMiB));
  EXPECT_TRUE(unmap_large_block(block));
}

// Below kLargeBlockBytes the C library serves; from it up, large blocks; each is freed by
// release_bytes, with its size or without.
TEST(LargeBlocks, AllocateBytesTakesALargeBlockFromTwoMebibytesUp) {
  const struct {
    std::size_t size;
    bool large;
  } cases[] = {{0, false}, {1, false}, {2 * kMiB - 1, false}, {2 * kMiB, true}, {5 * kMiB, true}};
  give_back_cached_blocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    for (const bool sized : {false, true}) {
      auto* data = static_cast<char*>(allocate_bytes(c.size));
      ASSERT_NE(data, nullptr);
      std::memset(data, 'x', c.size);
      if (sized) {
        release_bytes(data, c.size);
      } else {
        release_bytes(data);
      }
      // Only a large block goes to the cache.
      EXPECT_EQ(cached_blocks().blocks, c.large ? 1u : 0u);
      give_back_cached_blocks();
      if (c.large) {
        EXPECT_FALSE(mapped(data, c.size));
      }
    }
  }
}

// The table holds kMostLargeBlocks live blocks; past that the C library serves large requests,
// and its slots serve again once blocks are given back.
TEST(LargeBlocks, AFullTableOrAFailedMappingFallsBackAndSlotsAreReused) {
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < kMostLargeBlocks; ++i) {
    blocks.push_back(map_large_block(1));
    ASSERT_NE(blocks.back(), nullptr) << i;
  }
  EXPECT_EQ(map_large_block(1), nullptr);
  void* fallback = allocate_bytes(3 * kMiB);
  ASSERT_NE(fallback, nullptr);
  std::memset(fallback, 1, 3 * kMiB);
  EXPECT_FALSE(unmap_large_block(fallback));
  release_bytes(fallback, 3 * kMiB);
  for (void* block : blocks) EXPECT_TRUE(unmap_large_block(block));

  // Nothing of a mapping stays behind either: the 768 blocks of this loop would leave
  // gigabytes of address space mapped if the ends trimmed off or the blocks were kept.
  const std::size_t before = address_space_kib();
  for (std::size_t i = 0; i < 3 * kMostLargeBlocks; ++i) {
    void* block = map_large_block(kMiB);
    ASSERT_NE(block, nullptr) << i;
    ASSERT_TRUE(unmap_large_block(block));
  }
  EXPECT_LT(address_space_kib(), before + 64 * 1024);

  // Sizes that cannot be rounded, or that no address space holds.
  EXPECT_EQ(large_block_span(SIZE_MAX), 0u);
  EXPECT_EQ(map_large_block(SIZE_MAX), nullptr);
  EXPECT_EQ(map_large_block(SIZE_MAX / 4), nullptr);
}

// A released block serves the next request it is long enough for, as it was left, without a
// fresh mapping (whose pages would be zeros); a longer one serves from its start and the rest
// stays cached; a request none serves empties the cache first.
TEST(LargeBlocks, AReleasedBlockIsReusedFromTheCache) {
  give_back_cached_blocks();
  auto* first = static_cast<unsigned char*>(allocate_bytes(3 * kMiB));
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xA5, 3 * kMiB);
  release_bytes(first, 3 * kMiB);
  EXPECT_EQ(cached_blocks().blocks, 1u);
  EXPECT_EQ(cached_blocks().bytes, 4 * kMiB);

  auto* again = static_cast<unsigned char*>(allocate_bytes(4 * kMiB));
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[0], 0xA5);
  EXPECT_EQ(again[3 * kMiB - 1], 0xA5);
  EXPECT_EQ(cached_blocks().blocks, 0u);
  release_bytes(again);

  auto* front = static_cast<unsigned char*>(allocate_bytes(2 * kMiB));
  EXPECT_EQ(front, first);
  EXPECT_EQ(front[2 * kMiB - 1], 0xA5);
  EXPECT_EQ(cached_blocks().bytes, 2 * kMiB);  // the tail
  auto* tail = static_cast<unsigned char*>(allocate_bytes(2 * kMiB));
  EXPECT_EQ(tail, first + 2 * kMiB);
  EXPECT_EQ(tail[0], 0xA5);
  release_bytes(front);
  release_bytes(tail);
  EXPECT_EQ(cached_blocks().bytes, 4 * kMiB);

  void* longer = allocate_bytes(6 * kMiB);
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(cached_blocks().blocks, 0u);
  // Unless the fresh mapping took their place.
  const auto at = reinterpret_cast<std::uintptr_t>(longer);
  const auto old = reinterpret_cast<std::uintptr_t>(first);
  if (at + 6 * kMiB <= old || old + 4 * kMiB <= at) {
    EXPECT_FALSE(mapped(first, 4 * kMiB));
  }
  release_bytes(longer);
  give_back_cached_blocks();
  EXPECT_EQ(cached_blocks().blocks, 0u);
  EXPECT_FALSE(mapped(longer, 6 * kMiB));
}

// Each request is served by the smallest cached block long enough for it, wherever that block
// stands in the cache, so that a longer one stays for a longer request.
TEST(LargeBlocks, TheSmallestCachedBlockLongEnoughServes) {
  give_back_cached_blocks();
  const std::size_t sizes[] = {8 * kMiB, 4 * kMiB, 16 * kMiB, 2 * kMiB};
  std::vector<char*> blocks;
  for (const std::size_t size : sizes) {
    blocks.push_back(static_cast<char*>(allocate_bytes(size)));
    ASSERT_NE(blocks.back(), nullptr);
  }
  for (char* block : blocks) release_bytes(block);
  ASSERT_EQ(cached_blocks().blocks, 4u);
  const struct {
    std::size_t size;
    char* served;
  } requests[] = {
      {3 * kMiB, blocks[1]},             // the 4 MiB block, not the 8 or 16 MiB one
      {2 * kMiB, blocks[3]},             // the 2 MiB block
      {6 * kMiB, blocks[0]},             // the 8 MiB block, its last 2 MiB cached again
      {2 * kMiB, blocks[0] + 6 * kMiB},  // that tail, not the 16 MiB block
      {9 * kMiB, blocks[2]},
  };
  std::vector<void*> served;
  for (const auto& r : requests) {
    SCOPED_TRACE(r.size);
    served.push_back(allocate_bytes(r.size));
    EXPECT_EQ(served.back(), r.served);
  }
  EXPECT_EQ(cached_blocks().bytes, 6 * kMiB);  // the 16 MiB block's tail
  for (void* block : served) release_bytes(block);
  give_back_cached_blocks();
}

// However many blocks come back, the cache keeps at most kMostCachedBlocks of them and
// kCachedLargeBytes in all, and gives back the rest: what is not cached is not mapped.
TEST(LargeBlocks, TheCacheStaysWithinItsBounds) {
  give_back_cached_blocks();
  const std::size_t sizes[] = {2 * kMiB, 8 * kMiB,  3 * kMiB,  2 * kMiB,  2 * kMiB,
                               2 * kMiB, 12 * kMiB, 16 * kMiB, 40 * kMiB, 4 * kMiB};
  struct Block {
    void* data;
    std::size_t span;
  };
  std::vector<Block> blocks;
  std::size_t total = 0;
  for (const std::size_t size : sizes) {
    total += large_block_span(size);
    blocks.push_back({allocate_bytes(size), large_block_span(size)});
    ASSERT_NE(blocks.back().data, nullptr);
    std::memset(blocks.back().data, 1, size);
  }
  std::size_t released = 0;
  for (const Block& block : blocks) {
    release_bytes(block.data);
    released += block.span;
    const CachedBlocks cached = cached_blocks();
    EXPECT_LE(cached.blocks, kMostCachedBlocks);
    EXPECT_LE(cached.bytes, kCachedLargeBytes);
    EXPECT_GT(cached.blocks, 0u);
    std::size_t still_mapped = 0;
    for (const Block& b : blocks) still_mapped += mapped(b.data, b.span) ? b.span : 0;
    EXPECT_EQ(still_mapped, total - released + cached.bytes) << "the live and the cached";
  }
  give_back_cached_blocks();
  for (const Block& block : blocks) EXPECT_FALSE(mapped(block.data, block.span));
}

// Threads take and give back blocks of both kinds at once, each freeing blocks another thread
// took; no two live blocks share a byte.
TEST(LargeBlocks, ThreadsShareTheBlocks) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 24;
  const std::size_t sizes[] = {2 * kMiB, 3 * kMiB + 5, 100, 4 * kMiB};
  struct Taken {
    unsigned char* data;
    std::size_t size;
    unsigned char tag;
  };
  std::vector<std::vector<Taken>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::size_t size = sizes[(t + r) % 4];
        const auto tag = static_cast<unsigned char>(t * kRounds + r);
        auto* data = static_cast<unsigned char*>(allocate_bytes(size));
        if (data == nullptr) break;
        std::memset(data, tag, size);
        taken[t].push_back({data, size, tag});
        if (r % 3 == 0) {  // give one back at once, so that mappings come and go meanwhile
          release_bytes(data, size);
          taken[t].pop_back();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(taken[t].size(), std::size_t{kRounds - kRounds / 3});
    for (const auto& block : taken[t]) {
      EXPECT_EQ(block.data[0], block.tag);
      EXPECT_EQ(block.data[block.size / 2], block.tag);
      EXPECT_EQ(block.data[block.size - 1], block.tag);
    }
  }
  // Each thread's blocks freed by another.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (const auto& block : taken[(t + 1) % kThreads]) release_bytes(block.data);
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(PrefaultForFill, FaultsInTheWholePagesOfALongRangeAndNothingElse) {
  if (!test::can_prefault()) GTEST_SKIP() << "the system cannot fault in a range on request";
  const std::size_t page = static_cast<std::size_t>(::getpagesize());
  struct Case {
    const char* name;
    std::size_t from;  // from the start of a fresh mapping
    std::size_t size;
    bool faulted;  // the whole pages inside the range
  };
  const Case cases[] = {
      {"from a page boundary", page, kPrefaultBytes, true},
      {"between two partial pages", page + 100, kPrefaultBytes + page, true},
      {"shorter than worth it", page, kPrefaultBytes - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mapped = c.from + c.size + 2 * page;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    char* const block = static_cast<char*>(raw);
    prefault_for_fill(block + c.from, c.size);
    EXPECT_EQ(test::all_in_memory(block + c.from, c.size), c.faulted);
    if (!c.faulted) {
      EXPECT_TRUE(test::none_in_memory(block + c.from, c.size));
    }
    // Nothing before the range, nor the partial pages at its ends, nor anything after it.
    EXPECT_TRUE(test::none_in_memory(block, c.from + page - 1 - (c.from + page - 1) % page));
    const std::size_t end = c.from + c.size;
    const std::size_t last_whole_end = end - end % page;
    EXPECT_TRUE(test::none_in_memory(block + last_whole_end, mapped - last_whole_end));
    ::munmap(raw, mapped);
  }
}

}  // namespace
}  // namespace kesa
