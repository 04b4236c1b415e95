// The checker reads the text as the tokenizer does, byte for byte in the same order, and fails
// at the same byte with the same kind; only what it leaves out differs. Each branch below names
// the tokenizer's state it stands for. Where the text is long and plain the checker goes faster:
// runs of string bytes that need no closer look are passed 64 at a time, a run of escapes or of
// non-ASCII characters is checked in one loop without going back to the run scan, and a run of
// small integers in an array is passed in a loop of its own.
#include "core/json/json_check.hpp"

#include <array>
#include <cstdint>

#include "core/json/json_chars.hpp"
#include "core/json/json_reader.hpp"
#include "core/platform/simd_lanes.hpp"
#include "core/text/utf8.hpp"

namespace kesa::json::detail {

namespace {

using chars::hex_value;
using chars::is_digit;
using chars::is_ws;
using Kind = ParseError::Kind;

// Number texts without an exponent and with at most this many integer digits are inside the
// range of a double: only longer ones and those with an exponent are converted to be sure.
constexpr std::size_t kSafeIntegerDigits = 300;

// What a byte is to a string: one it holds as it is, or one that needs a closer look.
enum StringByte : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh };

constexpr std::array<std::uint8_t, 256> kStringBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    t[c] = c < 0x20 ? kControl : c >= 0x80 ? kHigh : kPlain;
  }
  t['"'] = kQuote;
  t['\\'] = kBackslash;
  return t;
}();

// The escapes that stand for one character; `\u` takes four hex digits besides.
constexpr std::array<bool, 256> kShortEscapes = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'}) t[c] = true;
  return t;
}();

// The first byte at or after `p` that a string cannot hold as it is, or `n`: one block of 16,
// then 64 bytes a round for a long run, then the rest as `skip_plain` reads it.
inline std::size_t plain_run(const char* s, std::size_t p, std::size_t n) noexcept {
  using Bytes = simd::sse2::Bytes;
  const Bytes quote = Bytes::splat('"');
  const Bytes slash = Bytes::splat('\\');
  const Bytes space = Bytes::splat(0x20);
  // A signed compare below 0x20 also catches every byte at or above 0x80.
  auto special = [&](const char* at) {
    const Bytes v = Bytes::load(at);
    return v.eq(quote) | v.eq(slash) | v.lt(space);
  };
  if (p + 16 <= n) {
    const std::uint64_t first = special(s + p).bits();
    if (first != 0) return p + static_cast<std::size_t>(__builtin_ctzll(first));
    p += 16;
    while (p + 64 <= n) {
      const auto any =
          (special(s + p) | special(s + p + 16)) | (special(s + p + 32) | special(s + p + 48));
      if (any.bits() != 0) break;
      p += 64;
    }
  }
  return chars::skip_plain(s, p, n);
}

class Checker {
 public:
  explicit Checker(std::string_view text) noexcept
      : text_(text), s_(text.data()), n_(text.size()) {}

  bool run() noexcept;
  const ParseError& error() const noexcept { return error_; }

 private:
  bool fail_at(Kind kind, std::size_t index) noexcept {
    error_ = error_at(text_, kind, index, false);
    return false;
  }
  bool fail_eof(Kind kind) noexcept {
    error_ = error_at(text_, kind, n_, true);
    return false;
  }
  // A UTF-8 sequence at `index` whose first `well_formed` bytes are good: cut short by the end
  // of the text it leaves the string unfinished; otherwise it is a bad character.
  bool fail_utf8(std::size_t index, std::size_t well_formed) noexcept {
    if (index + well_formed == n_) return fail_eof(Kind::kEofWhileParsingString);
    return fail_at(Kind::kInvalidUnicodeCodePoint, index);
  }

  // False at the end of the text.
  bool skip_ws(std::size_t& p) const noexcept {
    while (p < n_ && static_cast<unsigned char>(s_[p]) <= ' ' &&
           is_ws(static_cast<unsigned char>(s_[p])))
      ++p;
    return p < n_;
  }

