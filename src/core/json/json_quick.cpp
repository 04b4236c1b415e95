// The quick validator finds a line's structure 64 bytes at a time, as bit masks (one bit per
// byte: quotes, backslashes, structural characters, white space, control and non-ASCII bytes),
// so that the contents of strings cost no per-byte work. The masks give the tokens outside
// strings in order, whose classes a table of transitions checks against the JSON grammar (or a
// shape seen before settles); every number, literal, escape and non-ASCII sequence is checked
// on its own. Anything the checks do not settle ends the pass with false, so a line accepted
// here is one that the reader's left-to-right reading accepts too: up to the first byte where
// the two could part, both see the same tokens, and every such byte (a backslash or any other
// stray byte outside a string, a bad sequence inside one) fails a check.
#include "core/json/json_quick.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/json/json_bits.hpp"
#include "core/json/json_chars.hpp"
#include "core/platform/simd.hpp"
#include "core/text/utf8.hpp"

namespace kesa::json {

namespace {

using chars::hex_value;
using chars::is_digit;
using chars::is_ws;

constexpr unsigned kMaxQuickDepth = 64;
// Number texts up to this long cannot leave the range of a double without an exponent.
constexpr std::size_t kMaxNumberText = 300;

// Bit i of each mask stands for byte i of 64.
struct ChunkMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t structural = 0;  // { } [ ] : ,
  std::uint64_t space = 0;       // JSON white space
  std::uint64_t control = 0;     // below 0x20
  std::uint64_t high = 0;        // 0x80 and above
  std::uint64_t digit = 0;       // 0 to 9, found by the wide kernel only
  // UTF-8, found by the wide kernel only: continuation bytes, the lead bytes of sequences of
  // two bytes or more, of three or more and of four, lead bytes whose second byte has a
  // narrower range (E0 ED F0 F4), and bytes that start no sequence at all (C0 C1 F5..FF).
  std::uint64_t continuation = 0;
  std::uint64_t lead = 0;
  std::uint64_t lead3 = 0;
  std::uint64_t lead4 = 0;
  std::uint64_t narrow = 0;
  std::uint64_t invalid = 0;
};

#ifdef __SSE2__
ChunkMasks classify(const char* p) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lower = _mm_set1_epi8(0x20);  // '[' | 0x20 is '{', ']' | 0x20 is '}'
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  ChunkMasks m;
  for (int lane = 0; lane < 4; ++lane) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
    const __m128i folded = _mm_or_si128(v, lower);
    const __m128i structural =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, comma)));
    const __m128i space =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lower), _mm_cmpeq_epi8(v, tab)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    const int shift = 16 * lane;
    auto bits = [shift](__m128i x) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(x))) << shift;
    };
    const std::uint64_t high = bits(v);
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    m.structural |= bits(structural);
    m.space |= bits(space);
    // A signed compare below 0x20 also holds for every byte at or above 0x80.
    m.control |= bits(_mm_cmplt_epi8(v, lower)) & ~high;
    m.high |= high;
  }
  return m;
}
#else
ChunkMasks classify(const char* p) noexcept {
  ChunkMasks m;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if ((c | 0x20) == '{' || (c | 0x20) == '}' || c == ':' || c == ',') m.structural |= bit;
    if (is_ws(c)) m.space |= bit;
    if (c < 0x20) m.control |= bit;
    if (c >= 0x80) m.high |= bit;
  }
  return m;
}
#endif

