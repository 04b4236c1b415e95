#include "core/level_words.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "core/ascii.hpp"
#include "core/cpu.hpp"
#include "core/trim.hpp"

namespace kesa {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kChunk = 32;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_json_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the next byte from `at` that is not JSON white space is a colon.
bool colon_follows(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && is_json_space(static_cast<unsigned char>(bytes[at]))) ++at;
  return at < bytes.size() && bytes[at] == ':';
}

// The bytes from `s - 2` to `s + chunk + 1` (two before a chunk, one after): the bytes of the
// run where they exist, a quote (which may stand before a value) before its start and zero
// bytes (which start nothing) after its end.
const char* window_at(std::string_view bytes, std::size_t s, std::size_t chunk, char* copy) {
  const std::size_t n = bytes.size();
  if (s >= 2 && s + chunk + 1 <= n) return bytes.data() + s - 2;
  for (std::size_t i = 0; i < chunk + 3; ++i) {
    const std::size_t at = s + i;  // the byte at s - 2 + i, shifted by two to stay unsigned
    copy[i] = at < 2 ? '"' : (at - 2 < n ? bytes[at - 2] : '\0');
  }
  return copy;
}

// Whether the \u escape at `at` may write part of a level value: an ASCII letter or digit, or
// white space that reading a level trims. Any other character (the ESC of colour codes, the
// \u003c of HTML-safe encoders, a surrogate half, ...) only makes its text something that is
// no level, and the bytes around it are searched anyway. An escape cut short or not hex may.
bool escape_may_matter(std::string_view bytes, std::size_t at) {
  if (bytes.size() - at < 6) return true;
  char32_t code = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const unsigned char c = ascii_lower(static_cast<unsigned char>(bytes[i]));
    if (is_digit(c)) {
      code = code * 16 + (c - '0');
    } else if (c >= 'a' && c <= 'f') {
      code = code * 16 + (c - 'a' + 10);
    } else {
      return true;
    }
  }
  const bool alnum =
      (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
  return alnum || is_unicode_space(code);
}

// Whether a place the vector search marked (a word's first two bytes after a boundary, or a
// backslash before 'u') holds a whole word with a boundary after it. `by_first` has a bit per
// word for each first byte.
bool verify(std::string_view bytes, std::size_t at, const std::vector<std::string>& words,
            const std::array<std::uint32_t, 256>& by_first) {
  const auto first = static_cast<unsigned char>(bytes[at]);
  if (first == '\\') return escape_may_matter(bytes, at);
  for (std::uint32_t candidates = by_first[ascii_lower(first)]; candidates != 0;
       candidates &= candidates - 1) {
    const std::string& word = words[static_cast<std::size_t>(__builtin_ctz(candidates))];
    const std::size_t end = at + word.size();
    if (end >= bytes.size()) continue;  // a value is always followed by something
    bool same = true;
    for (std::size_t j = 1; same && j < word.size(); ++j) {
      same = ascii_lower(static_cast<unsigned char>(bytes[at + j])) ==
             static_cast<unsigned char>(word[j]);
    }
    if (!same) continue;
    const auto after = static_cast<unsigned char>(bytes[end]);
    if (is_digit(first)) {
      // A level number is a number value: after a colon or white space (not inside a string,
      // where digits are text), and followed by the end of the value.
      const unsigned char before = at > 0 ? static_cast<unsigned char>(bytes[at - 1]) : ':';
      if ((before == ':' || is_json_space(before)) &&
          (after == ',' || after == '}' || after == ']' || is_json_space(after))) {
        return true;
      }
    } else if (after < 0x23 || after >= 0x80 || after == '\\') {
      // A string followed by a colon is a key, never a value.
      if (after == '"' && colon_follows(bytes, end + 1)) continue;
      return true;
    }
  }
  return false;
}

// What the vector search looks for.
struct Search {
  const std::vector<std::string>& words;
  const std::string& firsts;
  const std::string& seconds;
  const std::vector<std::uint8_t>& pair_first;
  const std::vector<std::uint8_t>& pair_second;
  // Bucket bits per low and high nibble of a word's first byte, then of its second byte.
  const std::array<std::array<std::uint8_t, 16>, 4>& tables;
  const std::array<std::uint32_t, 256>& by_first;
};

