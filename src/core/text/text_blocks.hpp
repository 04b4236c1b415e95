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
// sequences of two bytes or more, of three or more and of four, and the lead bytes the runs
// refuse for what follows them: those that start no sequence at all (C0 C1 F5..FF), those
// whose second byte is out of the narrower range their sequence allows (after E0 ED F0 F4), and
// those of the characters the display text escapes (C2 80..9F, D8 9C, E2 80 and E2 81 before
// the invisible controls, EF BB BF, EF BF B9..BB). The last two are read from the one or two
// bytes after the lead, so `refused` holds only for a lead whose sequence ends inside the block;
// a lead whose continuation bytes are missing may be refused or not, which the continuation
// bytes' own test settles. Any other lead byte starts a character shown as it is once its
// continuation bytes are all there.
struct Utf8Bits {
  std::uint64_t continuation = 0;
  std::uint64_t lead = 0;
  std::uint64_t lead3 = 0;
  std::uint64_t lead4 = 0;
  std::uint64_t refused = 0;
};

namespace detail {

inline __m128i splat(unsigned byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
inline __m128i eq(__m128i v, unsigned byte) { return _mm_cmpeq_epi8(v, splat(byte)); }
// Signed compares: 0x80..0xBF are the lowest bytes, then 0xC0..0xFF, then ASCII. Among the
// bytes from 0x80 up they order as their unsigned values do.
inline __m128i lt(__m128i v, unsigned byte) { return _mm_cmplt_epi8(v, splat(byte)); }
inline __m128i gt(__m128i v, unsigned byte) { return _mm_cmpgt_epi8(v, splat(byte)); }
// The bytes from `lo` to `hi`, both from 0x80 up.
inline __m128i within(__m128i v, unsigned lo, unsigned hi) {
  return _mm_and_si128(gt(v, lo - 1), lt(v, hi + 1));
}
inline __m128i any3(__m128i a, __m128i b, __m128i c) { return _mm_or_si128(_mm_or_si128(a, b), c); }

// The leads of `v` of the characters the display text escapes (C2 80..9F, D8 9C, and E2 80,
// E2 81, EF BB and EF BF before the third bytes of the invisible controls), `b1` being the bytes
// after them and `next` the vector after `v` (zeros past the block).
inline __m128i escaped_leads(__m128i v, __m128i b1, __m128i next) {
  __m128i escaped = _mm_or_si128(_mm_and_si128(eq(v, 0xC2), lt(b1, 0xA0)),
                                 _mm_and_si128(eq(v, 0xD8), eq(b1, 0x9C)));
  // The three-byte characters with an escape, by their third byte, where their first two
  // bytes stand at all: rare outside punctuation (E2 80 is that of the quotation marks).
  const __m128i e2 = eq(v, 0xE2);
  const __m128i ef = eq(v, 0xEF);
  const __m128i e2_80 = _mm_and_si128(e2, eq(b1, 0x80));
  const __m128i e2_81 = _mm_and_si128(e2, eq(b1, 0x81));
  const __m128i ef_bb = _mm_and_si128(ef, eq(b1, 0xBB));
  const __m128i ef_bf = _mm_and_si128(ef, eq(b1, 0xBF));
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(e2_80, e2_81), _mm_or_si128(ef_bb, ef_bf))) ==
      0) {
    return escaped;
  }
  const __m128i b2 = _mm_or_si128(_mm_srli_si128(v, 2), _mm_slli_si128(next, 14));
  // U+200B U+200C U+200E U+200F U+202A..U+202E; U+2060..U+2064 U+2066..U+2069; U+FEFF;
  // U+FFF9..U+FFFB.
  const __m128i after_80 =
      any3(within(b2, 0x8B, 0x8C), within(b2, 0x8E, 0x8F), within(b2, 0xAA, 0xAE));
  const __m128i after_81 = _mm_or_si128(within(b2, 0xA0, 0xA4), within(b2, 0xA6, 0xA9));
  escaped = any3(escaped, _mm_and_si128(e2_80, after_80), _mm_and_si128(e2_81, after_81));
  return any3(escaped, _mm_and_si128(ef_bb, eq(b2, 0xBF)),
              _mm_and_si128(ef_bf, within(b2, 0xB9, 0xBB)));
}

inline __m128i second_bytes(__m128i v, __m128i next) {
  return _mm_or_si128(_mm_srli_si128(v, 1), _mm_slli_si128(next, 15));
}

// The leads of `v` refused for what follows them, `next` being the vector after it (zeros
// past the block).
inline __m128i refused_leads(__m128i v, __m128i next) {
  const __m128i b1 = second_bytes(v, next);
  const __m128i below_a0 = lt(b1, 0xA0);  // a second byte 80..9F
  const __m128i below_90 = lt(b1, 0x90);  // 80..8F
  const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
  const __m128i no_lead =
      _mm_or_si128(_mm_and_si128(gt(v, 0xBF), lt(v, 0xC2)), _mm_and_si128(high, gt(v, 0xF4)));
  const __m128i out_of_range =
      any3(_mm_and_si128(eq(v, 0xE0), below_a0), _mm_andnot_si128(below_a0, eq(v, 0xED)),
           _mm_and_si128(eq(v, 0xF0), below_90));
  return any3(no_lead, _mm_or_si128(out_of_range, _mm_andnot_si128(below_90, eq(v, 0xF4))),
              escaped_leads(v, b1, next));
}

}  // namespace detail

inline Utf8Bits utf8_bits(const char* p) {
  using detail::gt;
  using detail::lt;
  const auto bits = [](__m128i m, int k) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(m))} << (16 * k);
  };
  __m128i v[5];
  for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  v[4] = _mm_setzero_si128();
  Utf8Bits out;
  for (int k = 0; k < 4; ++k) {
    const __m128i high = _mm_cmplt_epi8(v[k], _mm_setzero_si128());
    const __m128i continuation = lt(v[k], 0xC0);
    out.continuation |= bits(continuation, k);
    out.lead |= bits(_mm_andnot_si128(continuation, high), k);
    out.lead3 |= bits(_mm_and_si128(high, gt(v[k], 0xDF)), k);
    out.lead4 |= bits(_mm_and_si128(high, gt(v[k], 0xEF)), k);
    out.refused |= bits(detail::refused_leads(v[k], v[k + 1]), k);
  }
  return out;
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
  // A lead refused for what follows it stops the runs at itself: `refused` holds for the
  // leads before `limit` alone, whose sequences end in the block.
  const std::uint64_t problem = below(control | utf8.refused, limit) | structure;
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

// block_take for text known to be well-formed UTF-8 (a line the JSON reader accepted), with a
// byte after the block's 64: only controls, DEL and the characters the display text escapes
// stop the runs, each at its first byte; otherwise the block is taken up to the character its
// end cuts, if any, which the next block then judges whole.
inline Take well_formed_take(const char* p, std::uint64_t other, std::uint64_t high) {
  if (other == 0) return {64, false};
  std::uint64_t problem = other & ~high;
  if (high != 0) {
    __m128i v[5];
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    }
    v[4] = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const __m128i escaped =
          detail::escaped_leads(v[k], detail::second_bytes(v[k], v[k + 1]), v[k + 1]);
      problem |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(escaped))} << (16 * k);
    }
  }
  if (problem != 0) return {static_cast<std::size_t>(__builtin_ctzll(problem)), true};
  // The next block starts at a character's first byte, as every other block does.
  std::size_t end = 64;
  while ((static_cast<unsigned char>(p[end]) & 0xC0) == 0x80) --end;
  return {end, false};
}

}  // namespace kesa::text_blocks