#if defined(__x86_64__)
// The same masks with AVX-512 from the `avail` bytes at `p` (the rest read as white space).
__attribute__((target("avx512f,avx512bw"))) inline ChunkMasks classify_avx512(
    const char* p, std::size_t avail) noexcept {
  const __m512i v = avail >= 64 ? _mm512_loadu_si512(p)
                                : _mm512_mask_loadu_epi8(_mm512_set1_epi8(' '),
                                                         (std::uint64_t{1} << avail) - 1, p);
  const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  ChunkMasks m;
  const std::uint64_t open = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('{'));
  const std::uint64_t close = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('}'));
  const std::uint64_t colon = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':'));
  const std::uint64_t comma = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(','));
  m.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  m.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  m.structural = open | close | colon | comma;
  m.space = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  m.control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
  m.high = _mm512_movepi8_mask(v);
  m.digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(9));
  if (m.high != 0) {
    const __m512i top = _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xF0)));
    m.continuation =
        _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))),
                               _mm512_set1_epi8(static_cast<char>(0x80)));
    m.lead = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC2))) &
             _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF4)));
    m.lead3 = _mm512_cmpge_epu8_mask(top, _mm512_set1_epi8(static_cast<char>(0xE0))) & m.lead;
    m.lead4 = _mm512_cmpeq_epi8_mask(top, _mm512_set1_epi8(static_cast<char>(0xF0))) & m.lead;
    m.narrow = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0))) |
               _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xED))) |
               _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF0))) |
               _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xF4)));
    m.invalid = m.high & ~(m.continuation | m.lead);
  }
  return m;
}
#endif

#if defined(__x86_64__)
// The bytes of `lanes` whose bits in the low 16 of `found` are set, in order, at `out` (which
// has room for 16). Answers how many.
__attribute__((target("avx512f,avx512bw"))) inline std::size_t compress_quarter(
    __m128i lanes, std::uint64_t found, std::uint8_t* out) noexcept {
  const auto mask = static_cast<__mmask16>(found);
  const __m512i wide = _mm512_maskz_compress_epi32(mask, _mm512_cvtepu8_epi32(lanes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(wide));
  return static_cast<std::size_t>(__builtin_popcount(mask));
}

// The `avail` bytes at `p` (at most 64), those that `scalar` marks as '0'.
__attribute__((target("avx512f,avx512bw"))) inline __m512i token_bytes(
    const char* p, std::size_t avail, std::uint64_t scalar) noexcept {
  const __m512i bytes = avail >= 64 ? _mm512_loadu_si512(p)
                                    : _mm512_maskz_loadu_epi8((std::uint64_t{1} << avail) - 1, p);
  return _mm512_mask_mov_epi8(bytes, scalar, _mm512_set1_epi8('0'));
}

// The bytes of the `avail` at `p` that `found` marks, in order, at `out` (which has room for 64),
// those that `scalar` marks as '0'. Answers how many. Sixteen bytes at a time, widened to 32 bits
// for the compress instruction of AVX-512 F.
__attribute__((target("avx512f,avx512bw"))) inline std::size_t compress_tokens(
    const char* p, std::size_t avail, std::uint64_t found, std::uint64_t scalar,
    std::uint8_t* out) noexcept {
  const __m512i tokens = token_bytes(p, avail, scalar);
  std::size_t count = 0;
  count += compress_quarter(_mm512_castsi512_si128(tokens), found, out + count);
  count += compress_quarter(_mm512_extracti32x4_epi32(tokens, 1), found >> 16, out + count);
  count += compress_quarter(_mm512_extracti32x4_epi32(tokens, 2), found >> 32, out + count);
  count += compress_quarter(_mm512_extracti32x4_epi32(tokens, 3), found >> 48, out + count);
  return count;
}

// The same with the byte compress instruction of AVX-512 VBMI2: all 64 bytes at once. Writes
// all 64 bytes at `out`, of which the first (the answer) are the tokens.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) inline std::size_t compress_tokens_bytes(
    const char* p, std::size_t avail, std::uint64_t found, std::uint64_t scalar,
    std::uint8_t* out) noexcept {
  const __m512i tokens = token_bytes(p, avail, scalar);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(found, tokens));
  return static_cast<std::size_t>(__builtin_popcountll(found));
}
#endif

#if defined(__x86_64__)
// bits::prefix_xor in one carry-less multiply by all ones, for the wide kernels.
__attribute__((target("pclmul"))) inline std::uint64_t prefix_xor_clmul(std::uint64_t x) noexcept {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}
#endif