// Distinct first and second bytes of the words at most (the SSE2 search compares each).
constexpr std::size_t kMaxSet = 32;

// The first of the places marked in `places` (a bit per byte from `s`) that `verify` confirms.
std::size_t first_place(std::string_view bytes, std::size_t s, std::uint64_t places,
                        const Search& search) {
  for (; places != 0; places &= places - 1) {
    const std::size_t at = s + static_cast<std::size_t>(__builtin_ctzll(places));
    if (at < bytes.size() && verify(bytes, at, search.words, search.by_first)) return at;
  }
  return npos;
}

// 16 bytes at a time (the x86-64 baseline).
std::size_t find_sse2(std::string_view bytes, const Search& search) {
  const __m128i fold = _mm_set1_epi8(0x20);
  __m128i firsts[kMaxSet];
  __m128i seconds[kMaxSet];
  for (std::size_t j = 0; j < search.firsts.size(); ++j)
    firsts[j] = _mm_set1_epi8(search.firsts[j]);
  for (std::size_t j = 0; j < search.seconds.size(); ++j) {
    seconds[j] = _mm_set1_epi8(search.seconds[j]);
  }
  const __m128i below = _mm_set1_epi8(0x23);
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i u = _mm_set1_epi8('u');
  char copy[kChunk + 8];
  for (std::size_t s = 0; s < bytes.size(); s += kChunk) {
    const char* w = window_at(bytes, s, kChunk, copy);
    std::uint32_t places = 0;
    for (int half = 0; half < 2; ++half) {
      const char* p = w + 16 * half;
      const __m128i prev2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
      const __m128i cur_f = _mm_or_si128(cur, fold);
      const __m128i next_f = _mm_or_si128(next, fold);
      __m128i first_eq[kMaxSet];
      __m128i second_eq[kMaxSet];
      for (std::size_t j = 0; j < search.firsts.size(); ++j) {
        first_eq[j] = _mm_cmpeq_epi8(cur_f, firsts[j]);
      }
      for (std::size_t j = 0; j < search.seconds.size(); ++j) {
        second_eq[j] = _mm_cmpeq_epi8(next_f, seconds[j]);
      }
      __m128i pairs = _mm_setzero_si128();
      for (std::size_t j = 0; j < search.pair_first.size(); ++j) {
        pairs = _mm_or_si128(
            pairs, _mm_and_si128(first_eq[search.pair_first[j]], second_eq[search.pair_second[j]]));
      }
      // Signed: below 0x23 takes the quote, white space, control bytes and every non-ASCII byte.
      const __m128i boundary =
          _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi8(below, prev), _mm_cmpeq_epi8(prev, colon)),
                       _mm_cmpeq_epi8(prev2, backslash));
      const __m128i escape = _mm_and_si128(_mm_cmpeq_epi8(cur, backslash), _mm_cmpeq_epi8(next, u));
      const __m128i hits = _mm_or_si128(_mm_and_si128(pairs, boundary), escape);
      places |= static_cast<std::uint32_t>(_mm_movemask_epi8(hits)) << (16 * half);
    }
    if (const std::size_t at = first_place(bytes, s, places, search); at != npos) return at;
  }
  return npos;
}

