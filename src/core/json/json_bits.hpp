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
// for the next block. No step per backslash: a run of them escapes the byte after it when it is
// odd, which an addition tells for every run at once (simdjson's way): added to the runs, the
// starts of those that begin on an odd bit clear them and set the byte after each, and the
// pattern of even bits, flipped there, keeps or drops each escaped byte by where its run began.
inline std::uint64_t escaped_bytes(std::uint64_t backslashes, bool& carry) noexcept {
  constexpr std::uint64_t kEven = 0x5555555555555555;
  const std::uint64_t in = carry ? 1 : 0;
  backslashes &= ~in;  // an escaped backslash starts no run
  const std::uint64_t follows = backslashes << 1 | in;
  const std::uint64_t odd_starts = backslashes & ~kEven & ~follows;
  std::uint64_t sum = 0;
  carry = __builtin_add_overflow(odd_starts, backslashes, &sum);
  return (kEven ^ (sum << 1)) & follows;
}

}  // namespace kesa::json::bits