  bool scalar(std::size_t& p) noexcept;
  bool string(std::size_t& p) noexcept;
  bool text_run(std::size_t& p) noexcept;
  bool escape(std::size_t& p) noexcept;
  bool hex4(std::size_t& p, std::uint32_t& out) noexcept;
  bool number(std::size_t& p) noexcept;
  bool word(std::size_t& p, std::string_view w) noexcept;
  bool member(std::size_t& p) noexcept;
  void integer_run(std::size_t& p) const noexcept;

  std::string_view text_;
  const char* s_;
  std::size_t n_;
  std::size_t depth_ = 0;
  std::array<bool, kMaxDepth> objects_{};  // whether each open container is an object
  ParseError error_{Kind::kExpectedValue, 0, 0};
};

bool Checker::run() noexcept {
  std::size_t p = 0;
  if (!skip_ws(p)) return fail_eof(Kind::kEofWhileParsingValue);
  bool want_value = true;  // p is at the first byte of a value
  for (;;) {
    if (want_value) {
      const char c = s_[p];
      if (c == '[' || c == '{') {
        if (depth_ >= kMaxDepth) return fail_at(Kind::kRecursionLimitExceeded, p);
        const bool object = c == '{';
        objects_[depth_++] = object;
        ++p;
        // kObjectFirst or kArrayFirst: the first member or element, or the end at once.
        if (!skip_ws(p)) {
          return fail_eof(object ? Kind::kEofWhileParsingObject : Kind::kEofWhileParsingList);
        }
        if (s_[p] == (object ? '}' : ']')) {
          ++p;
          --depth_;
          want_value = false;
        } else if (object) {
          if (s_[p] != '"') return fail_at(Kind::kKeyMustBeAString, p);
          if (!member(p)) return false;
        }
        continue;
      }
      if (depth_ > 0 && !objects_[depth_ - 1] && is_digit(static_cast<unsigned char>(c))) {
        integer_run(p);
      }
      if (!scalar(p)) return false;
    }
    want_value = false;
    // After a value: the end (kDone), or what its container takes next (kArrayNext and
    // kObjectNext).
    if (depth_ == 0) {
      if (!skip_ws(p)) return true;
      return fail_at(Kind::kTrailingCharacters, p);
    }
    const bool object = objects_[depth_ - 1];
    if (!skip_ws(p)) {
      return fail_eof(object ? Kind::kEofWhileParsingObject : Kind::kEofWhileParsingList);
    }
    const char c = s_[p];
    if (c == ',') {
      ++p;
      if (!object) {
        if (!skip_ws(p)) return fail_eof(Kind::kEofWhileParsingValue);
        if (s_[p] == ']') return fail_at(Kind::kTrailingComma, p);
        want_value = true;
        continue;
      }
      if (!skip_ws(p)) return fail_eof(Kind::kEofWhileParsingObject);
      if (s_[p] == '"') {
        if (!member(p)) return false;
        want_value = true;
        continue;
      }
      if (s_[p] == '}') return fail_at(Kind::kTrailingComma, p);
      return fail_at(Kind::kKeyMustBeAString, p);
    }
    if (c == (object ? '}' : ']')) {
      ++p;
      --depth_;
      continue;
    }
    return fail_at(object ? Kind::kExpectedObjectCommaOrEnd : Kind::kExpectedListCommaOrEnd, p);
  }
}

// A key at `p` (its opening quote), its colon (kObjectColon) and the white space up to its
// value.
bool Checker::member(std::size_t& p) noexcept {
  if (!string(p)) return false;
  if (!skip_ws(p)) return fail_eof(Kind::kEofWhileParsingObject);
  if (s_[p] != ':') return fail_at(Kind::kExpectedColon, p);
  ++p;
  if (!skip_ws(p)) return fail_eof(Kind::kEofWhileParsingValue);
  return true;
}

