// The lane types the vector kernels are written over, one per register width of the levels of
// simd.hpp (the AVX-512 VBMI2 level takes the AVX-512 lanes), as simdjson's simd8: `Bytes` is
// one register of bytes (`kWidth` of them: 16, 32 or 64) with the few operations the kernels
// use, and `Mask` is what a comparison gives, one bit per byte, read out with `bits()` (bit i
// for byte i).
//
// A kernel is written once over `Bytes` in a *_kernels.inl file, which simd_targets.inl makes
// the body of a class template once per level, each in a namespace of its own and inside that
// level's target region (KESA_SIMD_AVX2_BEGIN ... KESA_SIMD_END). The region matters: GCC and
// clang compile a template for the target of the place it is defined, never of the place it is
// used, so each copy of a kernel gets exactly its level's instructions and the baseline copy
// none beyond SSE2.
// A region holds lanes and kernels only: a header first included inside one would have its
// inline functions compiled for that target, and the linker may keep that copy for every caller,
// so the family's .cpp includes what the kernels use before its regions.
//
// Only what the kernels need is here. The byte shuffle behind nibble-table lookups is not in
// SSE2 (it came with SSSE3), so `sse2::Bytes` lacks it: a kernel that looks bytes up in tables
// cannot be instantiated at the baseline. The baseline lanes also serve the code that reads 16
// bytes at a time at every level (string and cell scans), as SSE2 is always there.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

// Target regions. GCC takes `#pragma GCC target`; clang (the fuzz build) an attribute pushed on
// every function of the region.
// clang-format off
#if defined(__clang__)
#define KESA_SIMD_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi,popcnt\"))), apply_to = function)")
#define KESA_SIMD_AVX512_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx2,bmi,popcnt,pclmul\"))), apply_to = function)")
#define KESA_SIMD_AVX512_VBMI2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx512vbmi2,avx512f,avx512bw,avx2,bmi,popcnt,pclmul\"))), apply_to = function)")
#define KESA_SIMD_END _Pragma("clang attribute pop")
#else
#define KESA_SIMD_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi,popcnt\")")
#define KESA_SIMD_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw,avx2,bmi,popcnt,pclmul\")")
#define KESA_SIMD_AVX512_VBMI2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx512vbmi2,avx512f,avx512bw,avx2,bmi,popcnt,pclmul\")")
#define KESA_SIMD_END _Pragma("GCC pop_options")
#endif
// clang-format on

// Lane operations are inlined even in unoptimised builds, as the intrinsics they wrap are.
#define KESA_LANE [[gnu::always_inline]]
// A kernel's entry point is never inlined into `simd_call`: the calls at the other levels would
// pay for its stack frame.
#define KESA_KERNEL [[gnu::noinline]]

// The x86-64 baseline: no region.
namespace kesa::simd::sse2 {

struct Mask {
  __m128i v;
  KESA_LANE static Mask none() { return {_mm_setzero_si128()}; }
  KESA_LANE Mask operator&(Mask o) const { return {_mm_and_si128(v, o.v)}; }
  KESA_LANE Mask operator|(Mask o) const { return {_mm_or_si128(v, o.v)}; }
  // This mask without the bytes of `o`.
  KESA_LANE Mask and_not(Mask o) const { return {_mm_andnot_si128(o.v, v)}; }
  KESA_LANE std::uint64_t bits() const { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
};

struct Bytes {
  using Mask = sse2::Mask;
  static constexpr std::size_t kWidth = 16;
  __m128i v;

  KESA_LANE static Bytes load(const char* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  KESA_LANE static Bytes splat(char c) { return {_mm_set1_epi8(c)}; }
  KESA_LANE static Bytes zero() { return {_mm_setzero_si128()}; }
  KESA_LANE void store(char* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  KESA_LANE Bytes operator|(Bytes o) const { return {_mm_or_si128(v, o.v)}; }
  KESA_LANE Bytes operator&(Bytes o) const { return {_mm_and_si128(v, o.v)}; }
  KESA_LANE Mask eq(Bytes o) const { return {_mm_cmpeq_epi8(v, o.v)}; }
  // Byte by byte as signed numbers: every byte from 0x80 up is below every ASCII byte.
  KESA_LANE Mask lt(Bytes o) const { return {_mm_cmpgt_epi8(o.v, v)}; }
  // The bytes from 0x80 up (their top bits).
  KESA_LANE Mask high() const { return {v}; }

  // The set bits of a mask. The baseline has no POPCNT instruction (GCC would call libgcc per
  // mask), so they are summed in parallel.
  KESA_LANE static int count_bits(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555;
    x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((x * 0x0101010101010101) >> 56);
  }
};

}  // namespace kesa::simd::sse2

KESA_SIMD_AVX2_BEGIN
namespace kesa::simd::avx2 {

struct Mask {
  __m256i v;
  KESA_LANE static Mask none() { return {_mm256_setzero_si256()}; }
  KESA_LANE Mask operator&(Mask o) const { return {_mm256_and_si256(v, o.v)}; }
  KESA_LANE Mask operator|(Mask o) const { return {_mm256_or_si256(v, o.v)}; }
  KESA_LANE Mask and_not(Mask o) const { return {_mm256_andnot_si256(o.v, v)}; }
  KESA_LANE std::uint64_t bits() const {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }
};

struct Bytes {
  using Mask = avx2::Mask;
  static constexpr std::size_t kWidth = 32;
  __m256i v;

