// Fast LF searches over memory blocks: counting, skipping to the n-th LF, and the last LF.
// 64 bytes at a time as a bit mask (lf_kernels.inl, at the level of simd.hpp), so that the line
// index keeps up with a plain newline count.
#include "core/source/lf_search.hpp"

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/platform/simd.hpp"
#include "core/platform/simd_lanes.hpp"

namespace kesa {
namespace {

std::size_t count_tail(const char* p, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += p[i] == '\n';
  return count;
}

// Index just past the need-th LF in the tail, or n.
std::size_t skip_tail(const char* p, std::size_t start, std::size_t n, std::uint64_t& need) {
  for (std::size_t i = start; i < n; ++i) {
    if (p[i] == '\n' && --need == 0) return i + 1;
  }
  return n;
}

// Position just past the k-th (1-based) set bit of `mask`, which has at least k bits set.
inline std::size_t past_kth_bit(std::uint64_t mask, std::uint64_t k) {
  while (--k > 0) mask &= mask - 1;
  return static_cast<std::size_t>(__builtin_ctzll(mask)) + 1;
}

#define KESA_SIMD_KERNELS "core/source/lf_kernels.inl"
#include "core/platform/simd_targets.inl"

using LfKernels = SimdFamily<sse2::Kernels, avx2::Kernels, avx512::Kernels>;

}  // namespace

std::size_t count_lf(std::string_view bytes) {
  return simd_call<LfKernels>([&](auto copy) { return copy.count(bytes.data(), bytes.size()); });
}

std::size_t skip_lfs(std::string_view bytes, std::uint64_t& need) {
  if (need == 0) return 0;
  return simd_call<LfKernels>(
      [&](auto copy) { return copy.skip(bytes.data(), bytes.size(), need); });
}

std::size_t find_last_lf(std::string_view bytes) {
  const void* p = ::memrchr(bytes.data(), '\n', bytes.size());
  return p == nullptr ? std::string_view::npos
                      : static_cast<std::size_t>(static_cast<const char*>(p) - bytes.data());
}

}  // namespace kesa
