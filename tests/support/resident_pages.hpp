// Which pages of a range are in memory (mincore), for tests of memory faulted in ahead of the
// reads that fill it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kesa::test {

// Whether this system faults in a range on request (MADV_POPULATE_WRITE): tried on a page of
// its own.
inline bool can_prefault() {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::size_t>(::getpagesize());
  void* probe = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool done = ::madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  ::munmap(probe, page);
  return done;
#else
  return false;
#endif
}

// For each page that lies wholly inside [data, data + size), whether it is in memory; none when
// the range is not mapped.
inline std::optional<std::vector<bool>> whole_pages_in_memory(const void* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::getpagesize());
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end <= begin) return std::vector<bool>();
  std::vector<unsigned char> flags((end - begin) / page);
  if (::mincore(reinterpret_cast<void*>(begin), end - begin, flags.data()) != 0) {
    return std::nullopt;
  }
  std::vector<bool> in_memory;
  for (const unsigned char flag : flags) in_memory.push_back((flag & 1) != 0);
  return in_memory;
}

// Whether every page wholly inside the mapped range is in memory (none: true).
inline bool all_in_memory(const void* data, std::size_t size) {
  const auto pages = whole_pages_in_memory(data, size);
  return pages && std::find(pages->begin(), pages->end(), false) == pages->end();
}

// Whether no page wholly inside the mapped range is in memory.
inline bool none_in_memory(const void* data, std::size_t size) {
  const auto pages = whole_pages_in_memory(data, size);
  return pages && std::find(pages->begin(), pages->end(), true) == pages->end();
}

// The reads of `from` bytes up that a reader made, shown each buffer before the read fills it,
// and whether every one found all the whole pages of its buffer in memory already.
struct LongReads {
  explicit LongReads(std::size_t from) : from(from) {}
  void check(std::span<const char> into) {
    if (into.size() < from) return;
    ++count;
    faulted_in = faulted_in && all_in_memory(into.data(), into.size());
  }
  std::size_t from;
  std::size_t count = 0;
  bool faulted_in = true;
};

}  // namespace kesa::test
