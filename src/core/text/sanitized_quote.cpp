#include "core/text/sanitized_quote.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
// SSE2 as it is: the x86-64 baseline (CMakeLists.txt), as display.cpp uses it.
#include <emmintrin.h>

#include "core/text/display.hpp"
#include "core/text/text_blocks.hpp"
#include "core/text/utf8.hpp"

namespace kesa {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

using text_blocks::below;

// Whether each byte of `v` is one the literal does not copy as it is: a control, DEL, a quote,
// a backslash or a non-ASCII byte (which may be ill-formed or have an escape). One added to a
// byte and compared signed below 0x21 holds for the controls (0x01 to 0x20), DEL (0x80) and
// every byte from 0x80 (0x81 up to 0xFF, and 0xFF wraps to 0), and for no other.
inline __m128i special_bytes(__m128i v) {
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(1));
  return _mm_or_si128(
      _mm_cmplt_epi8(shifted, _mm_set1_epi8(0x21)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
}

inline std::uint64_t special_bits(__m128i v) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(special_bytes(v)));
}

// The first such byte at or after `i`, or `n`. Read 64 bytes at a time, one test for the
// four vectors, since long runs without any are what large records mostly hold.
std::size_t next_special(const char* p, std::size_t i, std::size_t n) {
  const auto load = [p](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  };
  for (; i + 64 <= n; i += 64) {
    const __m128i a = special_bytes(load(i));
    const __m128i b = special_bytes(load(i + 16));
    const __m128i c = special_bytes(load(i + 32));
    const __m128i d = special_bytes(load(i + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
    const std::uint64_t bits =
        static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
        (std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(b))} << 16) |
        (std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(c))} << 32) |
        (std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(d))} << 48);
    return i + static_cast<std::size_t>(__builtin_ctzll(bits));
  }
  for (; i + 16 <= n; i += 16) {
    if (const std::uint64_t bits = special_bits(load(i)); bits != 0) {
      return i + static_cast<std::size_t>(__builtin_ctzll(bits));
    }
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') return i;
  }
  return n;
}

// The special bytes of the 64 at `p`, bit i for byte i: quotes and backslashes, which the
// literal writes with a backslash before them, and the others. Both are empty for a block
// without any, found with one test.
struct Specials {
  std::uint64_t escaped = 0;
  std::uint64_t other = 0;
  std::uint64_t high = 0;  // of the others, the bytes from 0x80 up
};

inline Specials block_specials(const char* p) {
  __m128i escaped[4];
  __m128i other[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    other[k] = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x21));
    escaped[k] =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  }
  const __m128i any = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(escaped[0], escaped[1]), _mm_or_si128(escaped[2], escaped[3])),
      _mm_or_si128(_mm_or_si128(other[0], other[1]), _mm_or_si128(other[2], other[3])));
  if (_mm_movemask_epi8(any) == 0) return {};
  const auto bits = [](const __m128i(&m)[4]) {
    std::uint64_t out = 0;
    for (int k = 0; k < 4; ++k) {
      out |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(m[k]))} << (16 * k);
    }
    return out;
  };
  Specials specials{bits(escaped), bits(other), 0};
  if (specials.other != 0) {
    for (int k = 0; k < 4; ++k) {
      specials.high |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k))))}
                       << (16 * k);
    }
  }
  return specials;
}

// The set bits of `x`, summed in parallel: the baseline has no POPCNT instruction.
inline std::size_t count_bits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<std::size_t>((x * 0x0101010101010101) >> 56);
}

// The visible escape of `cp` (a control, C1 or invisible formatting character), its
// backslashes doubled as the JSON form writes them; escapes hold no quote or control.
struct QuotedEscape {
  char text[24];
  std::size_t size = 0;

  // Empty for a character shown as it is.
  explicit QuotedEscape(char32_t cp) {
    std::string escape;  // at most "<U+10FFFF>": kept in the string itself
    append_char_escape(cp, escape);
    for (const char c : escape) {
      if (c == '\\') text[size++] = '\\';
      text[size++] = c;
    }
  }
  std::string_view view() const { return {text, size}; }
};

// Hands `sink` the literal's pieces between its quotes from the bytes' character at `i` on: the
// runs of bytes copied as they are, each up to the next byte that is not (`plain`, which returns
// where that is), the characters from 0x80 up copied as they are (`run`) and the texts that
// stand for the others (`piece`).
template <typename Sink>
void walk(std::string_view bytes, Sink& sink, std::size_t i = 0) {
  const char* const p = bytes.data();
  const std::size_t n = bytes.size();
  for (;;) {
    i = sink.plain(p, i, n);
    if (i == n) break;
    const auto b = static_cast<unsigned char>(p[i]);
    std::size_t next = i + 1;
    if (b >= 0x80) {
      const Utf8Prefix prefix = utf8_prefix(bytes.substr(i));
      if (prefix.complete) {
        next = i + prefix.length;
        char32_t cp = 0;
        std::optional<QuotedEscape> escape;
        if (may_have_escape(b)) {
          decode_utf8(bytes.substr(i), cp);
          escape.emplace(cp);
        }
        if (escape && escape->size > 0) {
          sink.piece(escape->view());
        } else {
          sink.run(p + i, prefix.length);
        }
      } else {
        next = i + (prefix.length == 0 ? 1 : prefix.length);
        sink.piece(kReplacement);
      }
    } else if (b == '"') {
      sink.piece("\\\"");
    } else if (b == '\\') {
      sink.piece("\\\\");
    } else {
      sink.piece(QuotedEscape(b).view());
    }
    i = next;
  }
}

