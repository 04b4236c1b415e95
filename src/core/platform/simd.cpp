/*
 * The processor is asked once for its best vector level, and the level in force is kept in one
 * atomic byte. The first reader fills that byte from KESA_SIMD, clamped to the processor's level;
 * set_simd_level overwrites it at any time. Names and levels map to each other by position in two
 * tables that follow the enum's order.
 */
#include "core/platform/simd.hpp"

#include <array>
#include <cstdlib>

namespace kesa {
namespace {

// Both tables are indexed by the enum's value, so their order must match SimdLevel's.
constexpr std::array<std::string_view, kSimdLevels> kNames = {"sse2", "avx2", "avx512",
                                                              "avx512vbmi2"};
constexpr std::array<SimdLevel, kSimdLevels> kAll = {SimdLevel::kSse2, SimdLevel::kAvx2,
                                                     SimdLevel::kAvx512, SimdLevel::kAvx512Vbmi2};

SimdLevel ask_processor() {
  // Also valid before the constructors of the program have run (tests list levels at start-up).
  __builtin_cpu_init();
  // Missing any one of the three features drops the level to SSE2.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                    __builtin_cpu_supports("bmi");
  if (!avx2) return SimdLevel::kSse2;
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("pclmul");
  if (!avx512) return SimdLevel::kAvx2;
  // VBMI2 counts only on top of the full AVX-512 set.
  return __builtin_cpu_supports("avx512vbmi2") ? SimdLevel::kAvx512Vbmi2 : SimdLevel::kAvx512;
}

}  // namespace

namespace simd_detail {

constinit std::atomic<std::uint8_t> active{kUnset};

SimdLevel first_level() {
  const auto chosen =
      static_cast<std::uint8_t>(simd_level_for(std::getenv("KESA_SIMD"), cpu_simd_level()));
  std::uint8_t expected = kUnset;
  // A level set in the meantime stays.
  active.compare_exchange_strong(expected, chosen, std::memory_order_relaxed);
  return static_cast<SimdLevel>(active.load(std::memory_order_relaxed));
}

}  // namespace simd_detail

std::string_view simd_level_name(SimdLevel level) {
  return kNames[static_cast<std::size_t>(level)];
}

std::optional<SimdLevel> parse_simd_level(std::string_view name) {
  for (SimdLevel level : kAll) {
    if (simd_level_name(level) == name) return level;
  }
  return std::nullopt;
}

SimdLevel simd_level_for(const char* env_value, SimdLevel cpu) {
  if (env_value == nullptr) return cpu;
  const std::optional<SimdLevel> asked = parse_simd_level(env_value);
  // Only lowers the level: avx512 asked on an AVX2 processor gives AVX2, and an unknown name gives
  // the processor's level.
  return asked && *asked < cpu ? *asked : cpu;
}

SimdLevel cpu_simd_level() {
  // A function-local static, so the processor is asked once even when several threads call this at
  // the same time.
  static const SimdLevel level = ask_processor();
  return level;
}

std::span<const SimdLevel> cpu_simd_levels() {
  // The levels are consecutive from 0, so kAvx2 (1) gives the first two entries: SSE2 and AVX2.
  return std::span<const SimdLevel>(kAll).first(static_cast<std::size_t>(cpu_simd_level()) + 1);
}

SimdLevel set_simd_level(SimdLevel level) {
  // KESA_SIMD plays no part here; only the processor's level bounds the one asked for.
  const SimdLevel set = level < cpu_simd_level() ? level : cpu_simd_level();
  simd_detail::active.store(static_cast<std::uint8_t>(set), std::memory_order_relaxed);
  return set;
}

}  // namespace kesa
