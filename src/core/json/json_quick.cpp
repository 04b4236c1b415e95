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

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "core/json/json_bits.hpp"
#include "core/json/json_chars.hpp"
#include "core/platform/simd.hpp"
#include "core/platform/simd_lanes.hpp"
#include "core/text/utf8.hpp"

namespace kesa::json {

namespace {

using chars::hex_value;
using chars::is_digit;
using chars::is_ws;

// Number texts longer than this are left to the reader.
constexpr std::size_t kMaxNumberText = 300;
// A number below 10^308 is inside the range of a double (one whose digits are all after this
// power reads as zero of its sign): a number of `d` integer digits and exponent `e` is below
// 10^(d + e).
constexpr std::uint64_t kMaxPowerOfTen = 308;

// Bit i of each mask stands for byte i of 64.
struct ChunkMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t comma = 0;
  std::uint64_t structural = 0;  // { } [ ] : ,
  std::uint64_t space = 0;       // JSON white space
  std::uint64_t control = 0;     // below 0x20
  std::uint64_t high = 0;        // 0x80 and above
};

// The UTF-8 masks of a chunk with bytes from 0x80 up (or owed some): continuation bytes, the
// lead bytes of sequences of two bytes or more, of three or more and of four, bytes that start
// no sequence at all (C0 C1 F5..FF); the lead bytes whose second byte has a narrower range (E0:
// A0..BF, ED: 80..9F, F0: 90..BF, F4: 80..8F) and the bytes above 9F and above 8F that tell
// those ranges apart.
struct Utf8Masks {
  std::uint64_t continuation = 0;
  std::uint64_t lead = 0;
  std::uint64_t lead3 = 0;
  std::uint64_t lead4 = 0;
  std::uint64_t invalid = 0;
  std::uint64_t e0 = 0;
  std::uint64_t ed = 0;
  std::uint64_t f0 = 0;
  std::uint64_t f4 = 0;
  std::uint64_t above_9f = 0;
  std::uint64_t above_8f = 0;
};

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

// A token's first byte as the grammar's tokens hold it: structure and quotes as they are, the
// first byte of every number or literal as '0'.
constexpr std::array<std::uint8_t, 256> kTokenBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    bytes[b] = kClasses[b] == kScalar ? '0' : static_cast<std::uint8_t>(b);
  }
  return bytes;
}();

// For each byte of eight bits, the places of its set bits in order, one a byte, as a byte
// shuffle reads them (the rest zero).
constexpr std::array<std::uint64_t, 256> kPick8 = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::size_t bits = 0; bits < table.size(); ++bits) {
    std::size_t count = 0;
    for (std::uint64_t at = 0; at < 8; ++at) {
      if ((bits >> at) & 1) table[bits] |= at << (8 * count++);
    }
  }
  return table;
}();

// Where the grammar stands between tokens.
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
};

}  // namespace

