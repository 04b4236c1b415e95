// Fast LF searches over memory blocks: counting, skipping to the n-th LF, and the last LF.
// 64 bytes at a time as a bit mask (AVX2 when the CPU has it, SSE2 otherwise), so that the line
// index keeps up with a plain newline count.
#include <immintrin.h>
#include <string.h>

#include <cstdint>
#include <string_view>

#include "core/lines.hpp"

namespace kesa {
namespace {

using CountFn = std::size_t (*)(const char*, std::size_t);
using SkipFn = std::size_t (*)(const char*, std::size_t, std::uint64_t&);

// Scalar count for the fewer than 64 bytes left after the block loop; each comparison adds 0 or 1.
std::size_t count_tail(const char* p, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += p[i] == '\n';
  return count;
}

// Index just past the need-th LF in the tail, or n.
std::size_t skip_tail(const char* p, std::size_t start, std::size_t n, std::uint64_t& need) {
  for (std::size_t i = start; i < n; ++i) {
    // need drops on every LF, so a miss returns n with need lowered by the tail's LFs; need must
    // be at least 1 on entry.
    if (p[i] == '\n' && --need == 0) return i + 1;
  }
  return n;
}

// Position just past the k-th (1-based) set bit of `mask`, which has at least k bits set.
inline std::size_t past_kth_bit(std::uint64_t mask, std::uint64_t k) {
  while (--k > 0) mask &= mask - 1;
  // Clears the lowest set bit k-1 times so the k-th becomes the lowest. For example, mask 0b10110
  // with k=2 leaves 0b10100; ctz gives 2, so the result is 3.
  return static_cast<std::size_t>(__builtin_ctzll(mask)) + 1;
}

// Bit i of the result is set exactly when p[i] is LF; it reads 64 bytes, so the caller needs i +
// 64 <= n.
inline std::uint64_t lf_mask_sse2(const char* p) {
  const __m128i nl = _mm_set1_epi8('\n');
  std::uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Each movemask yields 16 bits, widened through uint32 to land at bits 16k to 16k+15.
    m |= static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl))))
         << (16 * k);
  }
  return m;
}

std::size_t count_sse2(const char* p, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64)
    count += static_cast<std::size_t>(__builtin_popcountll(lf_mask_sse2(p + i)));
  return count + count_tail(p + i, n - i);
}

// Returns the index just past the need-th LF with need set to 0. Otherwise it returns n with need
// lowered by the LFs seen, so a caller can carry need into the next buffer.
std::size_t skip_sse2(const char* p, std::size_t n, std::uint64_t& need) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const std::uint64_t m = lf_mask_sse2(p + i);
    const auto c = static_cast<std::uint64_t>(__builtin_popcountll(m));
    // Fewer LFs in this block than still wanted means the target lies further on; c equal to need
    // means it is this block's last LF.
    if (c < need) {
      need -= c;
      continue;
    }
    const std::size_t at = i + past_kth_bit(m, need);
    need = 0;
    return at;
  }
  return skip_tail(p, i, n, need);
}

__attribute__((target("avx2,popcnt,bmi"))) inline std::uint64_t lf_mask_avx2(const char* p) {
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto ma = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, nl)));
  const auto mb = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, nl)));
  // Bytes 0 to 31 fill the low half and bytes 32 to 63 the high half, the same bit order as
  // lf_mask_sse2.
  return ma | (static_cast<std::uint64_t>(mb) << 32);
}

__attribute__((target("avx2,popcnt,bmi"))) std::size_t count_avx2(const char* p, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64)
    count += static_cast<std::size_t>(_mm_popcnt_u64(lf_mask_avx2(p + i)));
  return count + count_tail(p + i, n - i);
}

__attribute__((target("avx2,popcnt,bmi"))) std::size_t skip_avx2(const char* p, std::size_t n,
                                                                 std::uint64_t& need) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const std::uint64_t m = lf_mask_avx2(p + i);
    const auto c = static_cast<std::uint64_t>(_mm_popcnt_u64(m));
    if (c < need) {
      need -= c;
      continue;
    }
    const std::size_t at = i + past_kth_bit(m, need);
    need = 0;
    return at;
  }
  return skip_tail(p, i, n, need);
}

bool has_avx2() {
  // CPU model data must be initialised before the feature queries. popcnt and bmi are required
  // too, because the AVX2 kernels are compiled for those targets.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("bmi");
}

bool use_avx2() {
  // Probed once, on the first call; initialising a function-local static is thread-safe.
  static const bool avx2 = has_avx2();
  return avx2;
}

}  // namespace

std::size_t count_lf(std::string_view bytes) {
  return use_avx2() ? count_avx2(bytes.data(), bytes.size())
                    : count_sse2(bytes.data(), bytes.size());
}

std::size_t skip_lfs(std::string_view bytes, std::uint64_t& need) {
  // Zero LFs wanted means the answer is the buffer's start; the kernels count need down from at
  // least 1.
  if (need == 0) return 0;
  return use_avx2() ? skip_avx2(bytes.data(), bytes.size(), need)
                    : skip_sse2(bytes.data(), bytes.size(), need);
}

std::size_t find_last_lf(std::string_view bytes) {
  // Scans backward from the end. With no LF, an empty view included, it gives npos; otherwise it
  // gives the offset of the last LF.
  const void* p = ::memrchr(bytes.data(), '\n', bytes.size());
  return p == nullptr ? std::string_view::npos
                      : static_cast<std::size_t>(static_cast<const char*>(p) - bytes.data());
}

}  // namespace kesa
