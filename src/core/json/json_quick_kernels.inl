// The quick validator's chunk loop (json_quick.cpp): the members of each level's copy of the
// family (simd_targets.inl). Three kernels, all answering alike (the tests and the differential
// fuzz target run every level the processor has): the baseline one below the AVX-512 level (the
// masks over the level's lanes, the tokens picked by a byte shuffle eight bytes a step with
// AVX2, eight tokens a round with no branch below it); the wide one at it (AVX-512 F and BW: the
// masks 64 bytes at a time, the quotes' prefix XOR as one carry-less multiply, the tokens
// compressed 16 at a time); and at the AVX-512 VBMI2 level the wide one with the tokens compressed
// 64 at a time by the byte compress. All three check the numbers of a chunk from its masks
// (numbers_hold), byte by byte only where those do not settle, UTF-8 and the escapes from masks
// too (a \u escape one at a time only where it is a surrogate or its digits reach the next
// chunk), and walk a long line's chunks of commas and values only, the middle of a long array, by
// their order without picking their tokens.

static constexpr bool kWide = kLevel >= SimdLevel::kAvx512;

static Bytes splat(unsigned char c) noexcept { return Bytes::splat(static_cast<char>(c)); }

// The UTF-8 masks of the `avail` bytes at `p` (the baseline's chunk is whole or padded), whose
// bytes from 0x80 up are `high`. The baseline's compares are signed: every byte from 0x80 up is
// below every ASCII byte, and in the order of its value.
static Utf8Masks utf8_masks(const char* p, std::size_t avail, std::uint64_t high) noexcept {
  Utf8Masks m;
  if constexpr (kWide) {
    const __m512i v = avail >= 64 ? _mm512_loadu_si512(p)
                                  : _mm512_maskz_loadu_epi8((std::uint64_t{1} << avail) - 1, p);
    const __m512i top = _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xF0)));
    m.continuation =
        _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))),
                               _mm512_set1_epi8(static_cast<char>(0x80)));
    m.lead = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC2))) &
             _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF4)));
    m.lead3 = _mm512_cmpge_epu8_mask(top, _mm512_set1_epi8(static_cast<char>(0xE0))) & m.lead;
    m.lead4 = _mm512_cmpeq_epi8_mask(top, _mm512_set1_epi8(static_cast<char>(0xF0))) & m.lead;
    m.e0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0)));
    m.ed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xED)));
    m.f0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF0)));
    m.f4 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF4)));
    m.above_9f = _mm512_cmpgt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0x9F)));
    m.above_8f = _mm512_cmpgt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0x8F)));
  } else {
    for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
      const Bytes v = Bytes::load(p + k * Bytes::kWidth);
      const Bytes top = v & splat(0xF0);
      const auto lead = splat(0xC1).lt(v) & v.lt(splat(0xF5));  // C2..F4
      const std::size_t shift = k * Bytes::kWidth;
      m.continuation |= (v & splat(0xC0)).eq(splat(0x80)).bits() << shift;
      m.lead |= lead.bits() << shift;
      m.lead3 |= ((top.eq(splat(0xE0)) | top.eq(splat(0xF0))) & lead).bits() << shift;
      m.lead4 |= (top.eq(splat(0xF0)) & lead).bits() << shift;
      m.e0 |= v.eq(splat(0xE0)).bits() << shift;
      m.ed |= v.eq(splat(0xED)).bits() << shift;
      m.f0 |= v.eq(splat(0xF0)).bits() << shift;
      m.f4 |= v.eq(splat(0xF4)).bits() << shift;
      m.above_9f |= splat(0x9F).lt(v).bits() << shift;
      m.above_8f |= splat(0x8F).lt(v).bits() << shift;
    }
  }
  m.invalid = high & ~(m.continuation | m.lead);
  return m;
}