__attribute__((target("avx2"))) inline __m256i table_avx2(const std::array<std::uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// The bucket bits of each byte of `x`.
__attribute__((target("avx2"))) inline __m256i buckets_avx2(__m256i x, __m256i low, __m256i high,
                                                            __m256i nibble) {
  const __m256i lo = _mm256_and_si256(x, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// AVX2, with the pairs as nibble tables (`Search::tables`): a pair is possible at a byte when
// the bucket bits of its low and high nibbles and of those of the next byte have one in common.
__attribute__((target("avx2"))) std::size_t find_avx2(std::string_view bytes,
                                                      const Search& search) {
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i first_low = table_avx2(search.tables[0]);
  const __m256i first_high = table_avx2(search.tables[1]);
  const __m256i second_low = table_avx2(search.tables[2]);
  const __m256i second_high = table_avx2(search.tables[3]);
  const __m256i below = _mm256_set1_epi8(0x23);
  const __m256i colon = _mm256_set1_epi8(':');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i u = _mm256_set1_epi8('u');
  const __m256i zero = _mm256_setzero_si256();
  char copy[kChunk + 8];
  for (std::size_t s = 0; s < bytes.size(); s += kChunk) {
    const char* w = window_at(bytes, s, kChunk, copy);
    const __m256i prev2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 1));
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 2));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 3));
    const __m256i pairs = _mm256_and_si256(
        buckets_avx2(_mm256_or_si256(cur, fold), first_low, first_high, nibble),
        buckets_avx2(_mm256_or_si256(next, fold), second_low, second_high, nibble));
    const __m256i boundary = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi8(below, prev), _mm256_cmpeq_epi8(prev, colon)),
        _mm256_cmpeq_epi8(prev2, backslash));
    const __m256i escape =
        _mm256_and_si256(_mm256_cmpeq_epi8(cur, backslash), _mm256_cmpeq_epi8(next, u));
    const __m256i hits =
        _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(pairs, zero), boundary), escape);
    auto places = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
    if (const std::size_t at = first_place(bytes, s, places, search); at != npos) return at;
  }
  return npos;
}

// AVX-512: 64 bytes at a time, the same nibble tables, masks straight from the compares.
constexpr std::size_t kWideChunk = 64;

__attribute__((target("avx512f,avx512bw"))) inline __m512i table_avx512(
    const std::array<std::uint8_t, 16>& t) {
  // The table in each 128-bit lane (loaded from four copies: the broadcast intrinsic starts from
  // an undefined register, which GCC 12 warns about).
  std::array<std::uint8_t, 64> lanes;
  for (std::size_t lane = 0; lane < 4; ++lane)
    std::copy(t.begin(), t.end(), lanes.begin() + 16 * lane);
  return _mm512_loadu_si512(lanes.data());
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i buckets_avx512(__m512i x, __m512i low,
                                                                          __m512i high,
                                                                          __m512i nibble) {
  const __m512i lo = _mm512_and_si512(x, nibble);
  const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble);
  return _mm512_and_si512(_mm512_shuffle_epi8(low, lo), _mm512_shuffle_epi8(high, hi));
}

__attribute__((target("avx512f,avx512bw"))) std::size_t find_avx512(std::string_view bytes,
                                                                    const Search& search) {
  const __m512i fold = _mm512_set1_epi8(0x20);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i first_low = table_avx512(search.tables[0]);
  const __m512i first_high = table_avx512(search.tables[1]);
  const __m512i second_low = table_avx512(search.tables[2]);
  const __m512i second_high = table_avx512(search.tables[3]);
  const __m512i below = _mm512_set1_epi8(0x23);
  const __m512i colon = _mm512_set1_epi8(':');
  const __m512i backslash = _mm512_set1_epi8('\\');
  const __m512i u = _mm512_set1_epi8('u');
  char copy[kWideChunk + 8];
  for (std::size_t s = 0; s < bytes.size(); s += kWideChunk) {
    const char* w = window_at(bytes, s, kWideChunk, copy);
    const __m512i prev2 = _mm512_loadu_si512(w);
    const __m512i prev = _mm512_loadu_si512(w + 1);
    const __m512i cur = _mm512_loadu_si512(w + 2);
    const __m512i next = _mm512_loadu_si512(w + 3);
    const __m512i pairs = _mm512_and_si512(
        buckets_avx512(_mm512_or_si512(cur, fold), first_low, first_high, nibble),
        buckets_avx512(_mm512_or_si512(next, fold), second_low, second_high, nibble));
    const __mmask64 boundary = _mm512_cmplt_epi8_mask(prev, below) |
                               _mm512_cmpeq_epi8_mask(prev, colon) |
                               _mm512_cmpeq_epi8_mask(prev2, backslash);
    const __mmask64 escape =
        _mm512_cmpeq_epi8_mask(cur, backslash) & _mm512_cmpeq_epi8_mask(next, u);
    std::uint64_t places = (_mm512_test_epi8_mask(pairs, pairs) & boundary) | escape;
    if (const std::size_t at = first_place(bytes, s, places, search); at != npos) return at;
  }
  return npos;
}

}  // namespace

