// Positions in JSON text that the reader has accepted, for the walk over it (json_text_walk.hpp)
// and its parts: where strings, numbers, values and containers end, found without checking
// what the reader has already checked; a key's hash from the characters the reader keeps; and
// the first escape in a string that the writer does not write as the text has it.
//
// Internal to the walk. Pure; any thread. Every offset must lie in accepted text, as the
// walk's own contract says.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/json/json_bits.hpp"
#include "core/json/json_chars.hpp"
#include "core/json/json_text.hpp"
#include "core/platform/simd_lanes.hpp"

namespace kesa::json::walk {

// The bits of `x` below bit `n` (all of them from 64 up).
inline std::uint64_t bits_below(std::uint64_t x, std::size_t n) {
  return n >= 64 ? x : x & ((std::uint64_t{1} << n) - 1);
}

// What a string's content holds, 64 bytes at a time, bit i for byte i: its closing quote (a
// quote that no backslash escapes) and the letters of the escapes the writer rewrites (\u and
// \/), found without a step per backslash (bits::escaped_bytes). The blocks are read in turn
// from a point outside any escape; bytes past the text read as zeros.
class StringBlocks {
 public:
  struct Block {
    std::uint64_t quotes;
    std::uint64_t rewritten;
  };

  StringBlocks(const char* s, std::size_t n) : s_(s), n_(n) {}

  // The block at `at`: the previous one's next, or the first.
  Block next(std::size_t at) {
    using Bytes = simd::sse2::Bytes;
    char padded[64];
    const char* b = s_ + at;
    if (at + 64 > n_) {
      std::memset(padded, 0, sizeof padded);
      if (at < n_) std::memcpy(padded, s_ + at, n_ - at);
      b = padded;
    }
    static_assert(Bytes::kWidth == 16);
    const Bytes quote = Bytes::splat('"');
    const Bytes backslash = Bytes::splat('\\');
    const Bytes v[4] = {Bytes::load(b), Bytes::load(b + 16), Bytes::load(b + 32),
                        Bytes::load(b + 48)};
    // Most blocks of a long string hold neither: one test for the four vectors.
    const auto stops = [&](const Bytes& x) { return x.eq(quote) | x.eq(backslash); };
    if (!carry_ && ((stops(v[0]) | stops(v[1])) | (stops(v[2]) | stops(v[3]))).bits() == 0) {
      return {0, 0};
    }
    const Bytes u = Bytes::splat('u');
    const Bytes slash = Bytes::splat('/');
    std::uint64_t quotes = 0;
    std::uint64_t backslashes = 0;
    std::uint64_t letters = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      quotes |= v[k].eq(quote).bits() << (16 * k);
      backslashes |= v[k].eq(backslash).bits() << (16 * k);
      letters |= (v[k].eq(u) | v[k].eq(slash)).bits() << (16 * k);
    }
    const std::uint64_t escaped = bits::escaped_bytes(backslashes, carry_);
    return {quotes & ~escaped, letters & escaped};
  }

 private:
  const char* s_;
  std::size_t n_;
  bool carry_ = false;  // the next block's first byte is escaped
};

// Positions in accepted text, found without checking what the reader has already checked.
class Text {
 public:
  explicit Text(std::string_view text = {}) : s_(text.data()), n_(text.size()) {}

  std::string_view view(std::size_t from, std::size_t to) const { return {s_ + from, to - from}; }
  const char* data() const { return s_; }
  char at(std::size_t p) const { return p < n_ ? s_[p] : '\0'; }
  std::size_t ws(std::size_t p) const {
    while (p < n_ && chars::is_ws(static_cast<unsigned char>(s_[p]))) ++p;
    return p;
  }

  // From the opening quote at `p`: the offset after the closing one, the first quote after
  // an even run of backslashes.
  std::size_t string_end(std::size_t p) const {
    return text::string_end(std::string_view(s_, n_), p);
  }

  // From a string value's opening quote at `p`: the offset after its closing quote, and in
  // `first` the backslash of the first escape in between that the writer does not write as
  // the text has it (\u or \/), or kNowhere. One scan, 64 bytes at a time and no step per
  // escape: a long string's bytes are read once before they are copied, not once for its end
  // and again for its escapes.
  std::size_t string_end_rewritten(std::size_t p, std::size_t& first) const;

  // From a string's opening quote at `p`: the offset after its closing quote, or kNowhere when
  // an escape the writer rewrites stands before it (read no further than that escape).
  std::size_t plain_string_end(std::size_t p) const;

  // From a key's opening quote at `p`: the offset after its closing quote, and in `escaped`
  // whether a backslash stands in between.
  std::size_t key_end(std::size_t p, bool& escaped) const {
    return text::string_end(std::string_view(s_, n_), p, &escaped);
  }

  std::size_t number_end(std::size_t p) const {
    while (p < n_) {
      const char c = s_[p];
      if (!chars::is_digit(static_cast<unsigned char>(c)) && c != '-' && c != '+' && c != '.' &&
          c != 'e' && c != 'E') {
        break;
      }
      ++p;
    }
    return p;
  }

  // From the first byte of a value: the offset after it.
  std::size_t value_end(std::size_t p) const {
    switch (at(p)) {
      case '"':
        return string_end(p);
      case '[':
      case '{':
        return container_end(p + 1);
      case 't':
      case 'n':
        return p + 4;
      case 'f':
        return p + 5;
      default:
        return number_end(p);
    }
  }