// Walks tokens (each as its first byte, which gives its class; the tokens of strings and
// scalars stand for their values) through the grammar, batch after batch.
// Each state is a place in the code, so that the processor foresees the next state as it
// foresees a branch (a walk through a table waits for each load before the next): log lines
// repeat their shapes, and so do the elements of long arrays.
bool QuickValidator::Grammar::walk(const std::uint8_t* classes, std::size_t count) noexcept {
  std::size_t t = 0;
  std::size_t open = depth;
  std::size_t rounds_from = 0;  // a round that failed is tried again eight tokens on
  std::uint8_t c = 0;
  auto value = [&] { return kClasses[c] >= kString; };
  auto rounds = [&](bool array) {
    // Runs of elements or members of scalars and strings, eight tokens a round: "," then a
    // value in an array, "," '"' ":" then a value in an object ('0' | 0x12 and '"' | 0x12 are
    // both '2', as is no other token).
    if (t < rounds_from) return;
    const std::uint64_t mask = array ? 0x00FF00FF00FF00FFull : 0x00FFFFFF00FFFFFFull;
    const std::uint64_t marks = array ? 0x002C002C002C002Cull : 0x003A222C003A222Cull;
    const std::uint64_t values = array ? 0xFF00FF00FF00FF00ull : 0xFF000000FF000000ull;
    for (; t + 8 <= count; t += 8) {
      std::uint64_t w;
      std::memcpy(&w, classes + t, 8);
      if ((w & mask) != marks ||
          ((w | (values & 0x1212121212121212ull)) & values) != (values & 0x3232323232323232ull)) {
        rounds_from = t + 8;
        return;
      }
    }
  };
  // The end of the batch: the walk stops in `at`.
  auto stop = [&](State at) {
    state = at;
    depth = open;
    return true;
  };
  // `c` opens a container: false past the deepest nesting.
  auto push = [&] {
    if (open == kMaxDepth) return false;
    objects[open++] = c == '{';
    return true;
  };
  switch (state) {
    case kObjectFirst:
      goto object_first;
    case kObjectKey:
      goto object_key;
    case kColonNext:
      goto colon_next;
    case kObjectValue:
      goto object_value;
    case kArrayFirst:
      goto array_first;
    case kArrayValue:
      goto array_value;
    case kObjectAfter:
      goto object_after;
    case kArrayAfter:
      goto array_after;
    case kDone:
      goto done;
    default:
      break;
  }
  if (t == count) return stop(kStart);
  c = classes[t++];
  if (value()) goto done;
  if (c != '{' && c != '[') return false;
  if (!push()) return false;
  if (c == '{') goto object_first;
  goto array_first;
array_first:
  if (t == count) return stop(kArrayFirst);
  c = classes[t++];
  if (c == ']') goto pop;
  goto array_element;
array_value:
  if (t == count) return stop(kArrayValue);
  c = classes[t++];
array_element:
  if (value()) goto array_after;
  if (c != '{' && c != '[') return false;
  if (!push()) return false;
  if (c == '{') goto object_first;
  goto array_first;
array_after:
  rounds(true);
  if (t == count) return stop(kArrayAfter);
  c = classes[t++];
  if (c == ',') goto array_value;
  if (c == ']') goto pop;
  return false;
object_first:
  if (t == count) return stop(kObjectFirst);
  c = classes[t++];
  if (c == '}') goto pop;
  goto object_member;
object_key:
  if (t == count) return stop(kObjectKey);
  c = classes[t++];
object_member:
  if (c != '"') return false;
colon_next:
  if (t == count) return stop(kColonNext);
  c = classes[t++];
  if (c != ':') return false;
object_value:
  if (t == count) return stop(kObjectValue);
  c = classes[t++];
  if (value()) goto object_after;
  if (c != '{' && c != '[') return false;
  if (!push()) return false;
  if (c == '{') goto object_first;
  goto array_first;
object_after:
  rounds(false);
  if (t == count) return stop(kObjectAfter);
  c = classes[t++];
  if (c == ',') goto object_key;
  if (c == '}') goto pop;
  return false;
pop:
  --open;
  if (open == 0) goto done;
  if (objects[open - 1]) goto object_after;
  goto array_after;
done:
  if (t == count) return stop(kDone);
  c = classes[t++];
  return false;
}

bool QuickValidator::Grammar::done() const noexcept { return state == kDone; }

namespace {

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

// The bytes of a chunk that numbers are made of: bit i stands for byte i of 64.
struct NumberMasks {
  std::uint64_t digit = 0;
  std::uint64_t zero = 0;
  std::uint64_t minus = 0;
  std::uint64_t plus = 0;
  std::uint64_t dot = 0;
  std::uint64_t exponent = 0;  // e or E
};

// For each bit of `marks` in `runs`, that bit and every bit after it in the same run of set
// bits: the marks smeared to the end of their runs, six shifts for 64 bits.
std::uint64_t smear(std::uint64_t marks, std::uint64_t runs) noexcept {
  std::uint64_t within = runs;  // bits whose run holds the 0, 1, 3, 7... bits before them
  for (unsigned shift = 1; shift < 64; shift *= 2) {
    marks |= (marks << shift) & within;
    within &= within << shift;
  }
  return marks;
}

// Whether every run of `runs` (bytes outside strings that are no structure, white space or
// quote; each run starts at a bit of `starts` with a minus sign or a digit and ends before
// byte 63) is a number that `scalar_at` accepts: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
// with at most two digits of exponent, which no number of 63 bytes can take past the range.
// False also for runs that are numbers but are left to `scalar_at` (longer exponents).
bool numbers_hold(const NumberMasks& k, std::uint64_t runs, std::uint64_t starts) noexcept {
  const std::uint64_t digit = k.digit & runs;
  const std::uint64_t minus = k.minus & runs;
  const std::uint64_t plus = k.plus & runs;
  const std::uint64_t dot = k.dot & runs;
  const std::uint64_t exponent = k.exponent & runs;
  const std::uint64_t sign = minus | plus;
  // Nothing but the bytes of numbers.
  std::uint64_t bad = runs & ~(digit | sign | dot | exponent);
  // A minus sign starts the number or follows its e; a plus sign follows the e; a digit follows
  // each sign and dot; a digit comes before each dot and e; a digit or sign follows each e.
  bad |= minus & ~(starts | (exponent << 1));
  bad |= plus & ~(exponent << 1);
  bad |= ((sign | dot) << 1) & ~digit;
  bad |= (dot | exponent) & ~(digit << 1);
  bad |= (exponent << 1) & ~(digit | sign);
  // No leading zero.
  const std::uint64_t integer_start = (starts & digit) | ((starts & minus) << 1);
  bad |= integer_start & k.zero & (digit >> 1);
  // One dot at most, before the e; one e at most, and at most two digits after it.
  const std::uint64_t after_exponent = smear(exponent, runs) << 1;
  bad |= (smear(dot | exponent, runs) << 1) & dot;
  bad |= after_exponent & exponent;
  const std::uint64_t exponent_digits = after_exponent & digit;
  bad |= exponent_digits & (exponent_digits << 1) & (exponent_digits << 2);
  return bad == 0;
}

}  // namespace

