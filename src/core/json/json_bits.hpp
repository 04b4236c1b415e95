// Bit tricks over 64-byte blocks of JSON text, shared by the quick validator (json_quick.cpp)
// and the view's line prefilter: bit i of a mask stands for byte i of the block.
// Pure inline functions; any thread.
#pragma once

#include <cstdint>

namespace kesa::json::bits {

// Bit i: whether an odd number of the bits up to and including i are set (the XOR of bits
// 0..i). Over the unescaped quotes of a block, the bytes from an opening quote up to, not
// including, its closing quote.
inline std::uint64_t prefix_xor(std::uint64_t x) noexcept {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes that the block's backslashes escape: each backslash that is not itself escaped
// escapes the byte after it. `carry` tells whether the block's first byte is escaped and is set
// for the next block. With no branch, whatever the number of backslashes: in a run of them,
// every other one escapes, counted from the run's start, so a run starting at an odd bit is
// moved to start at an even one by an addition that carries it past its end.
inline std::uint64_t escaped_bytes(std::uint64_t backslashes, bool& carry) noexcept {
  constexpr std::uint64_t kEven = 0x5555555555555555;  // bits 0, 2, 4...
  const std::uint64_t first_escaped = carry ? 1 : 0;
  backslashes &= ~first_escaped;
  const std::uint64_t follows = (backslashes << 1) | first_escaped;
  const std::uint64_t odd_starts = backslashes & ~kEven & ~follows;
  std::uint64_t moved = 0;
  carry = __builtin_add_overflow(odd_starts, backslashes, &moved);
  return (kEven ^ (moved << 1)) & follows;
}

}  // namespace kesa::json::bits