unsigned lowest(std::uint64_t bits) noexcept {
  return static_cast<unsigned>(__builtin_ctzll(bits));
}

// Tokens outside strings, by their first byte.
enum Class : std::uint8_t {
  kOpenObject,
  kCloseObject,
  kOpenArray,
  kCloseArray,
  kColon,
  kComma,
  kString,  // an opening quote
  kScalar,  // the first byte of a number or literal (any other byte fails its checks first)
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  classes.fill(kScalar);
  classes['{'] = kOpenObject;
  classes['}'] = kCloseObject;
  classes['['] = kOpenArray;
  classes[']'] = kCloseArray;
  classes[':'] = kColon;
  classes[','] = kComma;
  classes['"'] = kString;
  return classes;
}();

// Where the grammar stands between tokens, and what a token does there.
enum State : std::uint8_t {
  kStart,        // before the root value
  kObjectFirst,  // after "{": a key or "}"
  kObjectKey,    // after "," in an object: a key
  kColonNext,    // after a key: ":"
  kObjectValue,  // after ":": a value
  kArrayFirst,   // after "[": a value or "]"
  kArrayValue,   // after "," in an array: a value
  kObjectAfter,  // after a member's value: "," or "}"
  kArrayAfter,   // after an element: "," or "]"
  kDone,         // after the root value: nothing more
  kError,
  // Not states: what the transition table asks the walk to do.
  kPushObject,
  kPushArray,
  kPop,
};

constexpr std::array<std::array<std::uint8_t, 8>, kError + 1> kTransitions = [] {
  std::array<std::array<std::uint8_t, 8>, kError + 1> t{};
  for (auto& row : t) row.fill(kError);
  for (State value : {kStart, kObjectValue, kArrayFirst, kArrayValue}) {
    const State after = value == kStart         ? kDone
                        : value == kObjectValue ? kObjectAfter
                                                : kArrayAfter;
    t[value][kOpenObject] = kPushObject;
    t[value][kOpenArray] = kPushArray;
    t[value][kString] = after;
    t[value][kScalar] = after;
  }
  t[kArrayFirst][kCloseArray] = kPop;
  t[kObjectFirst][kString] = kColonNext;
  t[kObjectFirst][kCloseObject] = kPop;
  t[kObjectKey][kString] = kColonNext;
  t[kColonNext][kColon] = kObjectValue;
  t[kObjectAfter][kComma] = kObjectKey;
  t[kObjectAfter][kCloseObject] = kPop;
  t[kArrayAfter][kComma] = kArrayValue;
  t[kArrayAfter][kCloseArray] = kPop;
  return t;
}();

// Whether a sequence of tokens (each as its first byte, which gives its class) is one JSON
// value; the tokens of strings and scalars stand for their values.
bool grammar_holds(const std::uint8_t* classes, std::size_t count) noexcept {
  std::uint8_t state = kStart;
  unsigned depth = 0;
  std::uint64_t objects = 0;  // bit 0: the innermost open container is an object
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint8_t next = kTransitions[state][kClasses[classes[t]]];
    if (next < kPushObject) {
      state = next;
      continue;
    }
    if (next == kPop) {
      --depth;
      objects >>= 1;
      state = depth == 0 ? kDone : (objects & 1) != 0 ? kObjectAfter : kArrayAfter;
      continue;
    }
    if (depth == kMaxQuickDepth) return false;
    ++depth;
    const bool object = next == kPushObject;
    objects = (objects << 1) | (object ? 1 : 0);
    state = object ? kObjectFirst : kArrayFirst;
  }
  return state == kDone;
}

std::uint64_t shape_hash(const std::uint8_t* classes, std::size_t count) noexcept {
  std::uint64_t h = count;
  std::size_t t = 0;
  for (; t + 8 <= count; t += 8) {
    std::uint64_t w;
    std::memcpy(&w, classes + t, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; t < count; ++t) h = (h ^ classes[t]) * 0x100000001B3ull;
  return h ^ (h >> 32);
}

}  // namespace

