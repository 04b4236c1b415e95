// The two-byte filter and the pair search of needle.cpp over a lane type (simd_lanes.hpp): the
// members of each level's copy of the family (simd_targets.inl), `Bytes` being that level's lanes.

// The first start marked in `starts` (bit i for the start at `at + i`) that holds the needle,
// as an offset from `at`; npos when none does.
static std::size_t first_verified(const NeedleMatcher::Impl& m, const char* at,
                                  std::uint64_t starts) {
  for (; starts != 0; starts &= starts - 1) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(starts));
    if (m.verify(at + i)) return i;
  }
  return std::string_view::npos;
}

// The two chosen bytes of the needle, their places in it and the fold bits ORed into the haystack
// before comparing.
struct TwoBytes {
  Bytes b1, b2, or1, or2;
  std::size_t p1, p2;

  explicit TwoBytes(const NeedleMatcher::Impl& m)
      : b1(Bytes::splat(static_cast<char>(m.b1))),
        b2(Bytes::splat(static_cast<char>(m.b2))),
        or1(Bytes::splat(static_cast<char>(m.or1))),
        or2(Bytes::splat(static_cast<char>(m.or2))),
        p1(m.p1),
        p2(m.p2) {}

  // The starts from `at` (a register of them) whose two bytes match.
  auto match(const char* at) const {
    const Bytes a = Bytes::load(at + p1) | or1;
    const Bytes b = Bytes::load(at + p2) | or2;
    return a.eq(b1) & b.eq(b2);
  }
  std::uint64_t starts(const char* at) const { return match(at).bits(); }
};

// The first start of the needle in `h` (n >= the needle's size), npos when there is none. Every
// candidate start passes the two-byte test before `verify`, two registers of starts at a time
// while they last. After the whole registers, a last one ends at the last start, the starts it
// shares with the one before left out; a haystack too short for a register is tested start by
// start (`scalar_from`).
KESA_KERNEL static std::size_t filter(const NeedleMatcher::Impl& m, const char* h, std::size_t n) {
  constexpr std::size_t width = Bytes::kWidth;
  static_assert(2 * width <= 64, "two registers of starts in one mask");
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t last = n - m.needle.size();  // the last candidate start
  if (last + 1 < width) return m.scalar_from(h, 0, last);
  std::size_t s = 0;
  for (;;) {
    // Made anew after each `verify` (which may call memcmp), so the scan between keeps them in
    // registers.
    const TwoBytes two(m);
    std::uint64_t starts = 0;
    std::size_t span = 0;  // the starts from s that `starts` stands for
    while (s + 2 * width <= last + 1) {
      const auto x = two.match(h + s);
      const auto y = two.match(h + s + width);
      if ((x | y).bits() != 0) {
        starts = x.bits() | (y.bits() << width);
        span = 2 * width;
        break;
      }
      s += 2 * width;
    }
    if (span == 0 && s + width <= last + 1) {
      starts = two.starts(h + s);
      span = width;
    }
    if (span == 0) break;
    if (const std::size_t i = first_verified(m, h + s, starts); i != npos) return s + i;
    s += span;
  }
  if (s > last) return npos;
  const std::size_t back = last + 1 - width;  // 1 to width - 1 starts before s
  const std::uint64_t untested = ~std::uint64_t{0} << (s - back);
  const std::size_t i = first_verified(m, h + back, TwoBytes(m).starts(h + back) & untested);
  return i == npos ? npos : back + i;
}

// A set of byte pairs (every slot filled), each byte in every lane.
struct LanePairs {
  std::array<Bytes, 4> lead, next;
  static_assert(std::tuple_size_v<decltype(BytePairs::lead)> == 4);

  explicit LanePairs(const BytePairs& p)
      : lead{Bytes::splat(static_cast<char>(p.lead[0])), Bytes::splat(static_cast<char>(p.lead[1])),
             Bytes::splat(static_cast<char>(p.lead[2])),
             Bytes::splat(static_cast<char>(p.lead[3]))},
        next{Bytes::splat(static_cast<char>(p.next[0])), Bytes::splat(static_cast<char>(p.next[1])),
             Bytes::splat(static_cast<char>(p.next[2])),
             Bytes::splat(static_cast<char>(p.next[3]))} {}

  // The register's positions from `at` where a pair starts (bit i for `at + i`).
  std::uint64_t starts(const char* at) const {
    const Bytes a = Bytes::load(at);
    const Bytes b = Bytes::load(at + 1);
    return ((a.eq(lead[0]) & b.eq(next[0])) | (a.eq(lead[1]) & b.eq(next[1])) |
            (a.eq(lead[2]) & b.eq(next[2])) | (a.eq(lead[3]) & b.eq(next[3])))
        .bits();
  }
};

// Where the first of the pairs starts in `h` (n >= 2 bytes), npos when none does. The last
// register ends at the last pair and may look at positions the one before it saw again, where it
// found none.
KESA_KERNEL static std::size_t first_pair(const BytePairs& p, const char* h, std::size_t n) {
  constexpr std::size_t width = Bytes::kWidth;
  if (n < width + 1) return pair_from(p, h, 0, n - 2);
  const LanePairs pairs(p);
  std::size_t s = 0;
  for (; s + width + 1 <= n; s += width) {
    if (const std::uint64_t found = pairs.starts(h + s); found != 0) {
      return s + static_cast<std::size_t>(__builtin_ctzll(found));
    }
  }
  if (s + 1 >= n) return std::string_view::npos;
  const std::size_t back = n - 1 - width;
  const std::uint64_t found = pairs.starts(h + back);
  return found == 0 ? std::string_view::npos
                    : back + static_cast<std::size_t>(__builtin_ctzll(found));
}
