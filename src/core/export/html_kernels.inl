// The HTML escaping of export_text.cpp over a lane type (simd_lanes.hpp): the members of each
// level's copy of the family (simd_targets.inl), `Bytes` being that level's lanes. 64 bytes at a
// time as a bit mask; the bytes between two characters to replace are copied a whole lane at a
// time, so that text as dense with quotes as a JSON line costs a few instructions per quote and
// one branch per block. The sanitising form also reads the block's UTF-8 as masks, so that
// well-formed characters that `sanitize_text` shows as they are go through with the ASCII
// around them.

// The bytes of the 64 at `p` that HTML replaces (& < > " '), and (only when `kSanitize`) the
// controls and DEL, and the bytes from 0x80 up, bit i for byte i.
struct HtmlMasks {
  std::uint64_t replace = 0;
  std::uint64_t quote = 0;  // the double quotes among them
  std::uint64_t control = 0;
  std::uint64_t high = 0;
};

template <bool kSanitize>
static HtmlMasks html_masks(const char* p) {
  const Bytes amp = Bytes::splat('&');
  const Bytes lt = Bytes::splat('<');
  const Bytes gt = Bytes::splat('>');
  const Bytes quot = Bytes::splat('"');
  const Bytes apos = Bytes::splat('\'');
  const Bytes space = Bytes::splat(0x20);
  const Bytes del = Bytes::splat(0x7F);
  const Bytes zero = Bytes::splat(0);
  HtmlMasks masks;
  for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
    const Bytes v = Bytes::load(p + k * Bytes::kWidth);
    const auto quote = v.eq(quot);
    const auto replace = v.eq(amp) | v.eq(lt) | v.eq(gt) | quote | v.eq(apos);
    masks.replace |= replace.bits() << (k * Bytes::kWidth);
    masks.quote |= quote.bits() << (k * Bytes::kWidth);
    if constexpr (kSanitize) {
      // Signed compares: every byte from 0x80 up is below 0.
      const auto high = v.lt(zero);
      masks.control |= (v.lt(space).and_not(high) | v.eq(del)).bits() << (k * Bytes::kWidth);
      masks.high |= high.bits() << (k * Bytes::kWidth);
    }
  }
  return masks;
}

// The UTF-8 of the 64 bytes at `p`, bit i for byte i: continuation bytes, the lead bytes of
// sequences of two bytes or more, of three or more and of four, and the lead bytes that need a
// closer look: those whose second byte has a narrower range (E0 ED F0 F4), those of the
// characters `sanitize_text` may escape (C2 D8 E2 EF), and those that start no sequence at all
// (C0 C1 F5..FF). Any other lead byte starts a character shown as it is once its continuation
// bytes are all there.
struct Utf8Masks {
  std::uint64_t continuation = 0;
  std::uint64_t lead = 0;
  std::uint64_t lead3 = 0;
  std::uint64_t lead4 = 0;
  std::uint64_t odd = 0;
};

static Utf8Masks utf8_masks(const char* p) {
  auto splat = [](unsigned byte) { return Bytes::splat(static_cast<char>(byte)); };
  Utf8Masks masks;
  for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
    const Bytes v = Bytes::load(p + k * Bytes::kWidth);
    // Signed compares: 0x80..0xBF are the lowest bytes, then 0xC0..0xFF, then ASCII.
    const auto high = v.lt(splat(0));
    const auto continuation = v.lt(splat(0xC0));
    const auto odd = v.eq(splat(0xC0)) | v.eq(splat(0xC1)) | v.eq(splat(0xC2)) | v.eq(splat(0xD8)) |
                     v.eq(splat(0xE0)) | v.eq(splat(0xE2)) | v.eq(splat(0xED)) | v.eq(splat(0xEF)) |
                     v.eq(splat(0xF0)) | high.and_not(v.lt(splat(0xF4)));
    const std::size_t shift = k * Bytes::kWidth;
    masks.continuation |= continuation.bits() << shift;
    masks.lead |= high.and_not(continuation).bits() << shift;
    masks.lead3 |= high.and_not(v.lt(splat(0xE0))).bits() << shift;
    masks.lead4 |= high.and_not(v.lt(splat(0xF0))).bits() << shift;
    masks.odd |= odd.bits() << shift;
  }
  return masks;
}