// The masks of the 64 bytes at `p`, over the lanes (the baseline kernel).
static ChunkMasks classify(const char* p) noexcept {
  const Bytes quote = Bytes::splat('"');
  const Bytes backslash = Bytes::splat('\\');
  const Bytes lower = Bytes::splat(0x20);  // '[' | 0x20 is '{', ']' | 0x20 is '}'
  const Bytes open = Bytes::splat('{');
  const Bytes close = Bytes::splat('}');
  const Bytes colon = Bytes::splat(':');
  const Bytes comma = Bytes::splat(',');
  const Bytes tab = Bytes::splat('\t');
  const Bytes lf = Bytes::splat('\n');
  const Bytes cr = Bytes::splat('\r');
  ChunkMasks m;
  for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
    const Bytes v = Bytes::load(p + k * Bytes::kWidth);
    const Bytes folded = v | lower;
    const auto structural = (folded.eq(open) | folded.eq(close)) | (v.eq(colon) | v.eq(comma));
    const auto space = (v.eq(lower) | v.eq(tab)) | (v.eq(lf) | v.eq(cr));
    const std::size_t shift = k * Bytes::kWidth;
    const std::uint64_t high = v.high().bits() << shift;
    m.quote |= v.eq(quote).bits() << shift;
    m.backslash |= v.eq(backslash).bits() << shift;
    m.comma |= v.eq(comma).bits() << shift;
    m.structural |= structural.bits() << shift;
    m.space |= space.bits() << shift;
    // A signed compare below 0x20 also holds for every byte at or above 0x80.
    m.control |= (v.lt(lower).bits() << shift) & ~high;
    m.high |= high;
  }
  return m;
}

// The same masks with AVX-512 from the `avail` bytes at `p` (the rest read as white space), and
// the digits and UTF-8 masks besides (the wide kernels).
static ChunkMasks classify_wide(const char* p, std::size_t avail) noexcept {
  const __m512i v = avail >= 64 ? _mm512_loadu_si512(p)
                                : _mm512_mask_loadu_epi8(_mm512_set1_epi8(' '),
                                                         (std::uint64_t{1} << avail) - 1, p);
  const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  ChunkMasks m;
  const std::uint64_t open = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('{'));
  const std::uint64_t close = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('}'));
  const std::uint64_t colon = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':'));
  const std::uint64_t comma = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(','));
  m.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  m.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  m.comma = comma;
  m.structural = open | close | colon | comma;
  m.space = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  m.control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
  m.high = _mm512_movepi8_mask(v);
  return m;
}

// Whether the 64 bytes at `p` are string content that needs no closer look: no quote,
// backslash, control or non-ASCII byte.
static bool plain_chunk(const char* p) noexcept {
  const Bytes quote = Bytes::splat('"');
  const Bytes backslash = Bytes::splat('\\');
  const Bytes space = Bytes::splat(0x20);
  std::uint64_t special = 0;
  for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
    const Bytes v = Bytes::load(p + k * Bytes::kWidth);
    // A signed compare below 0x20 also holds for every byte at or above 0x80.
    special |= (v.eq(quote) | v.eq(backslash) | v.lt(space)).bits();
  }
  return special == 0;
}

// The number masks of the 64 bytes at `p` (the baseline kernel: the chunk is whole or padded).
// Only the digits and zeros unless `all`.
static NumberMasks number_masks(const char* p, bool all) noexcept {
  const Bytes zero = Bytes::splat('0');
  const Bytes nine = Bytes::splat('9');
  const Bytes lower = Bytes::splat(0x20);
  constexpr std::uint64_t kLanes = (std::uint64_t{1} << Bytes::kWidth) - 1;
  NumberMasks k;
  for (std::size_t i = 0; i < 64 / Bytes::kWidth; ++i) {
    const Bytes v = Bytes::load(p + i * Bytes::kWidth);
    const std::size_t shift = i * Bytes::kWidth;
    // Signed compares: the bytes from 0x80 up are below '0'.
    k.digit |= (~(v.lt(zero) | nine.lt(v)).bits() & kLanes) << shift;
    k.zero |= v.eq(zero).bits() << shift;
    if (!all) continue;
    k.minus |= v.eq(Bytes::splat('-')).bits() << shift;
    k.plus |= v.eq(Bytes::splat('+')).bits() << shift;
    k.dot |= v.eq(Bytes::splat('.')).bits() << shift;
    k.exponent |= (v | lower).eq(Bytes::splat('e')).bits() << shift;
  }
  return k;
}

// The same with AVX-512 from the `avail` bytes at `p` (the wide kernels).
static NumberMasks number_masks_wide(const char* p, std::size_t avail, bool all) noexcept {
  const __m512i v = avail >= 64 ? _mm512_loadu_si512(p)
                                : _mm512_maskz_loadu_epi8((std::uint64_t{1} << avail) - 1, p);
  NumberMasks k;
  k.digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(9));
  k.zero = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('0'));
  if (!all) return k;
  k.minus = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-'));
  k.plus = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('+'));
  k.dot = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('.'));
  k.exponent =
      _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('e'));
  return k;
}

// bits::prefix_xor, in one carry-less multiply by all ones at the wide levels.
static std::uint64_t prefix_xor(std::uint64_t x) noexcept {
  if constexpr (kWide) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  } else {
    return bits::prefix_xor(x);
  }
}