// Token sequences that passed the grammar: log lines come in few shapes, so most lines
// need no walk through the grammar at all, only a comparison with a shape seen before.
bool QuickValidator::ShapeCache::holds(const std::uint8_t* classes, std::size_t count) {
  // An empty slot holds no shape: a line without tokens is no value.
  if (count == 0) return false;
  auto grammar_holds = [&] {
    Grammar grammar;
    return grammar.walk(classes, count) && grammar.done();
  };
  if (count > kMaxShape) return grammar_holds();
  std::string& slot = slots_[shape_hash(classes, count) % kSlots];
  const std::string_view shape(reinterpret_cast<const char*>(classes), count);
  if (slot == shape) return true;
  if (!grammar_holds()) return false;
  slot.assign(shape);
  return true;
}

// One pass over a line. The chunk loop is the family of json_quick_kernels.inl; what it checks
// byte by byte is here.
class QuickPass {
 public:
  static constexpr std::size_t kBatchTokens = QuickValidator::kBatchTokens;
  // Lines from this length up may walk runs of an array's elements by their order alone (and
  // are never settled by a shape seen before).
  static constexpr std::size_t kLongLine = 16 * 1024;

  QuickPass(std::string_view bytes, QuickValidator& validator)
      : s_(bytes.data()), n_(bytes.size()), validator_(validator) {}

  bool run();

  const char* data() const noexcept { return s_; }
  std::size_t size() const noexcept { return n_; }
  // The token scratch of the validator.
  std::vector<std::uint8_t>& classes() noexcept { return validator_.classes_; }
  // Walks the first `tokens` of `classes()` through the grammar, for a line of more than one
  // batch; false when they break it.
  bool walk_batch(std::size_t tokens) noexcept {
    walked_ = true;
    return grammar_.walk(validator_.classes_.data(), tokens);
  }
  // Whether the line's tokens, the last `tokens` of them in `classes()`, are one JSON value.
  bool grammar_holds(std::size_t tokens) {
    if (!walked_) return validator_.shapes_.holds(validator_.classes_.data(), tokens);
    return grammar_.walk(validator_.classes_.data(), tokens) && grammar_.done();
  }

  // Walks a chunk's tokens `found` (commas `commas`, the rest values; `first` the first, third
  // ... of them; `odd` whether they are an odd number) after every token before them has been
  // walked. True when the grammar stood inside an array and they alternate as its elements
  // and commas do; false, with nothing walked, otherwise (the tokens then go the usual way).
  bool array_run(std::uint64_t found, std::uint64_t commas, std::uint64_t first, bool odd) noexcept;
  bool scalar_at(std::size_t at) const noexcept;
  bool escape_at(std::size_t at) noexcept;
  std::optional<std::uint32_t> hex4_at(std::size_t at) const noexcept;
  bool utf8_holds(const Utf8Masks& m, std::size_t base, std::uint64_t& carry) const noexcept;

 private:
  const char* s_;
  std::size_t n_;
  QuickValidator& validator_;
  QuickValidator::Grammar grammar_;
  bool walked_ = false;                 // some tokens went through grammar_ already
  std::size_t trailing_surrogate_ = 0;  // the backslash of the pair's trailing escape checked last
};

namespace {

#define KESA_SIMD_KERNELS "core/json/json_quick_kernels.inl"
#include "core/platform/simd_targets.inl"

// The baseline kernel at the AVX2 level too, over its 32-byte lanes and with its byte shuffle
// for the tokens: the wide kernels are written for the mask registers and the compress
// instructions of AVX-512.
using QuickKernels =
    SimdFamily<sse2::Kernels, avx2::Kernels, avx512::Kernels, avx512vbmi2::Kernels>;

}  // namespace