// The bits below `k` (0 to 64).
static std::uint64_t bits_below(std::size_t k) {
  return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
}
// The bits from `k` up; `k` may be negative.
static std::uint64_t bits_from(std::ptrdiff_t k) {
  return k <= 0 ? ~std::uint64_t{0} : ~bits_below(static_cast<std::size_t>(k));
}

// How much of the `end` bytes (at most 64) of the block at `block` the sanitising pass takes
// whole, `n` bytes of text being left from it. Lowers `end` to where that stops, and answers
// whether it is a stop: a character that `sanitize_text` changes (a control, DEL, ill-formed
// UTF-8, a character it escapes) or well-formed bytes that the check stepped back over, left to
// the caller. A sequence cut by the block's end that the text goes on with is no stop: the next
// block starts at its lead byte.
static bool sanitize_stop(const char* block, std::size_t n, const HtmlMasks& masks,
                          std::size_t& end) {
  const std::uint64_t valid = bits_below(end);
  const std::uint64_t control = masks.control & valid;
  const std::uint64_t high = masks.high & valid;
  if (high == 0) {
    if (control == 0) return false;
    end = static_cast<std::size_t>(__builtin_ctzll(control));
    return true;
  }
  const Utf8Masks utf8 = utf8_masks(block);
  const std::uint64_t lead = utf8.lead & valid;
  const std::uint64_t lead3 = utf8.lead3 & valid;
  const std::uint64_t lead4 = utf8.lead4 & valid;
  // The first sequence that does not end inside the block, if any: what comes before it is
  // checked here, it and what follows it are left to the next block.
  const auto last = static_cast<std::ptrdiff_t>(end);
  const std::uint64_t cut =
      (lead & bits_from(last - 1)) | (lead3 & bits_from(last - 2)) | (lead4 & bits_from(last - 3));
  std::uint64_t problem = 0;
  std::size_t limit = end;
  // The bytes whose continuation bits are compared: a cut sequence's lead byte too, which no
  // sequence before it may claim.
  std::uint64_t checked = valid;
  if (cut != 0) {
    limit = static_cast<std::size_t>(__builtin_ctzll(cut));
    checked = bits_below(limit + 1);
    if (end == n) problem |= std::uint64_t{1} << limit;  // cut short by the text's end
  }
  // Nothing from the cut sequence on counts but a sequence before it that claims its lead byte.
  problem |= control & bits_below(limit);
  const std::uint64_t wanted = (lead << 1) | (lead3 << 2) | (lead4 << 3);
  problem |= (wanted ^ utf8.continuation) & checked;
  // The odd lead bytes before the first problem found so far.
  const std::uint64_t before = bits_below(limit) & ~problem & (problem - 1);
  for (std::uint64_t odd = utf8.odd & before; odd != 0; odd &= odd - 1) {
    const auto at = static_cast<std::size_t>(__builtin_ctzll(odd));
    if (!shown_as_is(block + at, n - at)) {
      problem |= std::uint64_t{1} << at;
      break;
    }
  }
  if (problem == 0) {
    end = limit;
    return false;
  }
  // Back to the start of the run of non-ASCII bytes the first problem is in or follows: the
  // bytes before it are ASCII or whole characters, and the caller reads on from a character's
  // first byte.
  const auto first = static_cast<std::size_t>(__builtin_ctzll(problem));
  const std::uint64_t ascii_before = ~masks.high & bits_below(first);
  end = ascii_before == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(ascii_before));
  return true;
}

// The lead bytes of the characters that `sanitize_text` may escape (C2 D8 E2 EF) among the 64
// bytes at `p`, bit i for byte i.
static std::uint64_t escape_leads(const char* p) {
  auto splat = [](unsigned byte) { return Bytes::splat(static_cast<char>(byte)); };
  std::uint64_t leads = 0;
  for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
    const Bytes v = Bytes::load(p + k * Bytes::kWidth);
    const auto lead = v.eq(splat(0xC2)) | v.eq(splat(0xD8)) | v.eq(splat(0xE2)) | v.eq(splat(0xEF));
    leads |= lead.bits() << (k * Bytes::kWidth);
  }
  return leads;
}

