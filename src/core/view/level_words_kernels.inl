// The level word searches of level_words.cpp over a lane type (simd_lanes.hpp): the members of
// each level's copy of the family (simd_targets.inl), `Bytes` being that level's lanes.
//
// Two kernels, not one: `find_by_tables` tells the word pairs apart by looking the nibbles of two
// bytes up in tables with a byte shuffle, which SSE2 lacks (it came with SSSE3); the baseline
// compares each first and second byte instead (`find_by_compares`, at most kMaxSet of each),
// which costs a compare per distinct byte where the tables cost four lookups in all.

// 32-byte chunks, 32 / kWidth registers each.
static std::size_t find_by_compares(std::string_view bytes, const Search& search) {
  using Mask = typename Bytes::Mask;
  const Bytes fold = Bytes::splat(0x20);
  Bytes firsts[kMaxSet];
  Bytes seconds[kMaxSet];
  for (std::size_t j = 0; j < search.firsts.size(); ++j) firsts[j] = Bytes::splat(search.firsts[j]);
  for (std::size_t j = 0; j < search.seconds.size(); ++j) {
    seconds[j] = Bytes::splat(search.seconds[j]);
  }
  const Bytes below = Bytes::splat(0x23);
  const Bytes colon = Bytes::splat(':');
  const Bytes backslash = Bytes::splat('\\');
  const Bytes u = Bytes::splat('u');
  char copy[kChunk + 8];
  for (std::size_t s = 0; s < bytes.size(); s += kChunk) {
    const char* w = window_at(bytes, s, kChunk, copy);
    std::uint64_t places = 0;
    for (std::size_t part = 0; part < kChunk / Bytes::kWidth; ++part) {
      const char* p = w + part * Bytes::kWidth;
      const Bytes prev2 = Bytes::load(p);
      const Bytes prev = Bytes::load(p + 1);
      const Bytes cur = Bytes::load(p + 2);
      const Bytes next = Bytes::load(p + 3);
      const Bytes cur_f = cur | fold;
      const Bytes next_f = next | fold;
      Mask first_eq[kMaxSet];
      Mask second_eq[kMaxSet];
      for (std::size_t j = 0; j < search.firsts.size(); ++j) first_eq[j] = cur_f.eq(firsts[j]);
      for (std::size_t j = 0; j < search.seconds.size(); ++j) {
        second_eq[j] = next_f.eq(seconds[j]);
      }
      Mask pairs = Mask::none();
      for (std::size_t j = 0; j < search.pair_first.size(); ++j) {
        pairs = pairs | (first_eq[search.pair_first[j]] & second_eq[search.pair_second[j]]);
      }
      // Signed: below 0x23 takes the quote, white space, control bytes and every non-ASCII byte.
      const Mask boundary = prev.lt(below) | prev.eq(colon) | prev2.eq(backslash);
      const Mask escape = cur.eq(backslash) & next.eq(u);
      places |= ((pairs & boundary) | escape).bits() << (part * Bytes::kWidth);
    }
    if (const std::size_t at = first_place(bytes, s, places, search); at != npos) return at;
  }
  return npos;
}

// The bucket bits of each byte of `x` (`Search::tables`).
static Bytes buckets(Bytes x, Bytes low, Bytes high) {
  return x.low_nibbles().lookup(low) & x.high_nibbles().lookup(high);
}

// A chunk per register: a pair is possible at a byte when the bucket bits of its nibbles and of
// those of the next byte have one in common.
static std::size_t find_by_tables(std::string_view bytes, const Search& search) {
  using Mask = typename Bytes::Mask;
  constexpr std::size_t chunk = Bytes::kWidth;
  const Bytes fold = Bytes::splat(0x20);
  const Bytes first_low = Bytes::repeat16(search.tables[0]);
  const Bytes first_high = Bytes::repeat16(search.tables[1]);
  const Bytes second_low = Bytes::repeat16(search.tables[2]);
  const Bytes second_high = Bytes::repeat16(search.tables[3]);
  const Bytes below = Bytes::splat(0x23);
  const Bytes colon = Bytes::splat(':');
  const Bytes backslash = Bytes::splat('\\');
  const Bytes u = Bytes::splat('u');
  const Bytes zero = Bytes::zero();
  char copy[chunk + 8];
  for (std::size_t s = 0; s < bytes.size(); s += chunk) {
    const char* w = window_at(bytes, s, chunk, copy);
    const Bytes prev2 = Bytes::load(w);
    const Bytes prev = Bytes::load(w + 1);
    const Bytes cur = Bytes::load(w + 2);
    const Bytes next = Bytes::load(w + 3);
    const Bytes pairs =
        buckets(cur | fold, first_low, first_high) & buckets(next | fold, second_low, second_high);
    const Mask boundary = prev.lt(below) | prev.eq(colon) | prev2.eq(backslash);
    const Mask escape = cur.eq(backslash) & next.eq(u);
    const std::uint64_t places = (boundary.and_not(pairs.eq(zero)) | escape).bits();
    if (const std::size_t at = first_place(bytes, s, places, search); at != npos) return at;
  }
  return npos;
}

// The search this level runs.
KESA_KERNEL static std::size_t find(std::string_view bytes, const Search& search) {
  if constexpr (kLevel == SimdLevel::kSse2) {
    return find_by_compares(bytes, search);
  } else {
    return find_by_tables(bytes, search);
  }
}