std::optional<LevelWordFinder> LevelWordFinder::build(LevelFilter filter, LineScanWidth width) {
  if (filter.passes(Level::kInfo)) return std::nullopt;
  LevelWordFinder finder;
  if (width >= LineScanWidth::kAvx512 && cpu_has_avx512bw()) {
    finder.width_ = LineScanWidth::kAvx512;
  } else if (width >= LineScanWidth::kAvx2 && cpu_has_avx2()) {
    finder.width_ = LineScanWidth::kAvx2;
  }
  for (const auto& [spelling, level] : level_spellings()) {
    if (filter.passes(level)) finder.words_.emplace_back(spelling);
  }
  // Level numbers are small integers; anything from 0 to 9999 that has a passing level.
  for (std::uint64_t number = 0; number < 10000; ++number) {
    if (filter.passes(level_of_integer(number))) finder.words_.push_back(std::to_string(number));
  }
  if (finder.words_.size() > 32) return std::nullopt;  // a bit per word in `by_first_`
  for (std::size_t k = 0; k < finder.words_.size(); ++k) {
    const std::string& word = finder.words_[k];
    finder.by_first_[static_cast<unsigned char>(word[0])] |= std::uint32_t{1} << k;
    for (char c : word) {
      const bool plain = (c >= 'a' && c <= 'z') || is_digit(static_cast<unsigned char>(c));
      if (!plain) return std::nullopt;  // the search folds letters and nothing else
    }
    if (word.size() < 2) return std::nullopt;  // the search looks for two bytes at a time
    const auto slot = [](std::string& set, char c) {
      const std::size_t at = set.find(c);
      if (at != std::string::npos) return static_cast<std::uint8_t>(at);
      set.push_back(c);
      return static_cast<std::uint8_t>(set.size() - 1);
    };
    const std::uint8_t first = slot(finder.firsts_, word[0]);
    const std::uint8_t second = slot(finder.seconds_, word[1]);
    bool known = false;
    for (std::size_t j = 0; j < finder.pair_first_.size(); ++j) {
      known = known || (finder.pair_first_[j] == first && finder.pair_second_[j] == second);
    }
    if (!known) {
      finder.pair_first_.push_back(first);
      finder.pair_second_.push_back(second);
    }
  }
  // A bucket per first byte (the first bytes past the eighth share the last bucket): its bit is
  // set for the nibbles of that byte and for those of every second byte after it.
  for (std::size_t j = 0; j < finder.pair_first_.size(); ++j) {
    const auto first = static_cast<unsigned char>(finder.firsts_[finder.pair_first_[j]]);
    const auto second = static_cast<unsigned char>(finder.seconds_[finder.pair_second_[j]]);
    const auto bit =
        static_cast<std::uint8_t>(1u << std::min<std::size_t>(finder.pair_first_[j], 7));
    finder.tables_[0][first & 0x0F] |= bit;
    finder.tables_[1][first >> 4] |= bit;
    finder.tables_[2][second & 0x0F] |= bit;
    finder.tables_[3][second >> 4] |= bit;
  }
  if (finder.firsts_.size() > kMaxSet || finder.seconds_.size() > kMaxSet) return std::nullopt;
  return finder;
}

std::size_t LevelWordFinder::find(std::string_view bytes) const {
  const Search search{words_, firsts_, seconds_, pair_first_, pair_second_, tables_, by_first_};
  switch (width_) {
    case LineScanWidth::kAvx512:
      return find_avx512(bytes, search);
    case LineScanWidth::kAvx2:
      return find_avx2(bytes, search);
    case LineScanWidth::kBaseline:
      break;
  }
  return find_sse2(bytes, search);
}

}  // namespace kesa