bool QuickPass::array_run(std::uint64_t found, std::uint64_t commas, std::uint64_t first,
                          bool odd) noexcept {
  // After an element a comma comes first, after a comma an element.
  const bool after = grammar_.state == kArrayAfter;
  if (!after && grammar_.state != kArrayValue) return false;
  if ((after ? commas : found & ~commas) != first) return false;
  if (odd) grammar_.state = after ? kArrayValue : kArrayAfter;
  walked_ = true;
  return true;
}

bool QuickPass::run() {
  if (n_ > std::numeric_limits<std::uint32_t>::max()) return false;
  return simd_call<QuickKernels>([&](auto copy) { return copy.chunks(*this); });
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
      const std::size_t integer = p;
      if (p < n_ && s_[p] == '0') {
        ++p;
      } else if (digit()) {
        while (digit()) ++p;
      } else {
        return false;
      }
      const std::size_t integer_digits = p - integer;
      if (p < n_ && s_[p] == '.') {
        ++p;
        if (!digit()) return false;
        while (digit()) ++p;
      }
      if (p < n_ && (s_[p] == 'e' || s_[p] == 'E')) {
        ++p;
        const bool below_one = p < n_ && s_[p] == '-';
        if (p < n_ && (s_[p] == '+' || s_[p] == '-')) ++p;
        if (!digit()) return false;
        std::uint64_t power = 0;
        for (; digit(); ++p) {
          power = std::min<std::uint64_t>(power * 10 + static_cast<unsigned>(s_[p] - '0'),
                                          kMaxPowerOfTen + 1);
        }
        if (!below_one && integer_digits + power > kMaxPowerOfTen) return false;
      }
      if (p - at > kMaxNumberText) return false;
    }
  }
  if (p == n_) return true;
  const char c = s_[p];
  return is_ws(static_cast<unsigned char>(c)) ||
         kClasses[static_cast<unsigned char>(c)] < kString || c == '"';
}

// The code unit of the four hex digits at `at`, or none past the end or at a byte that is no
// hex digit.
std::optional<std::uint32_t> QuickPass::hex4_at(std::size_t at) const noexcept {
  if (n_ - at < 4) return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(s_[at + k]));
    if (h < 0) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(h);
  }
  return unit;
}

// An escape at the backslash at `at` (the backslashes of a string come in order): a leading
// surrogate holds only with the escape of a trailing one right after it, which then holds too.
bool QuickPass::escape_at(std::size_t at) noexcept {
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
      const auto unit = hex4_at(at + 2);
      if (!unit) return false;
      if (*unit < 0xD800 || *unit > 0xDFFF) return true;
      if (*unit >= 0xDC00) return at == trailing_surrogate_;
      if (n_ - at < 8 || s_[at + 6] != '\\' || s_[at + 7] != 'u') return false;
      const auto trailing = hex4_at(at + 8);
      if (!trailing || *trailing < 0xDC00 || *trailing > 0xDFFF) return false;
      trailing_surrogate_ = at + 6;
      return true;
    }
    default:
      return false;
  }
}

// The UTF-8 masks of the chunk at `base`: every continuation byte is one that a lead byte
// before it asks for, none is missing, and each second byte is in its lead's range; `carry`
// holds what the chunk's sequences ask of the next chunk (a lead as the chunk's last byte has
// its sequence read whole).
bool QuickPass::utf8_holds(const Utf8Masks& m, std::size_t base,
                           std::uint64_t& carry) const noexcept {
  const std::uint64_t longer = m.lead3 | m.lead4;
  const std::uint64_t wanted = (m.lead << 1) | (longer << 2) | (m.lead4 << 3) | carry;
  carry = (m.lead >> 63) | (longer >> 62) | (m.lead4 >> 61);
  if (m.invalid != 0 || wanted != m.continuation) return false;
  const std::uint64_t outside = ((m.e0 << 1) & ~m.above_9f) | ((m.ed << 1) & m.above_9f) |
                                ((m.f0 << 1) & ~m.above_8f) | ((m.f4 << 1) & m.above_8f);
  if (outside != 0) return false;
  if (((m.e0 | m.ed | m.f0 | m.f4) >> 63) != 0) {
    const std::size_t at = base + 63;
    return utf8_prefix(std::string_view(s_ + at, n_ - at)).complete;
  }
  return true;
}

bool QuickValidator::proves_valid(std::string_view bytes) { return QuickPass(bytes, *this).run(); }

}  // namespace kesa::json
