// The tokenizer's numbers: integers kept exact where 64 bits hold them, the rest read as
// doubles, with overflow refused and underflow read as zero.
#include <charconv>
#include <cstdint>
#include <limits>

#include "core/json/json_chars.hpp"
#include "core/json/json_reader.hpp"

namespace kesa::json {

using namespace chars;

namespace {

// For a number text that does not fit a double: whether it is too small rather than too
// large, from the decimal exponent of its first significant digit.
bool underflows(std::string_view text) noexcept {
  std::size_t p = 0;
  if (p < text.size() && text[p] == '-') ++p;
  std::int64_t magnitude = 0;  // exponent of the first significant digit, without the e part
  bool found = false;
  std::int64_t int_digits = 0;
  while (p < text.size() && is_digit(static_cast<unsigned char>(text[p]))) {
    if (found || text[p] != '0') {
      found = true;
      ++int_digits;
    }
    ++p;
  }
  if (found) {
    magnitude = int_digits - 1;
  }
  if (p < text.size() && text[p] == '.') {
    ++p;
    std::int64_t zeros = 0;
    while (p < text.size() && is_digit(static_cast<unsigned char>(text[p]))) {
      if (!found) {
        if (text[p] == '0') {
          ++zeros;
        } else {
          found = true;
          magnitude = -zeros - 1;
        }
      }
      ++p;
    }
  }
  if (!found) return true;  // all zeros
  std::int64_t exponent = 0;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    bool neg = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) neg = text[p++] == '-';
    while (p < text.size()) {
      if (exponent < 1000000000) exponent = exponent * 10 + (text[p] - '0');
      ++p;
    }
    if (neg) exponent = -exponent;
  }
  return magnitude + exponent < 0;
}

}  // namespace

Token Tokenizer::read_number() {
  const std::size_t start = pos_;
  const std::size_t n = input_.size();
  const char* s = input_.data();
  std::size_t p = pos_;
  bool negative = false;
  if (s[p] == '-') {
    negative = true;
    ++p;
    if (p >= n) return fail_eof(ParseError::Kind::kEofWhileParsingValue);
    if (!is_digit(s[p])) return fail_at(ParseError::Kind::kInvalidNumber, p);
  }
  const std::size_t int_start = p;
  std::uint64_t mantissa = 0;
  if (s[p] == '0') {
    ++p;
    if (p < n && is_digit(s[p])) return fail_at(ParseError::Kind::kInvalidNumber, p);
  } else {
    while (p < n && is_digit(s[p])) {
      mantissa = mantissa * 10 + static_cast<unsigned>(s[p] - '0');
      ++p;
    }
  }
  const std::size_t int_digits = p - int_start;
  bool is_integer = true;
  if (p < n && s[p] == '.') {
    is_integer = false;
    ++p;
    if (p >= n) return fail_eof(ParseError::Kind::kEofWhileParsingValue);
    if (!is_digit(s[p])) return fail_at(ParseError::Kind::kInvalidNumber, p);
    while (p < n && is_digit(s[p])) ++p;
  }
  if (p < n && (s[p] == 'e' || s[p] == 'E')) {
    is_integer = false;
    ++p;
    if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
    if (p >= n) return fail_eof(ParseError::Kind::kEofWhileParsingValue);
    if (!is_digit(s[p])) return fail_at(ParseError::Kind::kInvalidNumber, p);
    while (p < n && is_digit(s[p])) ++p;
  }
  number_text_ = input_.substr(start, p - start);
  pos_ = p;

  if (is_integer && int_digits <= 19) {
    // At most 19 digits cannot overflow 64 bits.
    if (!negative) {
      if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        number_ = Number{Number::Kind::kInt, static_cast<std::int64_t>(mantissa), 0, 0};
      } else {
        number_ = Number{Number::Kind::kUint, 0, mantissa, 0};
      }
      after_value();
      return Token::kNumber;
    }
    // "-0" is the integer 0: an integer literal that fits in 64 bits stays an integer.
    if (mantissa <= (std::uint64_t{1} << 63)) {
      number_ = Number{Number::Kind::kInt, static_cast<std::int64_t>(0 - mantissa), 0, 0};
      after_value();
      return Token::kNumber;
    }
  } else if (is_integer && int_digits == 20 && !negative) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s + int_start, s + p, value);
    if (ec == std::errc() && ptr == s + p) {
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        number_ = Number{Number::Kind::kInt, static_cast<std::int64_t>(value), 0, 0};
      } else {
        number_ = Number{Number::Kind::kUint, 0, value, 0};
      }
      after_value();
      return Token::kNumber;
    }
  }
  const auto d = detail::read_double(number_text_, negative);
  if (!d) {
    if (d.error() == ParseError::Kind::kNumberOutOfRange) return fail_at(d.error(), p - 1);
    return fail_at(d.error(), start);
  }
  number_ = Number{Number::Kind::kDouble, 0, 0, *d};
  after_value();
  return Token::kNumber;
}

std::expected<double, ParseError::Kind> detail::read_double(std::string_view text,
                                                            bool negative) noexcept {
  double d = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, d);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is refused; underflow reads as zero of the text's sign, as a correctly
    // rounding reader gives.
    if (!underflows(text)) return std::unexpected(ParseError::Kind::kNumberOutOfRange);
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || ptr != end) return std::unexpected(ParseError::Kind::kInvalidNumber);
  return d;
}

}  // namespace kesa::json
