// Byte equality for short texts such as object keys, where memcmp's call and set-up cost more
// than the comparison. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kesa {

namespace same_bytes_detail {

// Whether the first and the last `sizeof(Word)` of `n` bytes at `a` and `b` are equal, which
// covers all of them for sizeof(Word) <= n <= 2 * sizeof(Word).
template <class Word>
bool same_ends(const char* a, const char* b, std::size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace same_bytes_detail

// Whether `n` bytes at `a` and `b` are equal; up to 16 bytes are compared as two words that
// overlap rather than through memcmp.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return same_bytes_detail::same_ends<std::uint64_t>(a, b, n);
  if (n >= 4) return same_bytes_detail::same_ends<std::uint32_t>(a, b, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace kesa
