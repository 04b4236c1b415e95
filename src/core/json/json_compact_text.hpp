// Whether an array's accepted text is already, byte for byte, what the compact writer
// (json_writer.hpp) writes for its value, so that a writer may copy the text instead of walking
// it item by item.
//
// The test is conservative: an array passes only when its text holds no white space outside
// strings, no object (so no key that could repeat), no number the writer writes otherwise (a
// fraction, an exponent, "-0", more than kVerbatimDigits digits) and no escape it rewrites
// (\u, \/). Anything else the writer writes as the text has it: the other literals, short
// integers, and strings up to their escapes. The text goes by in 64-byte blocks, a short array
// byte by byte.
//
// The text must be one the reader accepted; on other bytes the answer is unspecified but reads
// stay inside it. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesa::json::text {

// Integers of at most this many digits are written as the text has them (but "-0"): they all
// fit in 64 bits.
inline constexpr std::size_t kVerbatimDigits = 18;

struct CompactSpan {
  static constexpr std::size_t kNot = static_cast<std::size_t>(-1);
  std::size_t end = kNot;  // just past the array's ']' when it is in the writer's form
  std::size_t read = 0;    // bytes read from `at` to decide
};

// `at` is the '[' of an array in accepted text: its end when its text is in the compact
// writer's form and the array closes within `most` bytes of `at`; kNot otherwise, after
// reading up to the first byte that is not in that form (or about `most` bytes).
CompactSpan compact_array(std::string_view text, std::size_t at, std::size_t most) noexcept;

}  // namespace kesa::json::text
