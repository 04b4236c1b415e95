#include "core/view/level_words.hpp"

#include <algorithm>
#include <cstring>

#include "core/platform/simd.hpp"
#include "core/platform/simd_lanes.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim.hpp"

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

#define KESA_SIMD_KERNELS "core/view/level_words_kernels.inl"
#include "core/platform/simd_targets.inl"

using LevelWordKernels = SimdFamily<sse2::Kernels, avx2::Kernels, avx512::Kernels>;

}  // namespace

std::optional<LevelWordFinder> LevelWordFinder::build(LevelFilter filter) {
  if (filter.passes(Level::kInfo)) return std::nullopt;
  LevelWordFinder finder;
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
  return simd_call<LevelWordKernels>([&](auto copy) { return copy.find(bytes, search); });
}

}  // namespace kesa
