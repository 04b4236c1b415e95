// The LF count and skip of lf_search.cpp over a lane type (simd_lanes.hpp): the members of each
// level's copy of the family (simd_targets.inl), `Bytes` being that level's lanes. 64 bytes at a
// time as a bit mask.

// The LFs of the 64 bytes at `p`, bit i for byte i.
static std::uint64_t lf_mask(const char* p) {
  const Bytes lf = Bytes::splat('\n');
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
    mask |= Bytes::load(p + k * Bytes::kWidth).eq(lf).bits() << (k * Bytes::kWidth);
  }
  return mask;
}

KESA_KERNEL static std::size_t count(const char* p, std::size_t n) {
  std::size_t total = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    total += static_cast<std::size_t>(Bytes::count_bits(lf_mask(p + i)));
  }
  return total + count_tail(p + i, n - i);
}

KESA_KERNEL static std::size_t skip(const char* p, std::size_t n, std::uint64_t& need) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const std::uint64_t mask = lf_mask(p + i);
    const auto c = static_cast<std::uint64_t>(Bytes::count_bits(mask));
    if (c < need) {
      need -= c;
      continue;
    }
    const std::size_t at = i + past_kth_bit(mask, need);
    need = 0;
    return at;
  }
  return skip_tail(p, i, n, need);
}
