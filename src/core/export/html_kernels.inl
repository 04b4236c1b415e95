// The HTML escaping of export_text.cpp over a lane type (simd_lanes.hpp): included once per
// level, inside that level's namespace and target region. 64 bytes at a time as a bit mask; the
// bytes between two characters to replace are copied a whole lane at a time, so that text as
// dense with quotes as a JSON line costs a few instructions per quote and one branch per block.

// The bytes of the 64 at `p` that HTML replaces (& < > " '), and those that are not printable
// ASCII (controls, DEL, non-ASCII; only when `kStopUnprintable`), bit i for byte i.
struct HtmlMasks {
  std::uint64_t replace = 0;
  std::uint64_t unprintable = 0;
};

template <class Bytes, bool kStopUnprintable>
HtmlMasks html_masks(const char* p) {
  const Bytes amp = Bytes::splat('&');
  const Bytes lt = Bytes::splat('<');
  const Bytes gt = Bytes::splat('>');
  const Bytes quot = Bytes::splat('"');
  const Bytes apos = Bytes::splat('\'');
  const Bytes space = Bytes::splat(0x20);
  const Bytes del = Bytes::splat(0x7F);
  HtmlMasks masks;
  for (std::size_t k = 0; k < 64 / Bytes::kWidth; ++k) {
    const Bytes v = Bytes::load(p + k * Bytes::kWidth);
    const auto replace = v.eq(amp) | v.eq(lt) | v.eq(gt) | v.eq(quot) | v.eq(apos);
    masks.replace |= replace.bits() << (k * Bytes::kWidth);
    if constexpr (kStopUnprintable) {
      // A signed compare below 0x20 also holds for every byte from 0x80 up.
      masks.unprintable |= (v.lt(space) | v.eq(del)).bits() << (k * Bytes::kWidth);
    }
  }
  return masks;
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
    std::size_t end = n - i < 64 ? n - i : 64;
    const HtmlMasks masks = html_masks<Bytes, kStopUnprintable>(block);
    std::uint64_t mask = masks.replace;
    bool stop = false;
    // The block ends at the text's end, or at the first byte that is not printable ASCII.
    const std::uint64_t unprintable =
        end < 64 ? masks.unprintable & ((std::uint64_t{1} << end) - 1) : masks.unprintable;
    if (kStopUnprintable && unprintable != 0) {
      end = static_cast<std::size_t>(__builtin_ctzll(unprintable));
      stop = true;
    }
    if (end < 64) mask &= (std::uint64_t{1} << end) - 1;
    std::size_t from = 0;  // the first byte of the block not yet written
    for (; mask != 0; mask &= mask - 1) {
      const auto at = static_cast<std::size_t>(__builtin_ctzll(mask));
      copy_run<Bytes>(out, block + from, at - from);
      out += at - from;
      const HtmlPiece& piece = kHtmlPieces[static_cast<unsigned char>(block[at])];
      std::memcpy(out, piece.bytes, 8);
      out += piece.size;
      from = at + 1;
    }
    copy_run<Bytes>(out, block + from, end - from);
    out += end - from;
    if (stop) {
      w = out;
      return i + end;
    }
  }
  w = out;
  return n;
}
