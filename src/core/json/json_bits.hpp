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
// for the next block.
inline std::uint64_t escaped_bytes(std::uint64_t backslashes, bool& carry) noexcept {
  std::uint64_t escaped = carry ? 1 : 0;
  std::uint64_t rest = backslashes & ~escaped;
  carry = false;
  while (rest != 0) {
    const int i = __builtin_ctzll(rest);
    if (i == 63) {
      carry = true;
      break;
    }
    escaped |= std::uint64_t{2} << i;
    rest &= ~((std::uint64_t{4} << i) - 1);  // the escaped byte cannot escape (0 at i = 62)
  }
  return escaped;
}

}  // namespace kesa::json::bits
