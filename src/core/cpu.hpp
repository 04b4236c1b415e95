// What the processor offers to the vector kernels, asked once per process. Any thread.
#pragma once

namespace kesa {

inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// AVX-512 with byte and word instructions (F and BW).
inline bool cpu_has_avx512bw() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
}

}  // namespace kesa