// Token sequences that passed the grammar: log lines come in few shapes, so most lines
// need no walk through the grammar at all, only a comparison with a shape seen before.
bool QuickValidator::ShapeCache::holds(const std::uint8_t* classes, std::size_t count) {
  // An empty slot holds no shape: a line without tokens is no value.
  if (count == 0) return false;
  if (count > kMaxShape) return grammar_holds(classes, count);
  std::string& slot = slots_[shape_hash(classes, count) % kSlots];
  const std::string_view shape(reinterpret_cast<const char*>(classes), count);
  if (slot == shape) return true;
  if (!grammar_holds(classes, count)) return false;
  slot.assign(shape);
  return true;
}

// One pass over a line: the chunk loop, compiled once per kernel.
class QuickPass {
 public:
  QuickPass(std::string_view bytes, QuickValidator& validator)
      : s_(bytes.data()), n_(bytes.size()), validator_(validator) {}

  bool run();

  template <QuickKernel kKernel>
  [[gnu::always_inline]] inline bool chunks();

 private:
  bool scalar_at(std::size_t at) const noexcept;
  bool escape_at(std::size_t at) const noexcept;
  bool utf8_in(std::uint64_t high, std::size_t base);
  bool utf8_masks(const ChunkMasks& m, std::size_t base, std::uint64_t& carry) const noexcept;

  const char* s_;
  std::size_t n_;
  QuickValidator& validator_;
  std::size_t utf8_done_ = 0;  // non-ASCII bytes before this were checked as parts of sequences
};

#if defined(__x86_64__)
// The chunk loop compiled for AVX-512, with the wide kernel inlined.
__attribute__((target("avx512f,avx512bw,pclmul"))) bool wide_chunks(QuickPass& pass) {
  return pass.chunks<QuickKernel::kWide>();
}
// And with the byte compress of VBMI2 too.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,pclmul"))) bool byte_compress_chunks(
    QuickPass& pass) {
  return pass.chunks<QuickKernel::kWideByteCompress>();
}
#endif

bool QuickPass::run() {
  if (n_ > std::numeric_limits<std::uint32_t>::max()) return false;
#if defined(__x86_64__)
  switch (validator_.kernel_) {
    case QuickKernel::kWideByteCompress:
      return byte_compress_chunks(*this);
    case QuickKernel::kWide:
      return wide_chunks(*this);
    case QuickKernel::kBaseline:
      break;
  }
#endif
  return chunks<QuickKernel::kBaseline>();
}

