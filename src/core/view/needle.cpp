#include "core/view/needle.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "core/platform/simd.hpp"
#include "core/platform/simd_lanes.hpp"
#include "core/text/utf8.hpp"

namespace kesa {
namespace {

enum class Mode : std::uint8_t {
  kEmpty,      // the empty needle is in every haystack
  kExact,      // byte-exact search
  kAsciiFold,  // ASCII needle, ASCII letters compared without case
  kEngine,     // the regular-expression engine alone
};

constexpr std::array<std::uint8_t, 256> make_lower_table() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return t;
}
constexpr auto kLower = make_lower_table();

bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Rough frequency of a byte in JSON log lines (higher = more common), used to pick the two
// needle bytes the vector filter compares: the rarer they are, the fewer false candidates.
int byte_frequency(unsigned char c, bool fold) {
  static constexpr std::string_view kByRank = "\" :,etaoinsrhldcumfpgwybvk0123456789{}.-_TZ";
  if (fold) c = kLower[c];
  const auto pos = kByRank.find(static_cast<char>(c));
  if (pos != std::string_view::npos) return 255 - static_cast<int>(pos);
  if (c >= 0x80) return 0;
  return is_ascii_letter(c) ? 150 : 100;
}

// Whether the text holds a non-ASCII character other than U+017F LATIN SMALL LETTER LONG S
// (C5 BF) and U+212A KELVIN SIGN (E2 84 AA), the only ones whose simple case folds are ASCII.
bool has_non_ascii_without_ascii_fold(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
    } else if (text.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return true;
    }
  }
  return false;
}

// The options every engine of a matcher is built with.
RE2::Options engine_options(bool case_sensitive) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(case_sensitive);
  options.set_max_mem(kRegexSizeLimit);
  options.set_log_errors(false);
  return options;
}

// The pair filter of a non-ASCII case-insensitive needle looks for the first two bytes of one
// of its characters, the anchor, in every form the engine takes for it (its case-fold orbit,
// asked of the engine itself). At most this many distinct pairs; an anchor with more is passed
// over.
constexpr std::size_t kMaxPairs = 4;
// The engine bounds the forms of a character by a range of code points, each of which is then
// tried; a character whose range is wider (ß, whose orbit reaches U+1E9E) is passed over.
constexpr char32_t kMaxOrbitSpan = 512;
// At most this many distinct characters of a needle are weighed as the anchor.
constexpr std::size_t kMaxAnchorTries = 8;

struct BytePairs {
  std::array<std::uint8_t, kMaxPairs> lead{}, next{};
  std::size_t count = 0;

  // Fills the unused slots with the first pair, as the vector search takes them.
  void fill_slots() {
    for (std::size_t i = count; i < kMaxPairs; ++i) {
      lead[i] = lead[0];
      next[i] = next[0];
    }
  }
};

// Where the first of the pairs starts at a position in [from, last] of `h` (its second byte at
// most at last + 1); npos when none does.
std::size_t pair_from(const BytePairs& pairs, const char* h, std::size_t from, std::size_t last) {
  for (std::size_t s = from; s <= last; ++s) {
    const auto a = static_cast<std::uint8_t>(h[s]);
    const auto b = static_cast<std::uint8_t>(h[s + 1]);
    for (std::size_t i = 0; i < pairs.count; ++i) {
      if (a == pairs.lead[i] && b == pairs.next[i]) return s;
    }
  }
  return std::string_view::npos;
}

// The leading bytes of the only two non-ASCII characters whose simple case folds are ASCII:
// U+212A KELVIN SIGN (E2 84 AA) and U+017F LATIN SMALL LETTER LONG S (C5 BF).
constexpr BytePairs kFoldsToAscii = {{0xE2, 0xC5, 0xE2, 0xE2}, {0x84, 0xBF, 0x84, 0x84}, 2};

