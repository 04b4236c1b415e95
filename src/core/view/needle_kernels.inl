// The two-byte filter and the pair search of needle.cpp over a lane type (simd_lanes.hpp): the
// members of each level's copy of the family (simd_targets.inl), `Bytes` being that level's lanes.

// Whether a start marked in `starts` (bit i for the start at `at + i`) holds the needle.
static bool any_verified(const NeedleMatcher::Impl& m, const char* at, std::uint64_t starts) {
  for (; starts != 0; starts &= starts - 1) {
    if (m.verify(at + static_cast<std::size_t>(__builtin_ctzll(starts)))) return true;
  }
  return false;
}

// The two chosen bytes of the needle and the fold bits ORed into the haystack before comparing.
struct TwoBytes {
  Bytes b1, b2, or1, or2;

  explicit TwoBytes(const NeedleMatcher::Impl& m)
      : b1(Bytes::splat(static_cast<char>(m.b1))),
        b2(Bytes::splat(static_cast<char>(m.b2))),
        or1(Bytes::splat(static_cast<char>(m.or1))),
        or2(Bytes::splat(static_cast<char>(m.or2))) {}

  // The starts from `at` (a register of them) whose two bytes match.
  std::uint64_t starts(const NeedleMatcher::Impl& m, const char* at) const {
    const Bytes a = Bytes::load(at + m.p1) | or1;
    const Bytes b = Bytes::load(at + m.p2) | or2;
    return (a.eq(b1) & b.eq(b2)).bits();
  }
};

// Every candidate start passes the two-byte test before `verify`. After the whole registers, a
// last one ends at the last start, the starts it shares with the one before left out; a haystack
// too short for a register is tested start by start (`scalar_from`).
KESA_KERNEL static bool filter(const NeedleMatcher::Impl& m, const char* h, std::size_t n) {
  constexpr std::size_t width = Bytes::kWidth;
  const std::size_t last = n - m.needle.size();  // the last candidate start
  if (last + 1 < width) return m.scalar_from(h, 0, last);
  std::size_t s = 0;
  for (;;) {
    // Made anew after each `verify` (which may call memcmp), so the scan between keeps them in
    // registers.
    const TwoBytes two(m);
    std::uint64_t starts = 0;
    while (s + width <= last + 1 && (starts = two.starts(m, h + s)) == 0) s += width;
    if (starts == 0) break;
    if (any_verified(m, h + s, starts)) return true;
    s += width;
  }
  if (s > last) return false;
  const std::size_t back = last + 1 - width;  // 1 to width - 1 starts before s
  const std::uint64_t untested = ~std::uint64_t{0} << (s - back);
  return any_verified(m, h + back, TwoBytes(m).starts(m, h + back) & untested);
}

// The anchor's byte pairs of a non-ASCII needle (every slot filled), each byte in every lane.
struct AnchorPairs {
  std::array<Bytes, 4> lead, next;
  static_assert(std::tuple_size_v<decltype(BytePairs::lead)> == 4);

  explicit AnchorPairs(const NeedleMatcher::Impl& m)
      : lead{Bytes::splat(static_cast<char>(m.pairs.lead[0])),
             Bytes::splat(static_cast<char>(m.pairs.lead[1])),
             Bytes::splat(static_cast<char>(m.pairs.lead[2])),
             Bytes::splat(static_cast<char>(m.pairs.lead[3]))},
        next{Bytes::splat(static_cast<char>(m.pairs.next[0])),
             Bytes::splat(static_cast<char>(m.pairs.next[1])),
             Bytes::splat(static_cast<char>(m.pairs.next[2])),
             Bytes::splat(static_cast<char>(m.pairs.next[3]))} {}

  // Whether a pair starts at one of the register's positions from `at`.
  bool any(const char* at) const {
    const Bytes a = Bytes::load(at);
    const Bytes b = Bytes::load(at + 1);
    return ((a.eq(lead[0]) & b.eq(next[0])) | (a.eq(lead[1]) & b.eq(next[1])) |
            (a.eq(lead[2]) & b.eq(next[2])) | (a.eq(lead[3]) & b.eq(next[3])))
               .bits() != 0;
  }
};

// Whether one of the anchor's pairs occurs in `h` (n >= 2 bytes). The last register ends at the
// last pair and may look at positions the one before it saw again, which changes no answer.
KESA_KERNEL static bool any_pair(const NeedleMatcher::Impl& m, const char* h, std::size_t n) {
  constexpr std::size_t width = Bytes::kWidth;
  if (n < width + 1) return m.pair_from(h, 0, n - 2);
  const AnchorPairs pairs(m);
  std::size_t s = 0;
  for (; s + width + 1 <= n; s += width) {
    if (pairs.any(h + s)) return true;
  }
  return s + 1 < n && pairs.any(h + n - 1 - width);
}