template <QuickKernel kKernel>
bool QuickPass::chunks() {
  constexpr bool kWide = kKernel != QuickKernel::kBaseline;
  char tail[64];
  std::uint64_t in_carry = 0;      // all ones when the previous chunk ended inside a string
  bool escaped_carry = false;      // the first byte of this chunk is escaped
  std::uint64_t scalar_carry = 0;  // 1 when the previous chunk ended inside a number or literal
  std::uint64_t utf8_carry = 0;    // continuation bytes that sequences owe this chunk
  std::vector<std::uint8_t>& classes = validator_.classes_;
  std::size_t tokens = 0;

  for (std::size_t base = 0; base < n_; base += 64) {
    const char* chunk = s_ + base;
    ChunkMasks m;
#if defined(__x86_64__)
    if constexpr (kWide) m = classify_avx512(chunk, n_ - base);
#endif
    if constexpr (!kWide) {
      if (n_ - base < 64) {
        // The last chunk, padded with white space, which adds no token.
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, chunk, n_ - base);
        chunk = tail;
      }
      m = classify(chunk);
    }

    const std::uint64_t escaped = bits::escaped_bytes(m.backslash, escaped_carry);
    const std::uint64_t quote = m.quote & ~escaped;
    // Inside strings: from an opening quote up to, not including, its closing quote.
    std::uint64_t in = 0;
#if defined(__x86_64__)
    if constexpr (kWide) in = prefix_xor_clmul(quote) ^ in_carry;
#endif
    if constexpr (!kWide) in = bits::prefix_xor(quote) ^ in_carry;
    in_carry = static_cast<std::uint64_t>(static_cast<std::int64_t>(in) >> 63);
    if ((m.control & in) != 0) return false;
    if (m.high != 0) {
      if constexpr (kWide) {
        if (!utf8_masks(m, base, utf8_carry)) return false;
      } else {
        if (!utf8_in(m.high, base)) return false;
      }
    }
    for (std::uint64_t e = m.backslash & ~escaped & in; e != 0; e &= e - 1) {
      if (!escape_at(base + lowest(e))) return false;
    }

    // Bytes outside strings that are no structure, white space or quote: numbers and literals.
    const std::uint64_t scalar = ~(m.structural | m.space | m.quote | in);
    const std::uint64_t scalar_start = scalar & ~((scalar << 1) | scalar_carry);
    scalar_carry = scalar >> 63;
    for (std::uint64_t t = scalar_start; t != 0; t &= t - 1) {
      const unsigned at = lowest(t);
      if constexpr (kWide) {
        // A run of digits alone that ends inside the chunk, before structure, white space or a
        // quote, is a number unless it has a leading zero: no need to read it again.
        const std::uint64_t after = ~scalar >> at;
        if (after != 0) {
          const std::uint64_t run = ((std::uint64_t{1} << lowest(after)) - 1) << at;
          if ((run & ~m.digit) == 0 && (chunk[at] != '0' || run == (std::uint64_t{1} << at))) {
            continue;
          }
        }
      }
      if (!scalar_at(base + at)) return false;
    }

    // The tokens for the grammar, each as its first byte, and every number or literal as '0'.
    const std::uint64_t found = (m.structural & ~in) | (quote & in) | scalar_start;
    if (classes.size() < tokens + 64) classes.resize(2 * (tokens + 64));
    std::uint8_t* cls = classes.data() + tokens;
#if defined(__x86_64__)
    if constexpr (kKernel == QuickKernel::kWideByteCompress) {
      tokens += compress_tokens_bytes(chunk, n_ - base, found, scalar_start, cls);
      continue;
    } else if constexpr (kWide) {
      tokens += compress_tokens(chunk, n_ - base, found, scalar_start, cls);
      continue;
    }
#endif
    std::size_t count = 0;
    for (std::uint64_t t = found; t != 0; t &= t - 1, ++count) {
      const std::uint64_t bit = t & (0 - t);
      cls[count] = (scalar_start & bit) != 0 ? '0' : static_cast<std::uint8_t>(chunk[lowest(t)]);
    }
    tokens += count;
  }
  if (in_carry != 0 || escaped_carry || utf8_carry != 0) return false;
  return validator_.shapes_.holds(classes.data(), tokens);
}

// A number or literal at `at` (outside strings), followed by the end, white space, structure
// or a quote.
bool QuickPass::scalar_at(std::size_t at) const noexcept {
  std::size_t p = at;
  auto word = [&](std::string_view w) {
    if (n_ - p < w.size() || std::memcmp(s_ + p, w.data(), w.size()) != 0) return false;
    p += w.size();
    return true;
  };
  switch (s_[p]) {
    case 't':
      if (!word("true")) return false;
      break;
    case 'f':
      if (!word("false")) return false;
      break;
    case 'n':
      if (!word("null")) return false;
      break;
    default: {
      auto digit = [&] { return p < n_ && is_digit(static_cast<unsigned char>(s_[p])); };
      if (s_[p] == '-') ++p;
      if (p < n_ && s_[p] == '0') {
        ++p;
      } else if (digit()) {
        while (digit()) ++p;
      } else {
        return false;
      }
      if (p < n_ && s_[p] == '.') {
        ++p;
        if (!digit()) return false;
        while (digit()) ++p;
      }
      if (p - at > kMaxNumberText) return false;
    }
  }
  if (p == n_) return true;
  const char c = s_[p];
  return is_ws(static_cast<unsigned char>(c)) ||
         kClasses[static_cast<unsigned char>(c)] < kString || c == '"';
}

