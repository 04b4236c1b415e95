// Blocks of 64 bytes of text read as bit masks (bit i for byte i) for the runs that the display
// text (display.hpp) shows as they are: printable ASCII and well-formed UTF-8 without an escape,
// so that writers which sanitise take such runs a block at a time, non-ASCII text as ASCII.
// SSE2 as it is: the x86-64 baseline (CMakeLists.txt), as display.cpp uses it.
//
// Internal to the text stage. Pure; any thread. Each function reads the 64 bytes at `p`, which
// must all be there.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/display.hpp"
#include "core/text/utf8.hpp"

namespace kesa::text_blocks {

// The bytes of the 64 at `p` that are controls, DEL or from 0x80 up (`other`), and of those the
// bytes from 0x80 up (`high`). One added to a byte and compared signed below 0x21 holds for the
// controls (0x01 to 0x20), DEL (0x80) and every byte from 0x80 (0x81 up to 0xFF, and 0xFF wraps
// to 0), and for no other.
inline void block_bits(const char* p, std::uint64_t& other, std::uint64_t& high) {
  other = 0;
  high = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i special = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x21));
    other |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(special))} << (16 * k);
    high |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(v))} << (16 * k);
  }
}

// The UTF-8 of the 64 bytes at `p`, bit i for byte i: continuation bytes, the lead bytes of
// sequences of two bytes or more, of three or more and of four, and the lead bytes that need a
// closer look: those whose second byte has a narrower range (E0 ED F0 F4), those of the
// characters the display text may escape (C2 D8 E2 EF), and those that start no sequence at all
// (C0 C1 F5..FF). Any other lead byte starts a character shown as it is once its continuation
// bytes are all there.
struct Utf8Bits {
  std::uint64_t continuation = 0;
  std::uint64_t lead = 0;
  std::uint64_t lead3 = 0;
  std::uint64_t lead4 = 0;
  std::uint64_t odd = 0;
};

inline Utf8Bits utf8_bits(const char* p) {
  const auto splat = [](unsigned byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
  const auto bits = [](__m128i m, int k) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(m))} << (16 * k);
  };
  Utf8Bits out;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Signed compares: 0x80..0xBF are the lowest bytes, then 0xC0..0xFF, then ASCII.
    const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    const __m128i continuation = _mm_cmplt_epi8(v, splat(0xC0));
    const __m128i lead3 = _mm_and_si128(high, _mm_cmpgt_epi8(v, splat(0xDF)));
    const __m128i lead4 = _mm_and_si128(high, _mm_cmpgt_epi8(v, splat(0xEF)));
    const auto eq = [&](unsigned byte) { return _mm_cmpeq_epi8(v, splat(byte)); };
    const __m128i odd = _mm_or_si128(
        _mm_or_si128(
            _mm_or_si128(_mm_or_si128(eq(0xC0), eq(0xC1)), _mm_or_si128(eq(0xC2), eq(0xD8))),
            _mm_or_si128(_mm_or_si128(eq(0xE0), eq(0xE2)), _mm_or_si128(eq(0xED), eq(0xEF)))),
        _mm_or_si128(eq(0xF0), _mm_and_si128(high, _mm_cmpgt_epi8(v, splat(0xF3)))));
    out.continuation |= bits(continuation, k);
    out.lead |= bits(_mm_andnot_si128(continuation, high), k);
    out.lead3 |= bits(lead3, k);
    out.lead4 |= bits(lead4, k);
    out.odd |= bits(odd, k);
  }
  return out;
}