// The first two bytes of every form the engine matches for the one character `ch` when case is
// ignored; none when a form is a single byte, when there are too many, or when the engine's
// bounds are too wide to try.
std::optional<BytePairs> fold_pairs(std::string_view ch) {
  const RE2 one(RE2::QuoteMeta(re2::StringPiece(ch.data(), ch.size())), engine_options(false));
  std::string lo, hi;
  if (!one.ok() || !one.PossibleMatchRange(&lo, &hi, 8)) return std::nullopt;
  char32_t first = 0, last = 0;
  if (decode_utf8(lo, first) != lo.size() || decode_utf8(hi, last) != hi.size() || lo.size() < 2 ||
      last < first || last - first > kMaxOrbitSpan) {
    return std::nullopt;
  }
  BytePairs pairs;
  std::string form;
  for (char32_t cp = first; cp <= last; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    form.clear();
    append_utf8(form, cp);
    if (!RE2::FullMatch(form, one)) continue;
    if (form.size() < 2) return std::nullopt;
    const auto lead = static_cast<std::uint8_t>(form[0]);
    const auto next = static_cast<std::uint8_t>(form[1]);
    bool known = false;
    for (std::size_t i = 0; i < pairs.count; ++i) {
      known = known || (pairs.lead[i] == lead && pairs.next[i] == next);
    }
    if (known) continue;
    if (pairs.count == kMaxPairs) return std::nullopt;
    pairs.lead[pairs.count] = lead;
    pairs.next[pairs.count] = next;
    ++pairs.count;
  }
  if (pairs.count == 0) return std::nullopt;
  return pairs;
}

// How often a pair set is expected in log lines: lead bytes of Latin-1 letters and of general
// punctuation (C2, C3, E2, EF) are common in text, the others much rarer.
int pairs_weight(const BytePairs& pairs) {
  int weight = 0;
  for (std::size_t i = 0; i < pairs.count; ++i) {
    const std::uint8_t lead = pairs.lead[i];
    weight += lead == 0xC2 || lead == 0xC3 || lead == 0xE2 || lead == 0xEF ? 4 : 1;
  }
  return weight;
}

// The rarest pair set among the needle's non-ASCII characters; none when no character serves.
std::optional<BytePairs> choose_anchor(std::string_view needle) {
  std::optional<BytePairs> best;
  std::vector<std::string_view> tried;
  for (std::size_t i = 0; i < needle.size() && tried.size() < kMaxAnchorTries;) {
    char32_t cp = 0;
    const std::size_t len = std::max<std::size_t>(decode_utf8(needle.substr(i), cp), 1);
    const std::string_view ch = needle.substr(i, len);
    i += len;
    if (len < 2 || std::find(tried.begin(), tried.end(), ch) != tried.end()) continue;
    tried.push_back(ch);
    const auto pairs = fold_pairs(ch);
    if (pairs && (!best || pairs_weight(*pairs) < pairs_weight(*best))) best = pairs;
  }
  return best;
}

}  // namespace

struct NeedleMatcher::Impl {
  static constexpr std::size_t npos = std::string_view::npos;
  std::string needle;
  bool case_sensitive = false;
  std::unique_ptr<RE2> engine;
  Mode mode = Mode::kEngine;
  bool needs_fold_check = false;  // kAsciiFold: the needle holds k or s
  bool needs_non_ascii = false;   // kEngine: no match is made of ASCII bytes only
  // The vector filter: two needle positions and their bytes (lower-cased when folding), and the
  // bit ORed into the haystack byte before comparing (0x20 for letters when folding).
  std::size_t p1 = 0, p2 = 0;
  std::uint8_t b1 = 0, b2 = 0, or1 = 0, or2 = 0;
  std::string folded;  // the needle with ASCII letters lower-cased (kAsciiFold)
  // kEngine: the byte pairs of the anchor character, one of which every match holds (count 0:
  // no anchor, every line goes to the engine). Unused slots repeat the first pair.
  BytePairs pairs;

  bool verify(const char* at) const {
    if (mode == Mode::kExact) return std::memcmp(at, needle.data(), needle.size()) == 0;
    for (std::size_t j = 0; j < folded.size(); ++j) {
      if (kLower[static_cast<unsigned char>(at[j])] != static_cast<unsigned char>(folded[j])) {
        return false;
      }
    }
    return true;
  }

  bool candidate(const char* at) const {
    return (static_cast<std::uint8_t>(at[p1]) | or1) == b1 &&
           (static_cast<std::uint8_t>(at[p2]) | or2) == b2 && verify(at);
  }

