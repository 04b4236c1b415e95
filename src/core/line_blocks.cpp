/*
 * Builds per-block bitmasks over one line, 64 bytes per block, with bit i standing for byte i of
 * the block. Name masks mark a quote whose next byte, case-folded, is one of the given letters,
 * and a backslash followed by u. Shape masks mark quotes, backslashes, braces or brackets, and u
 * bytes. For each requested block, block_at picks a read window that stays inside the line or
 * copies a short remainder into a zeroed stack buffer, and shifted realigns the masks of a
 * pulled-back window. SSE2 and AVX2 kernels compute the same masks from 16- or 32-byte parts, and
 * name_blocks and shape_blocks pick one from the caller's flag.
 */
#include "core/line_blocks.hpp"

#include <immintrin.h>

#include <cstring>

namespace kesa::line_blocks {
namespace {

// Where the bytes of the block at `s` are read so that nothing past the line is touched: the
// block itself when 64 + `extra` bytes remain; otherwise the last 64 + `extra` bytes of the
// line, whose masks shifted right by `shift` are the block's; a line shorter than that is
// copied into `tail` (zero bytes after it, and a zero byte is none of the bytes looked for).
// The kernels look at `extra` bytes past each block (the byte after a quote or a backslash):
// for the last byte of the line there is none, and none is needed.
struct BlockAt {
  // Start of the 64 + extra readable bytes; bit i of a mask built from here stands for p[i].
  const char* p;
  // Right shift that moves the block's first byte to bit 0; it is nonzero only when the window was
  // pulled back from the line's end.
  unsigned shift;
};

// The window starts at the block itself, is pulled back from the line's end, or is a zeroed copy.
// For example, with kBlock 64, extra 1, n 100 and s 64, need is 65 and s + need is 129 > 100, so
// the window starts at 35 with shift 29. After shifting, bit 0 is byte 64 and bit 34 is byte 98.
inline BlockAt block_at(std::string_view line, std::size_t s, std::size_t extra, char* tail) {
  const std::size_t n = line.size();
  const std::size_t need = kBlock + extra;
  if (s + need <= n) return {line.data() + s, 0};
  if (n >= need) return {line.data() + n - need, static_cast<unsigned>(s - (n - need))};
  // The whole buffer is zeroed, not just the bytes copied, so nothing left from an earlier block
  // can match; the kernels read at most 65 of its bytes.
  std::memset(tail, 0, kBlock + 32);
  std::memcpy(tail, line.data() + s, n - s);
  return {tail, 0};
}

inline std::uint64_t shifted(std::uint64_t mask, unsigned shift) {
  // Shifting a 64-bit value by 64 is undefined in C++. It happens with n 100, s 99 and extra 1:
  // the window starts at 35, and the block's only byte is the line's last, so no bit survives.
  return shift >= 64 ? 0 : mask >> shift;
}

// Places the 16 movemask bits of one 16-byte part at bit 16*part and upward, zero-extended through
// uint32.
inline std::uint64_t bits16(__m128i bytes, int part) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)))
         << (16 * part);
}

void name_blocks_sse2(std::string_view line, std::size_t first, std::size_t count,
                      std::string_view letters, NameBlock* out) {
  // letters.size() must not exceed kMaxLetters, this array's bound.
  __m128i letter[kMaxLetters];
  for (std::size_t j = 0; j < letters.size(); ++j) letter[j] = _mm_set1_epi8(letters[j]);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i u = _mm_set1_epi8('u');
  alignas(32) char tail[kBlock + 32];
  for (std::size_t b = 0; b < count; ++b) {
    // extra 1: each position also reads the byte after it, through the load at +1.
    const BlockAt at = block_at(line, (first + b) * kBlock, 1, tail);
    std::uint64_t starts = 0;
    std::uint64_t escapes = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.p + 16 * part));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.p + 16 * part + 1));
      // Setting 0x20 on the following byte maps upper-case ASCII letters to lower case, so 'A' and
      // 'a' both match 'a'; a letter passed in upper case never matches, since folded bytes always
      // have that bit.
      const __m128i folded = _mm_or_si128(next, fold);
      __m128i any = _mm_setzero_si128();
      for (std::size_t j = 0; j < letters.size(); ++j) {
        any = _mm_or_si128(any, _mm_cmpeq_epi8(folded, letter[j]));
      }
      // Bit i is set when byte i is a quote and byte i+1 folds to one of the letters.
      starts |= bits16(_mm_and_si128(_mm_cmpeq_epi8(a, quote), any), part);
      // Bit i is set when byte i is a backslash and byte i+1 is u; each byte pair is judged alone,
      // without regard to what comes before it.
      escapes |= bits16(_mm_and_si128(_mm_cmpeq_epi8(a, backslash), _mm_cmpeq_epi8(next, u)), part);
    }
    // Both masks are realigned so that bit 0 is the block's first byte.
    out[b] = {shifted(starts, at.shift), shifted(escapes, at.shift)};
  }
}