  // From anywhere between two tokens inside a container: the offset after its closing bracket.
  std::size_t container_end(std::size_t p) const {
    std::size_t depth = 1;
    for (;;) {
      p = next_structural(p);
      if (p >= n_) return n_;
      const char c = s_[p];
      if (c == '"') {
        p = string_end(p);
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (--depth == 0) {
        return p + 1;
      }
      ++p;
    }
  }

 private:
  // The next '"', '[', ']', '{' or '}' at or after `p` (or the end). Setting bit 0x20 maps
  // '[' to '{' and ']' to '}' and no other byte to either.
  std::size_t next_structural(std::size_t p) const {
    using Bytes = simd::sse2::Bytes;
    const Bytes quote = Bytes::splat('"');
    const Bytes open = Bytes::splat('{');
    const Bytes close = Bytes::splat('}');
    const Bytes lower = Bytes::splat(0x20);
    while (p + Bytes::kWidth <= n_) {
      const Bytes v = Bytes::load(s_ + p);
      const Bytes folded = v | lower;
      const std::uint64_t hits = (v.eq(quote) | folded.eq(open) | folded.eq(close)).bits();
      if (hits != 0) return p + static_cast<std::size_t>(__builtin_ctzll(hits));
      p += Bytes::kWidth;
    }
    for (; p < n_; ++p) {
      const char c = s_[p];
      if (c == '"' || (c | 0x20) == '{' || (c | 0x20) == '}') return p;
    }
    return n_;
  }

  const char* s_;
  std::size_t n_;
};

inline bool has_backslash(std::string_view s) {
  return std::memchr(s.data(), '\\', s.size()) != nullptr;
}

inline constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

// The 128-bit product of `a` and `b` folded to 64 bits.
inline std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A key's hash from the characters the reader keeps: equal keys hash alike, whatever their
// text; unequal ones that collide cost their object a second reading, never a wrong answer.
// Reads only the key's own bytes, a short key in two overlapping loads.
inline std::uint64_t hash_key(std::string_view key) {
  constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642full;
  constexpr std::uint64_t kSeed1 = 0xe7037ed1a0b428dbull;
  const auto load = [](const char* p, auto word) {
    decltype(word) v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<std::uint64_t>(v);
  };
  const char* s = key.data();
  std::size_t n = key.size();
  std::uint64_t h = kSeed0 ^ n;
  while (n > 16) {
    h = fold_product(load(s, std::uint64_t{}) ^ kSeed1, load(s + 8, std::uint64_t{}) ^ h);
    s += 16;
    n -= 16;
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = load(s, std::uint64_t{});
    b = load(s + n - 8, std::uint64_t{});
  } else if (n >= 4) {
    a = load(s, std::uint32_t{});
    b = load(s + n - 4, std::uint32_t{});
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(s[i] & 0xFF); };
    a = byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
  }
  return fold_product(a ^ kSeed1 ^ n, b ^ h);
}

// In string content s[from, to): the backslash of the first escape that the writer does not
// write as the text has it, \u or \/ (its others, \" \\ \b \f \n \r \t, it writes alike), or
// kNowhere. An escape whose backslash lies before `to` counts though its letter lies at `to`.
// Reads no byte past `to`.
std::size_t first_rewritten_escape(const char* s, std::size_t from, std::size_t to);

// Most strings of a record are short: one vector finds their end and shows them free of
// backslashes (as text::string_end finds them), or the end of the text is near; kNowhere when
// the string needs the blocks.
inline std::size_t short_plain_string_end(const char* s, std::size_t n, std::size_t p) {
  using Bytes = simd::sse2::Bytes;
  if (p + 1 + Bytes::kWidth > n) return kNowhere;
  const Bytes v = Bytes::load(s + p + 1);
  const std::uint64_t quotes = v.eq(Bytes::splat('"')).bits();
  const std::uint64_t before = (quotes & (0 - quotes)) - 1;  // bytes before the first quote
  if (quotes == 0 || (v.eq(Bytes::splat('\\')).bits() & before) != 0) return kNowhere;
  return p + 2 + static_cast<std::size_t>(__builtin_ctzll(quotes));
}

inline std::size_t Text::plain_string_end(std::size_t p) const {
  if (const std::size_t end = short_plain_string_end(s_, n_, p); end != kNowhere) return end;
  StringBlocks blocks(s_, n_);
  for (std::size_t at = p + 1; at < n_; at += 64) {
    const StringBlocks::Block block = blocks.next(at);
    if (block.quotes == 0) {
      if (block.rewritten != 0) return kNowhere;
      continue;
    }
    const auto end = static_cast<std::size_t>(__builtin_ctzll(block.quotes));
    return bits_below(block.rewritten, end) != 0 ? kNowhere : at + end + 1;
  }
  return n_;
}

inline std::size_t Text::string_end_rewritten(std::size_t p, std::size_t& first) const {
  first = kNowhere;
  if (const std::size_t end = short_plain_string_end(s_, n_, p); end != kNowhere) return end;
  StringBlocks blocks(s_, n_);
  for (std::size_t at = p + 1; at < n_; at += 64) {
    const StringBlocks::Block block = blocks.next(at);
    std::uint64_t rewritten = block.rewritten;
    if (block.quotes != 0) {
      const auto end = static_cast<std::size_t>(__builtin_ctzll(block.quotes));
      rewritten = bits_below(rewritten, end);
      if (first == kNowhere && rewritten != 0) {
        first = at + static_cast<std::size_t>(__builtin_ctzll(rewritten)) - 1;
      }
      return at + end + 1;
    }
    if (first == kNowhere && rewritten != 0) {
      first = at + static_cast<std::size_t>(__builtin_ctzll(rewritten)) - 1;
    }
  }
  return n_;
}

}  // namespace kesa::json::walk