  // The first of the candidate starts [from, last] that holds the needle, tried one by one;
  // npos when none does.
  std::size_t scalar_from(const char* h, std::size_t from, std::size_t last) const {
    for (std::size_t s = from; s <= last; ++s) {
      if (candidate(h + s)) return s;
    }
    return std::string_view::npos;
  }

  // The vector filter for an exact or ASCII-folded needle (needle_kernels.inl): where the
  // needle first starts in `hay`, npos when nowhere.
  std::size_t filter(std::string_view hay) const;

  // The vector search for byte pairs (needle_kernels.inl): where the first of them starts in
  // `hay`, npos when none does.
  static std::size_t pair_filter(const BytePairs& set, std::string_view hay);

  bool run_engine(std::string_view hay) const {
    return engine->Match(re2::StringPiece(hay.data(), hay.size()), 0, hay.size(), RE2::UNANCHORED,
                         nullptr, 0);
  }

  bool find(std::string_view hay) const {
    switch (mode) {
      case Mode::kEmpty:
        return true;
      case Mode::kExact:
        return filter(hay) != npos;
      case Mode::kAsciiFold:
        if (filter(hay) != npos) return true;
        // A k or s of the needle may also match a non-ASCII character that folds to it.
        return needs_fold_check && has_non_ascii(hay) && run_engine(hay);
      case Mode::kEngine:
        if (pairs.count > 0) return pair_filter(pairs, hay) != npos && run_engine(hay);
        // Only LONG S and KELVIN SIGN fold to ASCII: a needle with any other non-ASCII
        // character never matches a line made only of ASCII.
        if (needs_non_ascii && !has_non_ascii(hay)) return false;
        return run_engine(hay);
    }
    return false;
  }

  // See NeedleMatcher::first_candidate.
  std::size_t first_candidate(std::string_view hay) const {
    switch (mode) {
      case Mode::kEmpty:
        return 0;
      case Mode::kExact:
        return filter(hay);
      case Mode::kAsciiFold: {
        std::size_t at = filter(hay);
        if (needs_fold_check) {
          // A match through a non-ASCII fold holds KELVIN SIGN or LONG S.
          const std::size_t fold = pair_filter(kFoldsToAscii, hay.substr(0, at));
          if (fold != npos) at = fold;
        }
        return at;
      }
      case Mode::kEngine:
        // Every match holds one of the anchor's pairs; with no anchor, a non-ASCII byte.
        if (pairs.count > 0) return pair_filter(pairs, hay);
        if (needs_non_ascii) return first_non_ascii(hay);
        return 0;
    }
    return 0;
  }

  static std::size_t first_non_ascii(std::string_view hay) {
    for (std::size_t i = 0; i < hay.size(); ++i) {
      if (static_cast<unsigned char>(hay[i]) >= 0x80) return i;
    }
    return npos;
  }

  static bool has_non_ascii(std::string_view hay) {
    const char* p = hay.data();
    std::size_t n = hay.size();
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) != 0) return true;
    }
    for (; n > 0; ++p, --n) {
      if (static_cast<unsigned char>(*p) >= 0x80) return true;
    }
    return false;
  }

  // Picks the two rarest positions of the needle for the filter.
  void choose_filter_bytes(bool fold) {
    const std::string& pat = fold ? folded : needle;
    const std::size_t m = pat.size();
    auto freq = [&](std::size_t i) {
      return byte_frequency(static_cast<unsigned char>(pat[i]), fold);
    };
    p1 = 0;
    for (std::size_t i = 1; i < m; ++i) {
      if (freq(i) < freq(p1)) p1 = i;
    }
    p2 = p1 == 0 ? m - 1 : 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (i != p1 && freq(i) < freq(p2)) p2 = i;
    }
    const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(pat[i]); };
    b1 = byte_at(p1);
    b2 = byte_at(p2);
    or1 = fold && is_ascii_letter(b1) ? 0x20 : 0;
    or2 = fold && is_ascii_letter(b2) ? 0x20 : 0;
  }
};

