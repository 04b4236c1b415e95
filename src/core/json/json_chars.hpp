// The byte classes of JSON text, shared by the reader (json_reader.cpp) and the quick reader
// (json_quick.cpp) so that both read strings and white space by one definition; UTF-8 is
// core/text/utf8.hpp's rule for both.
// Pure inline functions over bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/platform/simd_lanes.hpp"

namespace kesa::json::chars {

inline bool is_ws(unsigned char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

inline int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when one of the 8 bytes is '"', '\\', below 0x20 or at/above 0x80.
inline bool has_special(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  std::uint64_t quote = has_zero(w ^ (kOnes * '"'));
  std::uint64_t slash = has_zero(w ^ (kOnes * '\\'));
  std::uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;
  return ((quote | slash | control) != 0) || (w & kHigh) != 0;
}

// The index of the first byte at or after `p` that is '"', '\\', below 0x20 or at/above 0x80
// (or `n`): the bytes a string can hold without a closer look.
inline std::size_t skip_plain(const char* s, std::size_t p, std::size_t n) noexcept {
  using Bytes = simd::sse2::Bytes;
  const Bytes quote = Bytes::splat('"');
  const Bytes slash = Bytes::splat('\\');
  const Bytes space = Bytes::splat(0x20);
  while (p + Bytes::kWidth <= n) {
    const Bytes v = Bytes::load(s + p);
    // A signed compare below 0x20 also catches every byte at or above 0x80.
    const std::uint64_t special = (v.eq(quote) | v.eq(slash) | v.lt(space)).bits();
    if (special != 0) return p + static_cast<std::size_t>(__builtin_ctzll(special));
    p += Bytes::kWidth;
  }
  while (p + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, s + p, 8);
    if (has_special(w)) break;
    p += 8;
  }
  while (p < n) {
    unsigned char c = static_cast<unsigned char>(s[p]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

}  // namespace kesa::json::chars