// The bytes among the `avail` at `p` (the baseline's chunk is whole or padded) that may follow
// a backslash (" \ / b f n r t u), those of them that are u, and for the digits of \u escapes:
// the hex digits, the d's (either case) and the digits from 8 up (those two as the first two
// digits make a surrogate).
struct EscapeLetters {
  std::uint64_t any = 0;
  std::uint64_t u = 0;
  std::uint64_t hex = 0;
  std::uint64_t d = 0;
  std::uint64_t from8 = 0;
};
static EscapeLetters escape_letters(const char* p, std::size_t avail) noexcept {
  EscapeLetters e;
  if constexpr (kWide) {
    const __m512i v = avail >= 64 ? _mm512_loadu_si512(p)
                                  : _mm512_maskz_loadu_epi8((std::uint64_t{1} << avail) - 1, p);
    auto is = [&](char c) { return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c)); };
    e.u = is('u');
    e.any = is('"') | is('\\') | is('/') | is('b') | is('f') | is('n') | is('r') | is('t') | e.u;
    const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
    auto within = [](__m512i x, char lo, char hi) {
      return _mm512_cmpge_epu8_mask(x, _mm512_set1_epi8(lo)) &
             _mm512_cmple_epu8_mask(x, _mm512_set1_epi8(hi));
    };
    const std::uint64_t letter = within(folded, 'a', 'f');
    e.hex = within(v, '0', '9') | letter;
    e.d = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('d'));
    e.from8 = within(v, '8', '9') | letter;
  } else {
    for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
      const Bytes v = Bytes::load(p + k * Bytes::kWidth);
      auto is = [&](char c) { return v.eq(Bytes::splat(c)); };
      const auto u = is('u');
      const auto any = ((is('"') | is('\\')) | (is('/') | is('b'))) |
                       ((is('f') | is('n')) | (is('r') | is('t'))) | u;
      // Signed compares: no byte from 0x80 up is within an ASCII range.
      const Bytes folded = v | Bytes::splat(0x20);
      const auto letter = Bytes::splat('`').lt(folded) & folded.lt(Bytes::splat('g'));
      const auto digit = Bytes::splat('/').lt(v) & v.lt(Bytes::splat(':'));
      const auto high_digit = Bytes::splat('7').lt(v) & v.lt(Bytes::splat(':'));
      const std::size_t shift = k * Bytes::kWidth;
      e.u |= u.bits() << shift;
      e.any |= any.bits() << shift;
      e.hex |= (digit | letter).bits() << shift;
      e.d |= folded.eq(Bytes::splat('d')).bits() << shift;
      e.from8 |= (high_digit | letter).bits() << shift;
    }
  }
  return e;
}

// The bytes of quarter `q` of `tokens` whose bits in the low 16 of `found` are set, in order, at
// `out` (which has room for 16). Answers how many. The widening, the narrowing and the
// extraction are the zero-masking forms with every lane kept: the plain forms start from an
// undefined vector, which g++ 12 reports as maybe used uninitialized once they are inlined.
template <int q>
static std::size_t compress_quarter(__m512i tokens, std::uint64_t found,
                                    std::uint8_t* out) noexcept {
  constexpr __mmask16 kAll = 0xFFFF;
  const auto mask = static_cast<__mmask16>(found >> (16 * q));
  const __m128i lanes = _mm512_maskz_extracti32x4_epi32(0xF, tokens, q);
  const __m512i wide = _mm512_maskz_compress_epi32(mask, _mm512_maskz_cvtepu8_epi32(kAll, lanes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_cvtepi32_epi8(kAll, wide));
  return static_cast<std::size_t>(__builtin_popcount(mask));
}

// The `avail` bytes at `p` (at most 64), those that `scalar` marks as '0'.
static __m512i token_bytes(const char* p, std::size_t avail, std::uint64_t scalar) noexcept {
  const __m512i bytes = avail >= 64 ? _mm512_loadu_si512(p)
                                    : _mm512_maskz_loadu_epi8((std::uint64_t{1} << avail) - 1, p);
  return _mm512_mask_mov_epi8(bytes, scalar, _mm512_set1_epi8('0'));
}

// The bytes of the `avail` at `p` that `found` marks, in order, at `out` (which has room for 64),
// those that `scalar` marks as '0'. Answers how many. At the AVX-512 level sixteen bytes at a
// time, widened to 32 bits for the compress instruction of AVX-512 F; with VBMI2 all 64 at once
// by the byte compress, which writes all 64 bytes at `out`, of which the first are the tokens.
static std::size_t compress_tokens(const char* p, std::size_t avail, std::uint64_t found,
                                   std::uint64_t scalar, std::uint8_t* out) noexcept {
  const __m512i tokens = token_bytes(p, avail, scalar);
  if constexpr (kLevel == SimdLevel::kAvx512Vbmi2) {
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(found, tokens));
    return static_cast<std::size_t>(__builtin_popcountll(found));
  } else {
    std::size_t count = 0;
    count += compress_quarter<0>(tokens, found, out + count);
    count += compress_quarter<1>(tokens, found, out + count);
    count += compress_quarter<2>(tokens, found, out + count);
    count += compress_quarter<3>(tokens, found, out + count);
    return count;
  }
}

