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

#include "core/json/json_chars.hpp"
#include "core/json/json_text.hpp"
#include "core/platform/simd_lanes.hpp"

namespace kesa::json::walk {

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
  // `rewritten` whether an escape the writer does not write as the text has it (\u or \/)
  // stands in between. One scan for quotes and backslashes, 64 bytes at a time: a long
  // string's bytes are read once before they are copied, not once for its end and again for
  // its escapes. Every backslash it stops at begins an escape, since it steps over each escape
  // whole.
  std::size_t string_end_rewritten(std::size_t p, bool& rewritten) const {
    using Bytes = simd::sse2::Bytes;
    const Bytes quote = Bytes::splat('"');
    const Bytes backslash = Bytes::splat('\\');
    const auto stops = [&](std::size_t at) {
      const Bytes v = Bytes::load(s_ + at);
      return v.eq(quote) | v.eq(backslash);
    };
    rewritten = false;
    std::size_t q = p + 1;
    for (; q + 4 * Bytes::kWidth <= n_;) {
      const auto a = stops(q);
      const auto b = stops(q + Bytes::kWidth);
      const auto c = stops(q + 2 * Bytes::kWidth);
      const auto d = stops(q + 3 * Bytes::kWidth);
      if (((a | b) | (c | d)).bits() == 0) {
        q += 4 * Bytes::kWidth;
        continue;
      }
      // Every stop of the block in turn, but those that an escape before them steps over.
      std::uint64_t bits = a.bits() | b.bits() << 16 | c.bits() << 32 | d.bits() << 48;
      std::size_t next = q;  // where the next escape or the closing quote may start
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t at = q + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (at < next) continue;
        if (s_[at] == '"') return at + 1;
        const char letter = this->at(at + 1);
        if (letter == 'u' || letter == '/') rewritten = true;
        next = at + 2;
      }
      q = std::max(q + 4 * Bytes::kWidth, next);
    }
    for (;;) {
      while (q < n_ && s_[q] != '"' && s_[q] != '\\') ++q;
      if (q >= n_) return n_;
      if (s_[q] == '"') return q + 1;
      const char letter = at(q + 1);
      if (letter == 'u' || letter == '/') rewritten = true;
      q += 2;
    }
  }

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
std::size_t first_rewritten_escape(const char* s, std::size_t from, std::size_t to);

}  // namespace kesa::json::walk