void shape_blocks_sse2(std::string_view line, std::size_t first, std::size_t count,
                       ShapeBlock* out) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i opener = _mm_set1_epi8('{');  // '{' or '[' with the 0x20 bit set
  const __m128i closer = _mm_set1_epi8('}');  // '}' or ']' likewise
  const __m128i u = _mm_set1_epi8('u');
  alignas(32) char tail[kBlock + 32];
  for (std::size_t b = 0; b < count; ++b) {
    // extra 0: shape masks look only at each byte itself, so the window may end exactly at the
    // line's end.
    const BlockAt at = block_at(line, (first + b) * kBlock, 0, tail);
    // Zero-initialised so that each field can gather its parts with OR.
    ShapeBlock m{};
    for (int part = 0; part < 4; ++part) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.p + 16 * part));
      const __m128i folded = _mm_or_si128(a, fold);
      m.quotes |= bits16(_mm_cmpeq_epi8(a, quote), part);
      m.backslashes |= bits16(_mm_cmpeq_epi8(a, backslash), part);
      m.opens |= bits16(_mm_cmpeq_epi8(folded, opener), part);
      m.closes |= bits16(_mm_cmpeq_epi8(folded, closer), part);
      m.us |= bits16(_mm_cmpeq_epi8(a, u), part);
    }
    out[b] = {shifted(m.quotes, at.shift), shifted(m.backslashes, at.shift),
              shifted(m.opens, at.shift), shifted(m.closes, at.shift), shifted(m.us, at.shift)};
  }
}

__attribute__((target("avx2"))) inline std::uint64_t bits32(__m256i bytes, int part) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)))
         << (32 * part);
}

__attribute__((target("avx2"))) void name_blocks_avx2(std::string_view line, std::size_t first,
                                                      std::size_t count, std::string_view letters,
                                                      NameBlock* out) {
  __m256i letter[kMaxLetters];
  for (std::size_t j = 0; j < letters.size(); ++j) letter[j] = _mm256_set1_epi8(letters[j]);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i u = _mm256_set1_epi8('u');
  alignas(32) char tail[kBlock + 32];
  for (std::size_t b = 0; b < count; ++b) {
    const BlockAt at = block_at(line, (first + b) * kBlock, 1, tail);
    std::uint64_t starts = 0;
    std::uint64_t escapes = 0;
    // Two 32-byte parts cover the block; the load at +1 of the second part reaches byte 64, the
    // one extra byte.
    for (int part = 0; part < 2; ++part) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.p + 32 * part));
      const __m256i next =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.p + 32 * part + 1));
      const __m256i folded = _mm256_or_si256(next, fold);
      __m256i any = _mm256_setzero_si256();
      for (std::size_t j = 0; j < letters.size(); ++j) {
        any = _mm256_or_si256(any, _mm256_cmpeq_epi8(folded, letter[j]));
      }
      starts |= bits32(_mm256_and_si256(_mm256_cmpeq_epi8(a, quote), any), part);
      escapes |= bits32(
          _mm256_and_si256(_mm256_cmpeq_epi8(a, backslash), _mm256_cmpeq_epi8(next, u)), part);
    }
    out[b] = {shifted(starts, at.shift), shifted(escapes, at.shift)};
  }
}

__attribute__((target("avx2"))) void shape_blocks_avx2(std::string_view line, std::size_t first,
                                                       std::size_t count, ShapeBlock* out) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i fold = _mm256_set1_epi8(0x20);
  // As in the SSE2 kernel, OR with 0x20 maps '[' to '{' and ']' to '}', so these constants catch
  // both.
  const __m256i opener = _mm256_set1_epi8('{');
  const __m256i closer = _mm256_set1_epi8('}');
  const __m256i u = _mm256_set1_epi8('u');
  alignas(32) char tail[kBlock + 32];
  for (std::size_t b = 0; b < count; ++b) {
    const BlockAt at = block_at(line, (first + b) * kBlock, 0, tail);
    ShapeBlock m{};
    for (int part = 0; part < 2; ++part) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.p + 32 * part));
      const __m256i folded = _mm256_or_si256(a, fold);
      m.quotes |= bits32(_mm256_cmpeq_epi8(a, quote), part);
      m.backslashes |= bits32(_mm256_cmpeq_epi8(a, backslash), part);
      m.opens |= bits32(_mm256_cmpeq_epi8(folded, opener), part);
      m.closes |= bits32(_mm256_cmpeq_epi8(folded, closer), part);
      m.us |= bits32(_mm256_cmpeq_epi8(a, u), part);
    }
    out[b] = {shifted(m.quotes, at.shift), shifted(m.backslashes, at.shift),
              shifted(m.opens, at.shift), shifted(m.closes, at.shift), shifted(m.us, at.shift)};
  }
}

}  // namespace

// The kernel is chosen by the caller: avx2 must be true only on a CPU with AVX2. out must hold
// count entries, one for each 64-byte block from block first onward.
void name_blocks(bool avx2, std::string_view line, std::size_t first, std::size_t count,
                 std::string_view letters, NameBlock* out) {
  if (avx2) {
    name_blocks_avx2(line, first, count, letters, out);
  } else {
    name_blocks_sse2(line, first, count, letters, out);
  }
}

// Same dispatch and preconditions as name_blocks, filling count ShapeBlock entries.
void shape_blocks(bool avx2, std::string_view line, std::size_t first, std::size_t count,
                  ShapeBlock* out) {
  if (avx2) {
    shape_blocks_avx2(line, first, count, out);
  } else {
    shape_blocks_sse2(line, first, count, out);
  }
}

}  // namespace kesa::line_blocks