// Blocks of 64 bytes whose only special bytes are quotes and backslashes (the keys and strings
// of a JSON line) are taken whole, their escapes with them; the others stop at the first other
// special byte, and the last 63 bytes at the first special one.
// The first place they stop at is where the runs from the start end (`runs_end`).
// Over text known to be well-formed UTF-8 (`well_formed`) only the characters with an escape
// are looked for, but in the last block.
struct Counter {
  bool well_formed = false;
  std::size_t size = 0;
  std::size_t runs_end = kNotYet;
  static constexpr std::size_t kNotYet = static_cast<std::size_t>(-1);

  std::size_t plain(const char* p, std::size_t i, std::size_t n) {
    const std::size_t end = stop_after(p, i, n);
    if (runs_end == kNotYet) runs_end = end;
    return end;
  }
  std::size_t stop_after(const char* p, std::size_t i, std::size_t n) {
    for (; i + 64 <= n;) {
      const Specials specials = block_specials(p + i);
      const text_blocks::Take take =
          well_formed && i + 64 < n
              ? text_blocks::well_formed_take(p + i, specials.other, specials.high)
              : text_blocks::block_take(p + i, specials.other, specials.high);
      size += take.bytes + count_bits(below(specials.escaped, take.bytes));
      i += take.bytes;
      if (take.stop) return i;
    }
    const std::size_t end = next_special(p, i, n);
    size += end - i;
    return end;
  }
  void run(const char*, std::size_t n) { size += n; }
  void piece(std::string_view text) { size += text.size(); }
};

// The quotes and backslashes of the 64 bytes at `p`.
inline std::uint64_t quote_bits(const char* p) {
  std::uint64_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i quoted =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    out |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(quoted))} << (16 * k);
  }
  return out;
}

inline void copy16(char* to, const char* from) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

// Writes into storage of exactly the literal's size. The literal from any byte on is at least
// as long as the bytes from there, and its closing quote follows, so a store of 16 bytes at
// the place of a byte that has 15 more after it passes no end; what it stores past the bytes
// it stands for, what comes after overwrites.
struct Writer {
  char* at;

  // The `len` bytes at `p` (at most 64 of a block whose 64 are all there), a backslash before
  // each whose bit `escaped` sets. With `wide`, which says that 80 bytes may be read from `p`,
  // the runs between those bytes go a vector at a time, each stored in 16-byte pieces; without,
  // a block with any goes byte by byte. A block without any is stored whole and what follows
  // `len` overwritten.
  void block(const char* p, std::size_t len, std::uint64_t escaped, bool wide) {
    if (escaped == 0) {
      for (int k = 0; k < 4; ++k) copy16(at + 16 * k, p + 16 * k);
      at += len;
      return;
    }
    if (!wide) {
      for (std::size_t k = 0; k < len; ++k) {
        const std::size_t backslash = (escaped >> k) & 1;
        at[0] = '\\';
        at[backslash] = p[k];
        at += 1 + backslash;
      }
      return;
    }
    std::size_t from = 0;
    for (; escaped != 0; escaped &= escaped - 1) {
      const auto e = static_cast<std::size_t>(__builtin_ctzll(escaped));
      for (std::size_t k = from;; k += 16) {
        copy16(at + (k - from), p + k);
        if (k + 16 >= e) break;
      }
      at += e - from;
      *at++ = '\\';
      from = e;
    }
    for (std::size_t k = from; k < len; k += 16) copy16(at + (k - from), p + k);
    at += len - from;
  }

  // The bytes before `end` that the count found to be runs shown as they are: only their
  // quotes and backslashes are looked at.
  void runs(const char* p, std::size_t end, std::size_t n) {
    std::size_t i = 0;
    for (; i + 64 <= end; i += 64) block(p + i, 64, quote_bits(p + i), i + 80 <= n);
    for (; i < end; ++i) {
      const char c = p[i];
      const std::size_t backslash = c == '"' || c == '\\' ? 1 : 0;
      at[0] = '\\';
      at[backslash] = c;
      at += 1 + backslash;
    }
  }

  std::size_t plain(const char* p, std::size_t i, std::size_t n) {
    for (; i + 64 <= n;) {
      const Specials specials = block_specials(p + i);
      const text_blocks::Take take = text_blocks::block_take(p + i, specials.other, specials.high);
      block(p + i, take.bytes, below(specials.escaped, take.bytes), i + 80 <= n);
      i += take.bytes;
      if (take.stop) return i;
    }
    const std::size_t end = next_special(p, i, n);
    std::memcpy(at, p + i, end - i);
    at += end - i;
    return end;
  }
  void run(const char* p, std::size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
  void piece(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
};

}  // namespace

SanitizedQuote::SanitizedQuote(std::string_view bytes, bool well_formed) : bytes_(bytes) {
  Counter counter;
  counter.well_formed = well_formed;
  walk(bytes_, counter);
  size_ = counter.size + 2;
  runs_end_ = counter.runs_end;
}

void SanitizedQuote::append_to(std::string& out) const {
  const std::size_t start = out.size();
  const std::size_t size = start + size_;
  // Returns `size`, not the `n` passed: g++ 12's library passes the grown capacity there.
  out.resize_and_overwrite(size, [&](char* text, std::size_t) {
    Writer writer{text + start};
    writer.piece("\"");
    writer.runs(bytes_.data(), runs_end_, bytes_.size());
    walk(bytes_, writer, runs_end_);
    writer.piece("\"");
    return size;
  });
}

}  // namespace kesa
