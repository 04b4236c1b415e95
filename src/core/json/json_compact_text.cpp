#include "core/json/json_compact_text.hpp"

#include <cstdint>
#include <cstring>

#include "core/json/json_bits.hpp"
#include "core/platform/simd_lanes.hpp"

namespace kesa::json::text {
namespace {

// The bytes of one 64-byte block (bit i for byte i) that an array of integers alone holds:
// digits, brackets, and commas with them; `others` for every other byte.
struct Plain {
  std::uint64_t digits = 0, opens = 0, closes = 0, others = 0;
};

Plain plain_of(const char* p) noexcept {
  using simd::sse2::Bytes;
  const Bytes open = Bytes::splat('['), close = Bytes::splat(']'), comma = Bytes::splat(','),
              below_digits = Bytes::splat('0'), past_digits = Bytes::splat('9' + 1);
  Plain c;
  std::uint64_t plain = 0;
  for (std::size_t i = 0; i < 64; i += Bytes::kWidth) {
    const Bytes b = Bytes::load(p + i);
    const auto digits = b.lt(past_digits).and_not(b.lt(below_digits));
    const auto opens = b.eq(open), closes = b.eq(close);
    c.digits |= digits.bits() << i;
    c.opens |= opens.bits() << i;
    c.closes |= closes.bits() << i;
    plain |= (digits | opens | closes | b.eq(comma)).bits() << i;
  }
  c.others = ~plain;
  return c;
}

// The classes of the other bytes of a block, for the blocks that hold some.
struct Classes {
  std::uint64_t quotes = 0, backslashes = 0, minus = 0, zeros = 0, e = 0;
  std::uint64_t escape_letters = 0;  // 'u' and '/': rewritten after a backslash
  std::uint64_t foreign = 0;         // outside strings, not in the writer's form
};

Classes classes_of(const char* p) noexcept {
  using simd::sse2::Bytes;
  const Bytes quote = Bytes::splat('"'), backslash = Bytes::splat('\\'), zero = Bytes::splat('0'),
              minus = Bytes::splat('-'), e = Bytes::splat('e'), u = Bytes::splat('u'),
              slash = Bytes::splat('/'), past_space = Bytes::splat(' ' + 1),
              brace = Bytes::splat('{'), dot = Bytes::splat('.'), upper_e = Bytes::splat('E');
  Classes c;
  for (std::size_t i = 0; i < 64; i += Bytes::kWidth) {
    const Bytes b = Bytes::load(p + i);
    c.quotes |= b.eq(quote).bits() << i;
    c.backslashes |= b.eq(backslash).bits() << i;
    c.minus |= b.eq(minus).bits() << i;
    c.zeros |= b.eq(zero).bits() << i;
    c.e |= b.eq(e).bits() << i;
    c.escape_letters |= (b.eq(u) | b.eq(slash)).bits() << i;
    // White space (bytes from 0x80 up count too: outside strings they never occur), objects,
    // and the signs of numbers that are not integers ('+' follows an exponent's letter, and
    // 'e' counts after a digit).
    c.foreign |= (b.lt(past_space) | b.eq(brace) | b.eq(dot) | b.eq(upper_e)).bits() << i;
  }
  return c;
}

// Bit i of `digits`: the start of a run of more than kVerbatimDigits set bits.
std::uint64_t long_runs(std::uint64_t digits) noexcept {
  std::uint64_t m = digits;  // bit i: bits i up to i + covered - 1 are all set
  std::size_t covered = 1;
  for (; covered * 2 <= kVerbatimDigits + 1; covered *= 2) m &= m >> covered;
  for (; covered < kVerbatimDigits + 1; ++covered) m &= digits >> covered;
  return m;
}

// Whether a block's brackets leave the array open, at `depth` before them, without following
// them one by one: when there are fewer closing ones than the depth, or when they alternate
// (the brackets at odd ranks all opening, or all closing with the depth at least 2), as the
// items of an array of small arrays do.
bool stays_open(std::uint64_t opens, std::uint64_t closes, std::size_t depth) noexcept {
  if (static_cast<std::size_t>(simd::sse2::Bytes::count_bits(closes)) < depth) return true;
  const std::uint64_t brackets = opens | closes;
  const std::uint64_t odd = brackets & bits::prefix_xor(brackets);  // the 1st, 3rd, ... bracket
  return (depth >= 1 && odd == opens) || (depth >= 2 && odd == closes);
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A short array of integers and literals, byte by byte: its end, or kNot when it holds
// anything else within its first bytes (the blocks then decide).
std::size_t short_array_end(std::string_view text, std::size_t at) noexcept {
  constexpr std::size_t kShort = 24;
  const std::size_t stop = text.size() - at < kShort ? text.size() : at + kShort;
  std::size_t digits = 0;
  for (std::size_t p = at + 1; p < stop; ++p) {
    const char c = text[p];
    if (is_digit(c)) {
      if (++digits > kVerbatimDigits || (c == '0' && digits == 1 && text[p - 1] == '-')) break;
      continue;
    }
    if (c == ']') return p + 1;
    if (c == 'e' && digits > 0) break;
    digits = 0;
    // The letters of true, false and null, the comma and the minus.
    if (c == ',' || c == '-' || c == 't' || c == 'r' || c == 'u' || c == 'e' || c == 'f' ||
        c == 'a' || c == 'l' || c == 's' || c == 'n') {
      continue;
    }
    break;
  }
  return CompactSpan::kNot;
}

}  // namespace

CompactSpan compact_array(std::string_view text, std::size_t at, std::size_t most) noexcept {
  const std::size_t n = text.size();
  CompactSpan span;
  if (const std::size_t end = short_array_end(text, at); end != CompactSpan::kNot) {
    span.end = end;
    span.read = end - at;
    return span;
  }
  std::uint64_t in_string = 0;  // all ones when a string runs on into the next block
  bool escape_carry = false;
  std::uint64_t digit_carry = 0, minus_carry = 0;
  std::size_t run = 0;  // digits outside strings that end the blocks before
  std::size_t depth = 0;
  char tail[64];
  for (std::size_t block = at; block < n; block += 64) {
    span.read = block - at;
    if (block - at >= most) return span;
    const char* p = text.data() + block;
    const std::size_t left = n - block;
    if (left < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, p, left);
      p = tail;
    }
    const Plain plain = plain_of(p);
    std::uint64_t digits = plain.digits, opens = plain.opens, closes = plain.closes, bad = 0;
    // A block of integers, commas and brackets alone, outside strings (a byte escaped at its
    // start is in one), with no "-" before it, needs only its digits and brackets looked at.
    if (plain.others != 0 || in_string != 0 || minus_carry != 0) {
      const Classes c = classes_of(p);
      const std::uint64_t escaped = bits::escaped_bytes(c.backslashes, escape_carry);
      const std::uint64_t quotes = c.quotes & ~escaped;
      // From an opening quote up to (not including) its closing one.
      const std::uint64_t strings = bits::prefix_xor(quotes) ^ in_string;
      in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
      const std::uint64_t outside = ~strings;
      digits &= outside;
      opens &= outside;
      closes &= outside;
      const std::uint64_t minus = c.minus & outside;
      bad = (c.foreign & outside) | (escaped & c.escape_letters) |
            (c.e & outside & (digits << 1 | digit_carry)) |
            (c.zeros & outside & (minus << 1 | minus_carry));
      minus_carry = minus >> 63;
    }
    bad |= long_runs(digits);
    const std::size_t lead = digits == ~std::uint64_t{0} ? 64 : __builtin_ctzll(~digits);
    if (run > 0 && run + lead > kVerbatimDigits) bad |= 1;
    run = digits == ~std::uint64_t{0} ? run + 64 : __builtin_clzll(~digits);
    digit_carry = digits >> 63;
    // The array ends in this block when depth reaches 0 here: the block is read up to there.
    std::uint64_t within = ~std::uint64_t{0};
    std::size_t end = CompactSpan::kNot;
    if (stays_open(opens, closes, depth)) {
      depth += static_cast<std::size_t>(simd::sse2::Bytes::count_bits(opens)) -
               static_cast<std::size_t>(simd::sse2::Bytes::count_bits(closes));
    } else {
      for (std::uint64_t rest = opens | closes; rest != 0; rest &= rest - 1) {
        const std::uint64_t bit = rest & (~rest + 1);
        if ((opens & bit) != 0) {
          ++depth;
        } else if (--depth == 0) {
          within = bit | (bit - 1);
          end = block + static_cast<std::size_t>(__builtin_ctzll(bit)) + 1;
          break;
        }
      }
    }
    bad &= within;
    if (bad != 0) {
      span.read = block - at + static_cast<std::size_t>(__builtin_ctzll(bad));
      return span;
    }
    if (end != CompactSpan::kNot) {
      span.end = end;
      span.read = end - at;
      return span;
    }
  }
  span.read = n - at;
  return span;
}

}  // namespace kesa::json::text