namespace {

#define KESA_SIMD_KERNELS "core/view/needle_kernels.inl"
#include "core/platform/simd_targets.inl"

// The AVX2 copy at the AVX-512 level: on log lines (270 bytes on average) a copy of 64-byte
// lanes measured no faster (bench/kernels_bench.cpp, BM_NeedleFilter), and it would test the
// starts of every haystack with fewer than 64 of them one by one.
using NeedleKernels = SimdFamily<sse2::Kernels, avx2::Kernels, avx2::Kernels>;

}  // namespace

std::size_t NeedleMatcher::Impl::filter(std::string_view hay) const {
  if (hay.size() < needle.size()) return npos;
  return simd_call<NeedleKernels>(
      [&](auto copy) { return copy.filter(*this, hay.data(), hay.size()); });
}

std::size_t NeedleMatcher::Impl::pair_filter(const BytePairs& set, std::string_view hay) {
  if (hay.size() < 2) return npos;
  return simd_call<NeedleKernels>(
      [&](auto copy) { return copy.first_pair(set, hay.data(), hay.size()); });
}

bool NeedleMatcher::find(std::string_view haystack) const { return impl_->find(haystack); }
std::size_t NeedleMatcher::first_candidate(std::string_view bytes) const {
  return impl_->first_candidate(bytes);
}
bool NeedleMatcher::case_sensitive() const { return impl_->case_sensitive; }
const std::string& NeedleMatcher::needle() const { return impl_->needle; }

std::expected<NeedleMatcher, ViewError> compile_needle(std::string_view needle,
                                                       bool case_sensitive) {
  auto impl = std::make_shared<NeedleMatcher::Impl>();
  impl->needle = std::string(needle);
  impl->case_sensitive = case_sensitive;

  impl->engine =
      std::make_unique<RE2>(RE2::QuoteMeta(re2::StringPiece(needle.data(), needle.size())),
                            engine_options(case_sensitive));
  if (!impl->engine->ok()) {
    if (impl->engine->error_code() == RE2::ErrorPatternTooLarge) {
      return std::unexpected(ViewError{"Compiled regex exceeds size limit of " +
                                       std::to_string(kRegexSizeLimit) + " bytes."});
    }
    return std::unexpected(ViewError{impl->engine->error()});
  }

  bool ascii = true;
  for (unsigned char c : needle) ascii = ascii && c < 0x80;
  if (needle.empty()) {
    impl->mode = Mode::kEmpty;
  } else if (case_sensitive) {
    impl->mode = Mode::kExact;
    impl->choose_filter_bytes(false);
  } else if (ascii) {
    impl->mode = Mode::kAsciiFold;
    impl->folded.reserve(needle.size());
    for (unsigned char c : needle) {
      impl->folded.push_back(static_cast<char>(kLower[c]));
      impl->needs_fold_check = impl->needs_fold_check || kLower[c] == 'k' || kLower[c] == 's';
    }
    impl->choose_filter_bytes(true);
  } else {
    impl->mode = Mode::kEngine;
    impl->needs_non_ascii = !case_sensitive && has_non_ascii_without_ascii_fold(needle);
    if (auto anchor = choose_anchor(needle)) {
      impl->pairs = *anchor;
      impl->pairs.fill_slots();
    }
  }
  return NeedleMatcher(std::move(impl));
}

NeedleMatcher ascii_fold_matcher(std::string_view needle) {
  auto impl = std::make_shared<NeedleMatcher::Impl>();
  impl->needle = std::string(needle);
  if (needle.empty()) {
    impl->mode = Mode::kEmpty;
  } else {
    impl->mode = Mode::kAsciiFold;
    for (unsigned char c : needle) impl->folded.push_back(static_cast<char>(kLower[c]));
    impl->choose_filter_bytes(true);
  }
  return NeedleMatcher(std::move(impl));
}

NeedleMatcher engine_only(const NeedleMatcher& matcher) {
  auto copy = std::make_shared<NeedleMatcher::Impl>();
  copy->needle = matcher.impl_->needle;
  copy->case_sensitive = matcher.impl_->case_sensitive;
  RE2::Options options = matcher.impl_->engine->options();
  copy->engine = std::make_unique<RE2>(matcher.impl_->engine->pattern(), options);
  copy->mode = Mode::kEngine;
  return NeedleMatcher(std::move(copy));
}

}  // namespace kesa