// In an array, at a digit: passes the integers without sign, fraction or exponent that are
// each followed by a bare comma and another digit, as `0,1,23,`, leaving `p` at the digit
// that starts the first value it does not take. Each integer it passes is one the general path
// accepts (no leading zero, too short to leave the range), and the comma and digit after it
// are what the tokenizer reads next in an array.
void Checker::integer_run(std::size_t& p) const noexcept {
  for (;;) {
    std::size_t q = p + 1;
    if (s_[p] != '0') {
      while (q < n_ && is_digit(static_cast<unsigned char>(s_[q]))) ++q;
    }
    if (q + 1 >= n_ || s_[q] != ',' || !is_digit(static_cast<unsigned char>(s_[q + 1])) ||
        q - p > kSafeIntegerDigits) {
      return;
    }
    p = q + 1;
  }
}

// A string, number or literal at `p` (not white space), or the error of a byte that starts no
// value.
bool Checker::scalar(std::size_t& p) noexcept {
  switch (s_[p]) {
    case '"':
      return string(p);
    case 't':
      return word(p, "true");
    case 'f':
      return word(p, "false");
    case 'n':
      return word(p, "null");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return number(p);
    default:
      return fail_at(Kind::kExpectedValue, p);
  }
}

bool Checker::word(std::size_t& p, std::string_view w) noexcept {
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (p + k >= n_) return fail_eof(Kind::kEofWhileParsingValue);
    if (s_[p + k] != w[k]) return fail_at(Kind::kExpectedIdent, p + k);
  }
  p += w.size();
  return true;
}

bool Checker::number(std::size_t& p) noexcept {
  const std::size_t start = p;
  auto digit = [this](std::size_t at) { return is_digit(static_cast<unsigned char>(s_[at])); };
  const bool negative = s_[p] == '-';
  if (negative) {
    ++p;
    if (p >= n_) return fail_eof(Kind::kEofWhileParsingValue);
    if (!digit(p)) return fail_at(Kind::kInvalidNumber, p);
  }
  const std::size_t int_start = p;
  if (s_[p] == '0') {
    ++p;
    if (p < n_ && digit(p)) return fail_at(Kind::kInvalidNumber, p);
  } else {
    while (p < n_ && digit(p)) ++p;
  }
  const std::size_t int_digits = p - int_start;
  if (p < n_ && s_[p] == '.') {
    ++p;
    if (p >= n_) return fail_eof(Kind::kEofWhileParsingValue);
    if (!digit(p)) return fail_at(Kind::kInvalidNumber, p);
    while (p < n_ && digit(p)) ++p;
  }
  bool exponent = false;
  if (p < n_ && (s_[p] == 'e' || s_[p] == 'E')) {
    exponent = true;
    ++p;
    if (p < n_ && (s_[p] == '+' || s_[p] == '-')) ++p;
    if (p >= n_) return fail_eof(Kind::kEofWhileParsingValue);
    if (!digit(p)) return fail_at(Kind::kInvalidNumber, p);
    while (p < n_ && digit(p)) ++p;
  }
  if (!exponent && int_digits <= kSafeIntegerDigits) return true;
  // Integers of 64 bits never reach the conversion in the tokenizer; past that, what a double
  // cannot hold is refused alike.
  const auto d = read_double(text_.substr(start, p - start), negative);
  if (d) return true;
  return fail_at(d.error(), d.error() == Kind::kNumberOutOfRange ? p - 1 : start);
}

bool Checker::string(std::size_t& p) noexcept {
  ++p;  // the opening quote
  for (;;) {
    if (p >= n_) return fail_eof(Kind::kEofWhileParsingString);
    switch (kStringBytes[static_cast<unsigned char>(s_[p])]) {
      case kPlain:
        p = plain_run(s_, p + 1, n_);
        continue;
      case kQuote:
        ++p;
        return true;
      case kControl:
        return fail_at(Kind::kControlCharacterWhileParsingString, p);
      case kHigh:
        if (!text_run(p)) return false;
        continue;
      default:
        // A run of escapes in one loop.
        do {
          if (!escape(p)) return false;
        } while (p < n_ && s_[p] == '\\');
        continue;
    }
  }
}

