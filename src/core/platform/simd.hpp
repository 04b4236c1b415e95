// The one choice of vector width for every kernel (LF search, line blocks, level words, needle
// filter, HTML escaping, the quick JSON validator): a `SimdLevel` for the whole process. The
// processor is asked here and nowhere else; the environment variable KESA_SIMD ("sse2", "avx2",
// "avx512" or "avx512vbmi2") lowers the level for tests and benchmarks, and `set_simd_level` /
// `ScopedSimdLevel` set it in-process. A level above what the processor has is never used: every
// ask is clamped down to `cpu_simd_level()`.
//
// Every level gives the same results, so the level may change while kernels run on other
// threads (each call reads it once); tests and benchmarks set it with no scan running anyway.
// The kernels themselves are written once over the lane types of simd_lanes.hpp, and compiled
// once per level by simd_targets.inl.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kesa {

// Lowest first; the x86-64 baseline (SSE2) is always there. AVX2 comes with POPCNT and BMI1;
// AVX-512 means F and BW (byte and word instructions) and the carry-less multiply (PCLMULQDQ,
// which every AVX-512 processor has) besides AVX2; AVX-512 VBMI2 adds the byte compress and
// expand, which only the quick validator takes (every other family runs its AVX-512 copy there).
enum class SimdLevel : std::uint8_t { kSse2, kAvx2, kAvx512, kAvx512Vbmi2 };
inline constexpr std::size_t kSimdLevels = 4;

// "sse2", "avx2", "avx512", "avx512vbmi2": the names KESA_SIMD takes.
std::string_view simd_level_name(SimdLevel level);
std::optional<SimdLevel> parse_simd_level(std::string_view name);

// The level a KESA_SIMD value asks for on a processor whose best is `cpu`: the named level
// clamped to `cpu`; `cpu` when the variable is unset or names no level.
SimdLevel simd_level_for(const char* env_value, SimdLevel cpu);

// The best level the processor has, asked once.
SimdLevel cpu_simd_level();
// Every level the processor has, lowest first: what tests and benchmarks visit.
std::span<const SimdLevel> cpu_simd_levels();

namespace simd_detail {
// The level in force, or kUnset before the first ask: constant-initialised, so that a kernel
// run by another static initialiser still finds a valid state.
inline constexpr std::uint8_t kUnset = 0xFF;
extern constinit std::atomic<std::uint8_t> active;
SimdLevel first_level();  // chooses the level at the first ask
}  // namespace simd_detail

// The level kernels run at now. Any thread; inline, as kernels on short lines ask per call.
inline SimdLevel simd_level() {
  const std::uint8_t level = simd_detail::active.load(std::memory_order_relaxed);
  return level != simd_detail::kUnset ? static_cast<SimdLevel>(level) : simd_detail::first_level();
}
// Sets the level for the whole process, clamped to `cpu_simd_level()`; returns the level set.
SimdLevel set_simd_level(SimdLevel level);

// Sets the level for a scope and puts the previous one back at its end.
class ScopedSimdLevel {
 public:
  explicit ScopedSimdLevel(SimdLevel level) : before_(simd_level()), now_(set_simd_level(level)) {}
  ~ScopedSimdLevel() { set_simd_level(before_); }
  ScopedSimdLevel(const ScopedSimdLevel&) = delete;
  ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;

  // The level in force (the one asked for, or the processor's best when it asked for more).
  SimdLevel level() const { return now_; }

 private:
  SimdLevel before_;
  SimdLevel now_;
};

// A family of kernels (simd_targets.inl) by the copy each level runs, lowest level first: each a
// type whose static members are the family's kernels. Named once per family; one whose wider
// copy does not pay names a narrower copy again, and one with no use for VBMI2 runs its AVX-512
// copy at that level.
template <class Sse2, class Avx2, class Avx512, class Avx512Vbmi2 = Avx512>
struct SimdFamily {
  using AtSse2 = Sse2;
  using AtAvx2 = Avx2;
  using AtAvx512 = Avx512;
  using AtAvx512Vbmi2 = Avx512Vbmi2;
};

// Calls `kernel` with the copy of `Family` that the level in force runs (a value of its type,
// whose members `kernel` calls): `simd_call<Lf>([&](auto copy) { return copy.count(p, n); })`.
// Direct calls, so short lines pay no more than a branch.
template <class Family, class Kernel>
[[gnu::always_inline]] inline decltype(auto) simd_call(Kernel&& kernel) {
  switch (simd_level()) {
    case SimdLevel::kAvx512Vbmi2:
      return kernel(typename Family::AtAvx512Vbmi2{});
    case SimdLevel::kAvx512:
      return kernel(typename Family::AtAvx512{});
    case SimdLevel::kAvx2:
      return kernel(typename Family::AtAvx2{});
    case SimdLevel::kSse2:
      break;
  }
  return kernel(typename Family::AtSse2{});
}

}  // namespace kesa