// Whether the sequence at `p`, whose lead byte is one of those `Utf8Bits::odd` names and whose
// continuation bytes are where its lead byte wants them (up to two of them are read), is a
// well-formed character that the display text shows as it is. Only the characters whose first
// two bytes could start one with an escape are decoded for the display text's own test.
inline bool odd_shown_as_is(const char* p) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  const auto b1 = static_cast<unsigned char>(p[1]);
  bool maybe_escaped = false;
  switch (b0) {
    case 0xE0:
      return b1 >= 0xA0;
    case 0xED:
      return b1 <= 0x9F;
    case 0xF0:
      return b1 >= 0x90;
    case 0xF4:
      return b1 <= 0x8F;
    case 0xC2:
      maybe_escaped = b1 <= 0x9F;
      break;
    case 0xD8:
      maybe_escaped = b1 == 0x9C;
      break;
    case 0xE2:
      maybe_escaped = b1 == 0x80 || b1 == 0x81;
      break;
    case 0xEF:
      maybe_escaped = b1 == 0xBB || b1 == 0xBF;
      break;
    default:
      return false;  // C0 C1 F5..FF
  }
  if (!maybe_escaped) return true;
  char32_t cp = 0;
  decode_utf8(std::string_view(p, b0 < 0xE0 ? 2 : 3), cp);
  return !has_char_escape(cp);
}

// The bits of `x` below bit `n` (n <= 64).
inline std::uint64_t below(std::uint64_t x, std::size_t n) {
  return n == 64 ? x : x & ((std::uint64_t{1} << n) - 1);
}

// How much of the 64 bytes at `p` are runs that the display text shows as they are: printable
// ASCII and the well-formed characters from 0x80 up without an escape, `other` being the bits
// of the block's controls, DEL and bytes from 0x80 up and `high` those of the last. `stop` says
// whether what follows is a byte the runs do not take (a control, DEL, ill-formed UTF-8, a
// character with an escape), at a character's first byte; otherwise a sequence that the block's end
// cuts, or nothing, follows, and the next block starts there. Blocks start at a character's first
// byte.
struct Take {
  std::size_t bytes;
  bool stop;
};

inline Take block_take(const char* p, std::uint64_t other, std::uint64_t high) {
  if (other == 0) return {64, false};
  if (high == 0) return {static_cast<std::size_t>(__builtin_ctzll(other)), true};
  const std::uint64_t control = other & ~high;
  const Utf8Bits utf8 = utf8_bits(p);
  // The first sequence that does not end inside the block, if any, is left to the next block;
  // its lead byte is still compared, which no sequence before it may claim.
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const std::uint64_t cut =
      (utf8.lead & (kAll << 63)) | (utf8.lead3 & (kAll << 62)) | (utf8.lead4 & (kAll << 61));
  std::size_t limit = 64;
  std::uint64_t checked = kAll;
  if (cut != 0) {
    limit = static_cast<std::size_t>(__builtin_ctzll(cut));
    checked = below(kAll, limit + 1);
  }
  const std::uint64_t wanted = (utf8.lead << 1) | (utf8.lead3 << 2) | (utf8.lead4 << 3);
  const std::uint64_t structure = (wanted ^ utf8.continuation) & checked;
  std::uint64_t problem = below(control, limit) | structure;
  // The odd lead bytes before the first problem found so far.
  const std::uint64_t before = below(~problem & (problem - 1), limit);
  for (std::uint64_t odd = utf8.odd & before; odd != 0; odd &= odd - 1) {
    const auto at = static_cast<std::size_t>(__builtin_ctzll(odd));
    if (!odd_shown_as_is(p + at)) {
      problem |= std::uint64_t{1} << at;
      break;
    }
  }
  if (problem == 0) return {limit, false};
  // A control or a character with an escape stops the runs at itself, and so does a
  // continuation byte that follows ASCII or nothing. Otherwise the first byte found wrong is
  // one that the lead byte before it claims, or a continuation byte too many after it: the
  // runs stop at that lead byte, whose sequence the caller reads as it reads every other.
  const auto first = static_cast<std::size_t>(__builtin_ctzll(problem));
  if (((structure >> first) & 1) == 0) return {first, true};
  const std::uint64_t starts = below(~utf8.continuation, first);
  if (starts == 0) return {first, true};
  const std::size_t start = 63 - static_cast<std::size_t>(__builtin_clzll(starts));
  return {((utf8.lead >> start) & 1) != 0 ? start : first, true};
}

}  // namespace kesa::text_blocks