// Text with non-ASCII characters from `p` (a byte from 0x80 up): its characters and the short
// runs of plain ASCII between them in one loop, up to a byte that ends the string or needs a
// closer look, or a run of plain ASCII long enough for the run scan. Sequences whose lead byte
// allows every continuation byte are checked in place; the others as the tokenizer checks them.
bool Checker::text_run(std::size_t& p) noexcept {
  constexpr unsigned kPlainBeforeScan = 16;
  unsigned plain = 0;
  auto continuation = [this](std::size_t at) {
    return (static_cast<unsigned char>(s_[at]) & 0xC0) == 0x80;
  };
  while (p < n_) {
    const auto c = static_cast<unsigned char>(s_[p]);
    if (c < 0x80) {
      if (kStringBytes[c] != kPlain || ++plain == kPlainBeforeScan) return true;
      ++p;
      continue;
    }
    plain = 0;
    if (c >= 0xC2 && c <= 0xDF && p + 1 < n_ && continuation(p + 1)) {
      p += 2;
    } else if (c >= 0xE1 && c <= 0xEF && c != 0xED && p + 2 < n_ && continuation(p + 1) &&
               continuation(p + 2)) {
      p += 3;
    } else if (c >= 0xF1 && c <= 0xF3 && p + 3 < n_ && continuation(p + 1) && continuation(p + 2) &&
               continuation(p + 3)) {
      p += 4;
    } else {
      const Utf8Prefix seq = utf8_prefix(std::string_view(s_ + p, n_ - p));
      if (!seq.complete) return fail_utf8(p, seq.length);
      p += seq.length;
    }
  }
  return true;
}

// The escape at the backslash at `p`.
bool Checker::escape(std::size_t& p) noexcept {
  ++p;
  if (p >= n_) return fail_eof(Kind::kEofWhileParsingString);
  const auto e = static_cast<unsigned char>(s_[p]);
  ++p;
  if (e != 'u') {
    if (kShortEscapes[e]) return true;
    return fail_at(Kind::kInvalidEscape, p - 1);
  }
  std::uint32_t cp;
  if (!hex4(p, cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    return fail_at(Kind::kLoneTrailingSurrogateInHexEscape, p - 1);
  }
  if (cp < 0xD800 || cp > 0xDBFF) return true;
  // A leading surrogate: the escape of a trailing one must follow at once.
  if (p < n_ && s_[p] != '\\') return fail_at(Kind::kLoneLeadingSurrogateInHexEscape, p - 1);
  if (p + 1 >= n_) return fail_eof(Kind::kEofWhileParsingString);
  if (s_[p + 1] != 'u') return fail_at(Kind::kLoneLeadingSurrogateInHexEscape, p - 1);
  p += 2;
  std::uint32_t low;
  if (!hex4(p, low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) {
    return fail_at(Kind::kLoneLeadingSurrogateInHexEscape, p - 1);
  }
  return true;
}

bool Checker::hex4(std::size_t& p, std::uint32_t& out) noexcept {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (p >= n_) return fail_eof(Kind::kEofWhileParsingString);
    const int h = hex_value(static_cast<unsigned char>(s_[p]));
    if (h < 0) return fail_at(Kind::kInvalidEscape, p);
    out = out * 16 + static_cast<std::uint32_t>(h);
    ++p;
  }
  return true;
}

}  // namespace

namespace {
thread_local std::uint64_t checked = 0;
}  // namespace

std::uint64_t checked_bytes() noexcept { return checked; }

std::expected<void, ParseError> check_text(std::string_view text) noexcept {
  checked += text.size();
  Checker checker(text);
  if (checker.run()) return {};
  return std::unexpected(checker.error());
}

}  // namespace kesa::json::detail