// The bytes of the chunk at `chunk` (whole or padded) that `found` marks, in order, at `out`
// (which has room for 64), each as its first byte and every number or literal as '0'. With
// AVX2, eight bytes a step by a byte shuffle that the step's eight bits pick from a table;
// below it, eight tokens a round with no branch. The last step's or round's writes past the
// tokens are harmless.
static std::size_t pick_tokens(const char* chunk, std::uint64_t found, std::uint8_t* out) noexcept {
  const auto count = static_cast<std::size_t>(Bytes::count_bits(found));
  if constexpr (kLevel == SimdLevel::kAvx2) {
    // Structure and quotes as they are, every other byte as '0'.
    alignas(32) std::uint8_t bytes[64];
    for (std::size_t k = 0; k < 64; k += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + k));
      const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
      const __m256i kept = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')),
                          _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'))),
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')),
                                          _mm256_cmpeq_epi8(v, _mm256_set1_epi8(','))),
                          _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))));
      _mm256_store_si256(reinterpret_cast<__m256i*>(bytes + k),
                         _mm256_blendv_epi8(_mm256_set1_epi8('0'), v, kept));
    }
    for (std::size_t k = 0; k < 64; k += 8) {
      const auto step = static_cast<unsigned>(found >> k) & 0xFF;
      const __m128i picked =
          _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + k)),
                           _mm_cvtsi64_si128(static_cast<long long>(kPick8[step])));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), picked);
      out += __builtin_popcount(step);
    }
  } else {
    for (std::uint64_t t = found; t != 0; out += 8) {
      for (int k = 0; k < 8; ++k) {
        // Past the last token, byte 63 again (t | 1 << 63 keeps the count of trailing zeros
        // defined).
        const unsigned at = lowest(t | (std::uint64_t{1} << 63));
        out[k] = kTokenBytes[static_cast<unsigned char>(chunk[at])];
        t &= t - 1;
      }
    }
  }
  return count;
}