// `sanitize_stop` for well-formed UTF-8, whose characters need no check of their form: the
// stop is the first control or DEL, or the first character that `sanitize_text` escapes, both
// at a character's first byte. A sequence cut by the block's end goes through in two pieces.
static bool sanitize_stop_well_formed(const char* block, std::size_t n, const HtmlMasks& masks,
                                      std::size_t& end) {
  const std::uint64_t valid = bits_below(end);
  std::uint64_t stop = masks.control & valid;
  if ((masks.high & valid) != 0) {
    const std::uint64_t before =
        stop == 0 ? valid : bits_below(static_cast<std::size_t>(__builtin_ctzll(stop)));
    for (std::uint64_t lead = escape_leads(block) & before; lead != 0; lead &= lead - 1) {
      const auto at = static_cast<std::size_t>(__builtin_ctzll(lead));
      if (!shown_as_is(block + at, n - at)) {
        stop = std::uint64_t{1} << at;
        break;
      }
    }
  }
  if (stop == 0) return false;
  end = static_cast<std::size_t>(__builtin_ctzll(stop));
  return true;
}

// Copies `n` bytes (at most 64) from `from` to `to`, 32 at a time: reads and writes up to 32
// bytes more than asked (always at least 32). Most runs between two characters to replace in a
// JSON line are shorter than 32 bytes; a whole lane of 64 per run costs more than the rare loop.
static void copy_run(char* to, const char* from, std::size_t n) {
  std::size_t k = 0;
  do {
    std::memcpy(to + k, from + k, 32);
    k += 32;
  } while (k < n);
}

// Escapes `in[0, n)` at `w`, moving `w` past what it wrote; when sanitising it stops before the
// first character that `sanitize_text` would change (or, unless the text is known to be
// well-formed, a little before it, at the start of a run of non-ASCII characters), left
// unwritten. Answers the index it stopped at, or `n`; a stop is always at a character's first
// byte. Reads `in` up to 63 bytes past the start of the block that holds in[n - 1] (blocks
// start anywhere: one may start at a sequence cut by the block before); writes at most 6 bytes
// per byte escaped, plus up to 64 bytes past them.
template <HtmlPass kPass>
KESA_KERNEL static std::size_t escape_blocks(const char* in, std::size_t n, char*& w) {
  constexpr bool kSanitize = kPass != HtmlPass::kEscape;
  char* out = w;
  std::size_t i = 0;
  while (i < n) {
    const char* block = in + i;
    std::size_t end = n - i < 64 ? n - i : 64;
    const HtmlMasks masks = html_masks<kSanitize>(block);
    bool stop = false;
    if constexpr (kPass == HtmlPass::kSanitizeWellFormed) {
      stop = sanitize_stop_well_formed(block, n - i, masks, end);
    } else if constexpr (kSanitize) {
      stop = sanitize_stop(block, n - i, masks, end);
    }
    std::uint64_t mask = masks.replace & bits_below(end);
    std::size_t from = 0;  // the first byte of the block not yet written
    if (mask == (masks.quote & mask)) {
      // Only double quotes, as in most of a JSON line: one entity, no lookup.
      constexpr char kQuot[8] = {'&', 'q', 'u', 'o', 't', ';', 0, 0};
      for (; mask != 0; mask &= mask - 1) {
        const auto at = static_cast<std::size_t>(__builtin_ctzll(mask));
        copy_run(out, block + from, at - from);
        out += at - from;
        std::memcpy(out, kQuot, 8);
        out += 6;
        from = at + 1;
      }
    }
    for (; mask != 0; mask &= mask - 1) {
      const auto at = static_cast<std::size_t>(__builtin_ctzll(mask));
      copy_run(out, block + from, at - from);
      out += at - from;
      const HtmlPiece& piece = kHtmlPieces[static_cast<unsigned char>(block[at])];
      std::memcpy(out, piece.bytes, 8);
      out += piece.size;
      from = at + 1;
    }
    copy_run(out, block + from, end - from);
    out += end - from;
    i += end;
    if (stop) break;
  }
  w = out;
  return i;
}
