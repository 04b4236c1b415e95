// The block masks of line_blocks.cpp over a lane type (simd_lanes.hpp): the members of each
// level's copy of the family (simd_targets.inl), `Bytes` being that level's lanes. A 64-byte
// block is 64 / kWidth registers.

KESA_KERNEL static void name_blocks(std::string_view line, std::size_t first, std::size_t count,
                                    std::string_view letters, NameBlock* out) {
  Bytes letter[kMaxLetters];
  for (std::size_t j = 0; j < letters.size(); ++j) letter[j] = Bytes::splat(letters[j]);
  const Bytes quote = Bytes::splat('"');
  const Bytes backslash = Bytes::splat('\\');
  const Bytes fold = Bytes::splat(0x20);
  const Bytes u = Bytes::splat('u');
  char tail[kTail];
  for (std::size_t b = 0; b < count; ++b) {
    const BlockAt at = block_at(line, (first + b) * kBlock, 1, tail);
    std::uint64_t starts = 0;
    std::uint64_t escapes = 0;
    for (std::size_t part = 0; part < kBlock / Bytes::kWidth; ++part) {
      const std::size_t shift = part * Bytes::kWidth;
      const Bytes a = Bytes::load(at.p + shift);
      const Bytes next = Bytes::load(at.p + shift + 1);
      const Bytes folded = next | fold;
      auto any = Bytes::Mask::none();
      for (std::size_t j = 0; j < letters.size(); ++j) any = any | folded.eq(letter[j]);
      starts |= (a.eq(quote) & any).bits() << shift;
      escapes |= (a.eq(backslash) & next.eq(u)).bits() << shift;
    }
    out[b] = {shifted(starts, at.shift), shifted(escapes, at.shift)};
  }
}

KESA_KERNEL static void shape_blocks(std::string_view line, std::size_t first, std::size_t count,
                                     ShapeBlock* out) {
  const Bytes quote = Bytes::splat('"');
  const Bytes backslash = Bytes::splat('\\');
  const Bytes fold = Bytes::splat(0x20);
  const Bytes opener = Bytes::splat('{');  // '{' or '[' with the 0x20 bit set
  const Bytes closer = Bytes::splat('}');  // '}' or ']' likewise
  const Bytes u = Bytes::splat('u');
  char tail[kTail];
  for (std::size_t b = 0; b < count; ++b) {
    const BlockAt at = block_at(line, (first + b) * kBlock, 0, tail);
    ShapeBlock m{};
    for (std::size_t part = 0; part < kBlock / Bytes::kWidth; ++part) {
      const std::size_t shift = part * Bytes::kWidth;
      const Bytes a = Bytes::load(at.p + shift);
      const Bytes folded = a | fold;
      m.quotes |= a.eq(quote).bits() << shift;
      m.backslashes |= a.eq(backslash).bits() << shift;
      m.opens |= folded.eq(opener).bits() << shift;
      m.closes |= folded.eq(closer).bits() << shift;
      m.us |= a.eq(u).bits() << shift;
    }
    out[b] = {shifted(m.quotes, at.shift), shifted(m.backslashes, at.shift),
              shifted(m.opens, at.shift), shifted(m.closes, at.shift), shifted(m.us, at.shift)};
  }
}