  KESA_LANE static Bytes load(const char* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
  }
  KESA_LANE static Bytes splat(char c) { return {_mm256_set1_epi8(c)}; }
  KESA_LANE static Bytes zero() { return {_mm256_setzero_si256()}; }
  // The 16 bytes of `table` in every 16-byte lane, for `lookup`.
  KESA_LANE static Bytes repeat16(const std::array<std::uint8_t, 16>& table) {
    return {_mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())))};
  }
  KESA_LANE Bytes operator|(Bytes o) const { return {_mm256_or_si256(v, o.v)}; }
  KESA_LANE Bytes operator&(Bytes o) const { return {_mm256_and_si256(v, o.v)}; }
  KESA_LANE Mask eq(Bytes o) const { return {_mm256_cmpeq_epi8(v, o.v)}; }
  KESA_LANE Mask lt(Bytes o) const { return {_mm256_cmpgt_epi8(o.v, v)}; }
  KESA_LANE Mask high() const { return {v}; }
  KESA_LANE static int count_bits(std::uint64_t x) { return __builtin_popcountll(x); }
  KESA_LANE Bytes low_nibbles() const { return {_mm256_and_si256(v, _mm256_set1_epi8(0x0F))}; }
  KESA_LANE Bytes high_nibbles() const {
    return {_mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F))};
  }
  // Each byte of this (all below 16) replaced by that byte of `table` (made by `repeat16`).
  KESA_LANE Bytes lookup(Bytes table) const { return {_mm256_shuffle_epi8(table.v, v)}; }
};

}  // namespace kesa::simd::avx2
KESA_SIMD_END

KESA_SIMD_AVX512_BEGIN
namespace kesa::simd::avx512 {

// The comparisons of AVX-512 give a bit per byte directly.
struct Mask {
  std::uint64_t v;
  KESA_LANE static Mask none() { return {0}; }
  KESA_LANE Mask operator&(Mask o) const { return {v & o.v}; }
  KESA_LANE Mask operator|(Mask o) const { return {v | o.v}; }
  KESA_LANE Mask and_not(Mask o) const { return {v & ~o.v}; }
  KESA_LANE std::uint64_t bits() const { return v; }
};

struct Bytes {
  using Mask = avx512::Mask;
  static constexpr std::size_t kWidth = 64;
  __m512i v;

  KESA_LANE static Bytes load(const char* p) { return {_mm512_loadu_si512(p)}; }
  KESA_LANE static Bytes splat(char c) { return {_mm512_set1_epi8(c)}; }
  KESA_LANE static Bytes zero() { return {_mm512_setzero_si512()}; }
  KESA_LANE static Bytes repeat16(const std::array<std::uint8_t, 16>& table) {
    // Loaded from four copies: the broadcast intrinsic starts from an undefined register, which
    // GCC 12 warns about.
    std::array<std::uint8_t, 64> lanes;
    for (std::size_t lane = 0; lane < 4; ++lane) {
      for (std::size_t i = 0; i < 16; ++i) lanes[16 * lane + i] = table[i];
    }
    return {_mm512_loadu_si512(lanes.data())};
  }
  KESA_LANE Bytes operator|(Bytes o) const { return {_mm512_or_si512(v, o.v)}; }
  KESA_LANE Bytes operator&(Bytes o) const { return {_mm512_and_si512(v, o.v)}; }
  KESA_LANE Mask eq(Bytes o) const { return {_mm512_cmpeq_epi8_mask(v, o.v)}; }
  KESA_LANE Mask lt(Bytes o) const { return {_mm512_cmplt_epi8_mask(v, o.v)}; }
  KESA_LANE Mask high() const { return {_mm512_movepi8_mask(v)}; }
  KESA_LANE static int count_bits(std::uint64_t x) { return __builtin_popcountll(x); }
  KESA_LANE Bytes low_nibbles() const { return {_mm512_and_si512(v, _mm512_set1_epi8(0x0F))}; }
  KESA_LANE Bytes high_nibbles() const {
    return {_mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F))};
  }
  KESA_LANE Bytes lookup(Bytes table) const { return {_mm512_shuffle_epi8(table.v, v)}; }
};

}  // namespace kesa::simd::avx512
KESA_SIMD_END
