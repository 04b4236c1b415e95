// The one choice of vector width for every kernel (LF search, line blocks, level words, needle
// filter): a `SimdLevel` for the whole process. The processor is asked once; the environment
// variable KESA_SIMD ("sse2", "avx2" or "avx512") lowers the level for tests and benchmarks, and
// `set_simd_level` / `ScopedSimdLevel` set it in-process. A level above what the processor has
// is never used: every ask is clamped down to `cpu_simd_level()`.
//
// Every level gives the same results, so the level may change while kernels run on other
// threads (each call reads it once); tests and benchmarks set it with no scan running anyway.
// The kernels themselves are written once over the lane types of simd_lanes.hpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace kesa {

// Lowest first; the x86-64 baseline (SSE2) is always there. AVX2 comes with POPCNT and BMI1,
// AVX-512 means F and BW (byte and word instructions) besides AVX2.
enum class SimdLevel : std::uint8_t { kSse2, kAvx2, kAvx512 };
inline constexpr std::size_t kSimdLevels = 3;

// "sse2", "avx2", "avx512": the names KESA_SIMD takes.
std::string_view simd_level_name(SimdLevel level);
std::optional<SimdLevel> parse_simd_level(std::string_view name);

// The level a KESA_SIMD value asks for on a processor whose best is `cpu`: the named level
// clamped to `cpu`; `cpu` when the variable is unset or names no level.
SimdLevel simd_level_for(const char* env_value, SimdLevel cpu);

// The best level the processor has, asked once.
SimdLevel cpu_simd_level();
// Every level the processor has, lowest first: what tests and benchmarks visit.
std::span<const SimdLevel> cpu_simd_levels();
// Whether the processor has AVX-512 VBMI2 (byte compress and expand) with the AVX-512 level,
// asked once: kernels of that level may take a variant that uses it.
bool cpu_has_avx512_vbmi2();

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

// Calls a kernel family's function for the level in force: `Sse2`, `Avx2` and `Avx512` are its
// copies per level (a family whose wider copy does not pay passes a narrower one again). Direct
// calls, so the baseline copy may be inlined and short lines pay no more than a branch.
template <auto Sse2, auto Avx2, auto Avx512, class... Args>
decltype(auto) simd_call(Args&&... args) {
  switch (simd_level()) {
    case SimdLevel::kAvx512:
      return Avx512(std::forward<Args>(args)...);
    case SimdLevel::kAvx2:
      return Avx2(std::forward<Args>(args)...);
    case SimdLevel::kSse2:
      break;
  }
  return Sse2(std::forward<Args>(args)...);
}

}  // namespace kesa