// One pass over the chunks of `pass`'s line: false at the first check that fails, else the
// grammar's verdict on the tokens.
KESA_KERNEL static bool chunks(QuickPass& pass) {
  const char* const s = pass.data();
  const std::size_t n = pass.size();
  const bool long_line = n >= QuickPass::kLongLine;
  char tail[64];
  std::uint64_t in_carry = 0;      // all ones when the previous chunk ended inside a string
  bool escaped_carry = false;      // the first byte of this chunk is escaped
  std::uint64_t scalar_carry = 0;  // 1 when the previous chunk ended inside a number or literal
  std::uint64_t utf8_carry = 0;    // continuation bytes that sequences owe this chunk
  std::vector<std::uint8_t>& classes = pass.classes();
  std::size_t tokens = 0;

  for (std::size_t base = 0; base < n; base += 64) {
    if (in_carry != 0 && !escaped_carry && utf8_carry == 0) {
      // Inside a string: whole chunks of plain content add nothing to check.
      while (n - base >= 64 && plain_chunk(s + base)) base += 64;
      if (base >= n) break;
    }
    const char* chunk = s + base;
    ChunkMasks m;
    if constexpr (kWide) {
      m = classify_wide(chunk, n - base);
    } else {
      if (n - base < 64) {
        // The last chunk, padded with white space, which adds no token.
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, chunk, n - base);
        chunk = tail;
      }
      m = classify(chunk);
    }

    const std::uint64_t escaped = bits::escaped_bytes(m.backslash, escaped_carry);
    const std::uint64_t quote = m.quote & ~escaped;
    // Inside strings: from an opening quote up to, not including, its closing quote.
    const std::uint64_t in = prefix_xor(quote) ^ in_carry;
    in_carry = static_cast<std::uint64_t>(static_cast<std::int64_t>(in) >> 63);
    if ((m.control & in) != 0) return false;
    // A chunk with no byte from 0x80 up still owes the continuation bytes carried into it.
    if ((m.high | utf8_carry) != 0 &&
        !pass.utf8_holds(utf8_masks(chunk, n - base, m.high), base, utf8_carry)) {
      return false;
    }
    // The bytes that backslashes in strings escape (each inside its string); a \u escape is
    // read from its backslash, the one before its u.
    if (const std::uint64_t letters = escaped & in; letters != 0) {
      const EscapeLetters e = escape_letters(chunk, n - base);
      if ((letters & ~e.any) != 0) return false;
      // A \u escape whose four digits are in this chunk is settled from the masks unless it is
      // a surrogate (D800 to DFFF), which pairs with its neighbour; the rest one at a time, in
      // order.
      const std::uint64_t u = letters & e.u;
      const std::uint64_t whole = u & (~std::uint64_t{0} >> 4);
      const std::uint64_t digits = (whole << 1) | (whole << 2) | (whole << 3) | (whole << 4);
      if ((digits & ~e.hex) != 0) return false;
      for (std::uint64_t one = (u & ~whole) | (whole & (e.d >> 1) & (e.from8 >> 2)); one != 0;
           one &= one - 1) {
        if (!pass.escape_at(base + lowest(one) - 1)) return false;
      }
    }

    // Bytes outside strings that are no structure, white space or quote: numbers and literals.
    const std::uint64_t scalar = ~(m.structural | m.space | m.quote | in);
    const std::uint64_t scalar_start = scalar & ~((scalar << 1) | scalar_carry);
    if (scalar_start != 0) {
      // The runs that start here and end before the chunk's last byte, those that start with a
      // minus sign or a digit checked from the masks; the rest (and all when those find any
      // fault) byte by byte, reading on into the next chunks where they go on.
      const std::uint64_t head = scalar_carry != 0 ? (~scalar & (0 - ~scalar)) - 1 : 0;
      std::uint64_t tail = 0;
      if ((scalar >> 63) != 0) {
        const std::uint64_t gaps = ~scalar;
        tail = gaps == 0 ? ~std::uint64_t{0}
                         : ~((std::uint64_t{2} << (63 - __builtin_clzll(gaps))) - 1);
      }
      const std::uint64_t inner = scalar & ~(head | tail);
      auto masks = [&](bool all) {
        if constexpr (kWide) {
          return number_masks_wide(chunk, n - base, all);
        } else {
          return number_masks(chunk, all);
        }
      };
      NumberMasks k = masks(false);
      std::uint64_t starts = scalar_start & inner;
      // Runs of digits alone are numbers but for a leading zero; others take every mask.
      if ((inner & ~k.digit) != 0 || (starts & k.zero & (inner >> 1)) != 0) {
        k = masks(true);
        starts &= k.digit | k.minus;
        if (starts != 0 && !numbers_hold(k, inner & ~(inner + starts), starts)) starts = 0;
      }
      for (std::uint64_t t = scalar_start & ~starts; t != 0; t &= t - 1) {
        if (!pass.scalar_at(base + lowest(t))) return false;
      }
    }
    scalar_carry = scalar >> 63;

    // The tokens for the grammar, each as its first byte, and every number or literal as '0'.
    const std::uint64_t found = (m.structural & ~in) | (quote & in) | scalar_start;
    if (found == 0) continue;
    if (long_line && ((m.structural & ~m.comma) & ~in) == 0) {
      // Commas and values only, as in the middle of a long array: walked by their order, when
      // the tokens before leave the grammar inside an array.
      if (tokens != 0 && !pass.walk_batch(tokens)) return false;
      tokens = 0;
      const std::uint64_t odd = prefix_xor(found);  // bit 63: an odd number of tokens
      if (pass.array_run(found, m.comma & ~in, found & odd, (odd >> 63) != 0)) continue;
    }
    if (tokens >= QuickPass::kBatchTokens) {
      if (!pass.walk_batch(tokens)) return false;
      tokens = 0;
    }
    if (classes.size() < tokens + 64) classes.resize(2 * (tokens + 64));
    std::uint8_t* cls = classes.data() + tokens;
    if constexpr (kWide) {
      tokens += compress_tokens(chunk, n - base, found, scalar_start, cls);
    } else {
      tokens += pick_tokens(chunk, found, cls);
    }
  }
  if (in_carry != 0 || escaped_carry || utf8_carry != 0) return false;
  return pass.grammar_holds(tokens);
}
