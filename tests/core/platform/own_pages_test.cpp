#include "core/platform/own_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace kesa {
namespace {

// Whether every page of [data, data + size) is mapped: mincore fails with ENOMEM where one is
// not.
bool mapped(const void* data, std::size_t size) {
  std::vector<unsigned char> pages((size + ::getpagesize() - 1) / ::getpagesize());
  return ::mincore(const_cast<void*>(data), size, pages.data()) == 0;
}

// Zero until written, writable to the last byte asked for, moved with their owner, and unmapped
// once the last owner is destroyed or given others.
TEST(OwnPages, AreTheOwnersUntilItEnds) {
  EXPECT_FALSE(OwnPages());
  EXPECT_FALSE(OwnPages(0));
  const std::size_t size = (std::size_t{1} << 20) + 64;
  char* data = nullptr;
  {
    OwnPages pages(size);
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages.size(), size);
    data = pages.data();
    EXPECT_TRUE(std::all_of(data, data + size, [](char c) { return c == 0; }));
    std::memset(data, 'x', size);
    OwnPages moved(std::move(pages));
    EXPECT_FALSE(pages);  // a moved-from owner is empty
    EXPECT_EQ(moved.data(), data);
    OwnPages assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size(), size);
    EXPECT_TRUE(mapped(data, size));
  }
  EXPECT_FALSE(mapped(data, size));

  OwnPages first(4096);
  char* const replaced = first.data();
  first = OwnPages(8192);
  EXPECT_FALSE(mapped(replaced, 4096));
  EXPECT_TRUE(mapped(first.data(), 8192));
}

// A block handed back is kept, faulted in, for the next taker of its size: up to
// kMostKeptPages while other blocks are out, a single one once none is, none after the giving
// back; the blocks not kept are unmapped.
TEST(OwnPages, BlocksHandedBackAreKeptForTheNextThread) {
  constexpr std::size_t kSize = 64 * 1024 + 64;
  give_back_kept_pages();
  OwnPages first = take_pages(kSize);
  OwnPages second = take_pages(kSize);
  ASSERT_TRUE(first && second);
  std::memset(first.data(), 'f', kSize);
  char* const first_data = first.data();
  char* const second_data = second.data();
  keep_pages(std::move(first));
  EXPECT_EQ(kept_pages(), 1u);
  OwnPages again = take_pages(kSize);
  EXPECT_EQ(again.data(), first_data);
  EXPECT_EQ(again.data()[kSize - 1], 'f') << "the kept block, as its last user left it";
  keep_pages(std::move(again));
  keep_pages(std::move(second));  // none out any more: one block is kept
  EXPECT_EQ(kept_pages(), 1u);
  EXPECT_FALSE(mapped(first_data, kSize));
  EXPECT_TRUE(mapped(second_data, kSize));
  give_back_kept_pages();
  EXPECT_EQ(kept_pages(), 0u);
  EXPECT_FALSE(mapped(second_data, kSize));

  std::vector<OwnPages> out;
  for (std::size_t i = 0; i < kMostKeptPages + 3; ++i) out.push_back(take_pages(kSize));
  std::vector<char*> handed_back;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    handed_back.push_back(out[i].data());
    keep_pages(std::move(out[i]));
  }
  EXPECT_EQ(kept_pages(), kMostKeptPages) << "while one is still out";
  const auto still_mapped = std::count_if(handed_back.begin(), handed_back.end(),
                                          [&](char* data) { return mapped(data, kSize); });
  EXPECT_EQ(static_cast<std::size_t>(still_mapped), kMostKeptPages);
  keep_pages(std::move(out.back()));
  EXPECT_EQ(kept_pages(), 1u);
  give_back_kept_pages();
}

}  // namespace
}  // namespace kesa
