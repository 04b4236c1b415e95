// Vector kernels that read a line in 64-byte blocks for the level rejects (line_prefilter.cpp):
// per block, bit masks of the bytes the rejects look at. Each kernel is written once over the
// lanes of simd_lanes.hpp (line_blocks_kernels.inl) and runs at the level of simd.hpp; every
// level gives the same masks. Nothing past the line is ever read. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kesa::line_blocks {

// Bit i of a block's masks stands for its byte i.
inline constexpr std::size_t kBlock = 64;
// Blocks per kernel call.
inline constexpr std::size_t kWindow = 32;
// First letters a name search looks for at most.
inline constexpr std::size_t kMaxLetters = 16;

// For finding names: a quote followed by one of the `letters` (ASCII case folded), and a
// backslash followed by 'u'.
struct NameBlock {
  std::uint64_t starts;
  std::uint64_t escapes;
};

// For placing names: quotes, backslashes, '{' or '[', '}' or ']', and 'u'.
struct ShapeBlock {
  std::uint64_t quotes;
  std::uint64_t backslashes;
  std::uint64_t opens;
  std::uint64_t closes;
  std::uint64_t us;
};

// The masks of blocks `first` to `first + count - 1` of the line into `out`; `letters` holds
// lower-case letters, at most kMaxLetters.
void name_blocks(std::string_view line, std::size_t first, std::size_t count,
                 std::string_view letters, NameBlock* out);
void shape_blocks(std::string_view line, std::size_t first, std::size_t count, ShapeBlock* out);

}  // namespace kesa::line_blocks
