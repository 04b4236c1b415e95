// The HTML escaping of export_text.cpp over a lane type (simd_lanes.hpp): included once per
// level, inside that level's namespace and target region. 64 bytes at a time as a bit mask; the
// bytes between two characters to replace are copied a whole lane at a time, so that text as
// dense with quotes as a JSON line costs a few instructions per quote and one branch per block.

// The bytes of the 64 at `p` that a pass stops at, bit i for byte i: & < > " ' and, when
// `kStopUnprintable`, every byte that is not printable ASCII (controls, DEL, non-ASCII).
template <class Bytes, bool kStopUnprintable>
std::uint64_t html_stop_mask(const char* p) {
  const Bytes amp = Bytes::splat('&');
  const Bytes lt = Bytes::splat('<');
  const Bytes gt = Bytes::splat('>');
  const Bytes quot = Bytes::splat('"');
  const Bytes apos = Bytes::splat('\'');
  const Bytes space = Bytes::splat(0x20);
  const Bytes del = Bytes::splat(0x7F);
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
    const Bytes v = Bytes::load(p + k * Bytes::kWidth);
    auto hits = v.eq(amp) | v.eq(lt) | v.eq(gt) | v.eq(quot) | v.eq(apos);
    // A signed compare below 0x20 also holds for every byte from 0x80 up.
    if constexpr (kStopUnprintable) hits = hits | v.lt(space) | v.eq(del);
    mask |= hits.bits() << (k * Bytes::kWidth);
  }
  return mask;
}

// Copies `n` bytes (at most 64) from `from` to `to`, 32 at a time: reads and writes up to 32
// bytes more than asked (always at least 32). Most runs between two characters to replace in a
// JSON line are shorter than 32 bytes; a whole lane of 64 per run costs more than the rare loop.
template <class Bytes>
inline void copy_run(char* to, const char* from, std::size_t n) {
  std::size_t k = 0;
  do {
    std::memcpy(to + k, from + k, 32);
    k += 32;
  } while (k < n);
}

// Escapes `in[0, n)` at `w`, moving `w` past what it wrote; with `kStopUnprintable` it stops
// before the first byte that is not printable ASCII, left unwritten. Answers the index it
// stopped at, or `n`. Reads `in` up to the end of the 64-byte block after the one that holds
// in[n - 1]; writes at most 6 bytes per byte escaped, plus up to 64 bytes past them.
template <class Bytes, bool kStopUnprintable>
KESA_KERNEL std::size_t escape_blocks(const char* in, std::size_t n, char*& w) {
  char* out = w;
  for (std::size_t i = 0; i < n; i += 64) {
    const char* block = in + i;
    const std::size_t end = n - i < 64 ? n - i : 64;
    std::uint64_t mask = html_stop_mask<Bytes, kStopUnprintable>(block);
    if (end < 64) mask &= (std::uint64_t{1} << end) - 1;
    std::size_t from = 0;  // the first byte of the block not yet written
    for (; mask != 0; mask &= mask - 1) {
      const auto at = static_cast<std::size_t>(__builtin_ctzll(mask));
      copy_run<Bytes>(out, block + from, at - from);
      out += at - from;
      const auto c = static_cast<unsigned char>(block[at]);
      if (kStopUnprintable && static_cast<unsigned char>(c - 0x20) >= 0x5F) {
        w = out;
        return i + at;
      }
      const HtmlPiece& piece = kHtmlPieces[c];
      std::memcpy(out, piece.bytes, 8);
      out += piece.size;
      from = at + 1;
    }
    copy_run<Bytes>(out, block + from, end - from);
    out += end - from;
  }
  w = out;
  return n;
}