// An escape at the backslash at `at` that needs no surrogate pairing.
bool QuickPass::escape_at(std::size_t at) const noexcept {
  if (n_ - at < 2) return false;
  switch (s_[at + 1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      if (n_ - at < 6) return false;
      std::uint32_t cp = 0;
      for (std::size_t k = 2; k < 6; ++k) {
        const int h = hex_value(static_cast<unsigned char>(s_[at + k]));
        if (h < 0) return false;
        cp = cp * 16 + static_cast<std::uint32_t>(h);
      }
      return cp < 0xD800 || cp > 0xDFFF;
    }
    default:
      return false;
  }
}

// The wide kernel's UTF-8 masks of the chunk at `base`: every continuation byte is one that a
// lead byte before it asks for, and none is missing; `carry` holds what the chunk's sequences
// ask of the next chunk.
bool QuickPass::utf8_masks(const ChunkMasks& m, std::size_t base,
                           std::uint64_t& carry) const noexcept {
  const std::uint64_t longer = m.lead3 | m.lead4;
  const std::uint64_t wanted = (m.lead << 1) | (longer << 2) | (m.lead4 << 3) | carry;
  carry = (m.lead >> 63) | (longer >> 62) | (m.lead4 >> 61);
  if (m.invalid != 0 || wanted != m.continuation) return false;
  for (std::uint64_t n = m.narrow; n != 0; n &= n - 1) {
    const std::size_t at = base + lowest(n);
    if (!utf8_prefix(std::string_view(s_ + at, n_ - at)).complete) return false;
  }
  return true;
}

// Every non-ASCII byte of the chunk at `base` is part of a well-formed UTF-8 sequence.
bool QuickPass::utf8_in(std::uint64_t high, std::size_t base) {
  for (; high != 0; high &= high - 1) {
    const std::size_t at = base + lowest(high);
    if (at < utf8_done_) continue;
    const Utf8Prefix sequence = utf8_prefix(std::string_view(s_ + at, n_ - at));
    if (!sequence.complete) return false;
    utf8_done_ = at + sequence.length;
  }
  return true;
}

std::span<const QuickKernel> cpu_quick_kernels() {
  static constexpr std::array<QuickKernel, 3> kAll = {QuickKernel::kBaseline, QuickKernel::kWide,
                                                      QuickKernel::kWideByteCompress};
  static const std::size_t count = [] {
#if defined(__x86_64__)
    // The wide kernels also take the quotes' prefix XOR as a carry-less multiply.
    __builtin_cpu_init();
    if (cpu_simd_level() == SimdLevel::kAvx512 && __builtin_cpu_supports("pclmul")) {
      return cpu_has_avx512_vbmi2() ? 3 : 2;
    }
#endif
    return 1;
  }();
  return std::span<const QuickKernel>(kAll).first(count);
}

QuickKernel quick_kernel_for_level() {
  return simd_level() == SimdLevel::kAvx512 ? cpu_quick_kernels().back() : QuickKernel::kBaseline;
}

QuickValidator::QuickValidator(QuickKernel kernel) {
  const std::span<const QuickKernel> kernels = cpu_quick_kernels();
  kernel_ = std::ranges::find(kernels, kernel) != kernels.end() ? kernel : kernels.back();
}

bool QuickValidator::proves_valid(std::string_view bytes) {
  const bool valid = QuickPass(bytes, *this).run();
  // The token scratch of an unusually long line is given back.
  if (classes_.size() > kKeptTokens) std::vector<std::uint8_t>().swap(classes_);
  return valid;
}

}  // namespace kesa::json
