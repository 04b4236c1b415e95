#include "core/json/json_reader.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "core/json/json_chars.hpp"
#include "core/json/json_check.hpp"
#include "core/text/utf8.hpp"

namespace kesa::json {

using namespace chars;

namespace {

// The well-formed UTF-8 sequence at s[p] (a byte >= 0x80, p < n). An incomplete one is cut
// short by the end of the input when its well-formed prefix reaches it.
inline Utf8Prefix utf8_at(const char* s, std::size_t p, std::size_t n) noexcept {
  return utf8_prefix(std::string_view(s + p, n - p));
}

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

ParseError error_at(std::string_view input, ParseError::Kind code, std::size_t index,
                    bool at_end) noexcept {
  std::size_t end = at_end ? input.size() : index;
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (const char* p = input.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', end - (p - input.data())))) != nullptr;) {
    ++line;
    ++p;
    line_start = p - input.data();
  }
  std::uint64_t column = end - line_start + (at_end ? 0 : 1);
  return ParseError{code, line, column};
}

void Tokenizer::reset(std::string_view input) {
  input_ = input;
  pos_ = 0;
  token_start_ = 0;
  state_ = State::kStart;
  stack_.clear();
  max_depth_ = kMaxDepth;
  string_ = {};
  number_text_ = {};
}

void Tokenizer::trim() noexcept {
  if (scratch_.capacity() > kKeptScratch) std::string().swap(scratch_);
}

ParseError Tokenizer::error_here(ParseError::Kind code) const noexcept {
  if (pos_ == 0) return error_at(input_, code, 0, true);
  return error_at(input_, code, pos_ - 1, false);
}

ParseError Tokenizer::error_at_token(ParseError::Kind code) const noexcept {
  return error_at(input_, code, token_start_, token_start_ >= input_.size());
}

Token Tokenizer::fail_at(ParseError::Kind code, std::size_t index) {
  error_ = error_at(input_, code, index, false);
  state_ = State::kFailed;
  return Token::kError;
}

Token Tokenizer::fail_eof(ParseError::Kind code) {
  error_ = error_at(input_, code, input_.size(), true);
  state_ = State::kFailed;
  return Token::kError;
}

Token Tokenizer::fail_utf8(std::size_t index, std::size_t well_formed) {
  // A sequence cut short by the end of the input is an unfinished string, not a bad character.
  if (index + well_formed == input_.size())
    return fail_eof(ParseError::Kind::kEofWhileParsingString);
  return fail_at(ParseError::Kind::kInvalidUnicodeCodePoint, index);
}

inline bool Tokenizer::skip_ws() noexcept {
  while (pos_ < input_.size() && is_ws(static_cast<unsigned char>(input_[pos_]))) ++pos_;
  return pos_ < input_.size();
}

void Tokenizer::after_value() {
  if (stack_.empty()) {
    state_ = State::kDone;
  } else {
    state_ = stack_.back() ? State::kObjectNext : State::kArrayNext;
  }
}

Token Tokenizer::begin_container(bool object) {
  if (stack_.size() >= max_depth_) return fail_at(ParseError::Kind::kRecursionLimitExceeded, pos_);
  ++pos_;
  stack_.push_back(object ? 1 : 0);
  state_ = object ? State::kObjectFirst : State::kArrayFirst;
  return object ? Token::kBeginObject : Token::kBeginArray;
}

Token Tokenizer::end_container(Token token) {
  token_start_ = pos_;
  ++pos_;
  stack_.pop_back();
  after_value();
  return token;
}

Token Tokenizer::next() {
  switch (state_) {
    case State::kStart:
      if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingValue);
      return read_value();
    case State::kDone:
      if (!skip_ws()) return Token::kEnd;
      return fail_at(ParseError::Kind::kTrailingCharacters, pos_);
    case State::kArrayFirst:
      if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingList);
      if (input_[pos_] == ']') return end_container(Token::kEndArray);
      return read_value();
    case State::kArrayNext:
      if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingList);
      if (input_[pos_] == ',') {
        ++pos_;
        if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingValue);
        if (input_[pos_] == ']') return fail_at(ParseError::Kind::kTrailingComma, pos_);
        return read_value();
      }
      if (input_[pos_] == ']') return end_container(Token::kEndArray);
      return fail_at(ParseError::Kind::kExpectedListCommaOrEnd, pos_);
    case State::kObjectFirst:
      if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingObject);
      if (input_[pos_] == '}') return end_container(Token::kEndObject);
      if (input_[pos_] == '"') return read_string(Token::kKey);
      return fail_at(ParseError::Kind::kKeyMustBeAString, pos_);
    case State::kObjectNext:
      if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingObject);
      if (input_[pos_] == ',') {
        ++pos_;
        if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingObject);
        if (input_[pos_] == '"') return read_string(Token::kKey);
        if (input_[pos_] == '}') return fail_at(ParseError::Kind::kTrailingComma, pos_);
        return fail_at(ParseError::Kind::kKeyMustBeAString, pos_);
      }
      if (input_[pos_] == '}') return end_container(Token::kEndObject);
      return fail_at(ParseError::Kind::kExpectedObjectCommaOrEnd, pos_);
    case State::kObjectColon:
      if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingObject);
      if (input_[pos_] != ':') return fail_at(ParseError::Kind::kExpectedColon, pos_);
      ++pos_;
      if (!skip_ws()) return fail_eof(ParseError::Kind::kEofWhileParsingValue);
      return read_value();
    case State::kFailed:
      return Token::kError;
  }
  return Token::kError;
}

Token Tokenizer::read_value() {
  token_start_ = pos_;
  switch (input_[pos_]) {
    case '{':
      return begin_container(true);
    case '[':
      return begin_container(false);
    case '"':
      return read_string(Token::kString);
    case 't':
      return read_ident("true", Token::kTrue);
    case 'f':
      return read_ident("false", Token::kFalse);
    case 'n':
      return read_ident("null", Token::kNull);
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
      return read_number();
    default:
      return fail_at(ParseError::Kind::kExpectedValue, pos_);
  }
}

Token Tokenizer::read_ident(std::string_view word, Token token) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos_ + k >= input_.size()) return fail_eof(ParseError::Kind::kEofWhileParsingValue);
    if (input_[pos_ + k] != word[k]) return fail_at(ParseError::Kind::kExpectedIdent, pos_ + k);
  }
  pos_ += word.size();
  after_value();
  return token;
}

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

Token Tokenizer::read_string(Token kind) {
  token_start_ = pos_;
  const char* s = input_.data();
  const std::size_t n = input_.size();
  std::size_t p = pos_ + 1;  // after the opening quote
  const std::size_t content = p;
  bool escaped = false;
  for (;;) {
    p = skip_plain(s, p, n);
    if (p >= n) return fail_eof(ParseError::Kind::kEofWhileParsingString);
    unsigned char c = static_cast<unsigned char>(s[p]);
    if (c == '"') break;
    if (c == '\\') {
      escaped = true;
      break;
    }
    if (c < 0x20) return fail_at(ParseError::Kind::kControlCharacterWhileParsingString, p);
    if (c >= 0x80) {
      const Utf8Prefix seq = utf8_at(s, p, n);
      if (!seq.complete) return fail_utf8(p, seq.length);
      p += seq.length;
    } else {
      ++p;
    }
  }
  if (!escaped) {
    string_ = input_.substr(content, p - content);
    pos_ = p + 1;
  } else {
    // Slow path: decode escapes from the first backslash on. Decoded text is never longer than
    // the rest of the input, so one reservation holds what a caller keeps: no regrowth, whose
    // copies would each take fresh memory.
    std::string& out = decode_into_ != nullptr ? *decode_into_ : scratch_;
    const std::size_t decoded_from = decode_into_ != nullptr ? out.size() : 0;
    if (decode_into_ != nullptr) {
      out.reserve(decoded_from + (n - content));
    } else {
      scratch_.clear();
    }
    out.append(s + content, p - content);
    for (;;) {
      const std::size_t plain = skip_plain(s, p, n);
      out.append(s + p, plain - p);
      p = plain;
      if (p >= n) return fail_eof(ParseError::Kind::kEofWhileParsingString);
      unsigned char c = static_cast<unsigned char>(s[p]);
      if (c == '"') break;
      if (c < 0x20) return fail_at(ParseError::Kind::kControlCharacterWhileParsingString, p);
      if (c >= 0x80) {
        const Utf8Prefix seq = utf8_at(s, p, n);
        if (!seq.complete) return fail_utf8(p, seq.length);
        out.append(s + p, seq.length);
        p += seq.length;
        continue;
      }
      ++p;  // the backslash
      if (p >= n) return fail_eof(ParseError::Kind::kEofWhileParsingString);
      char e = s[p];
      ++p;
      switch (e) {
        case '"':
          out.push_back('"');
          continue;
        case '\\':
          out.push_back('\\');
          continue;
        case '/':
          out.push_back('/');
          continue;
        case 'b':
          out.push_back('\b');
          continue;
        case 'f':
          out.push_back('\f');
          continue;
        case 'n':
          out.push_back('\n');
          continue;
        case 'r':
          out.push_back('\r');
          continue;
        case 't':
          out.push_back('\t');
          continue;
        case 'u':
          break;
        default:
          return fail_at(ParseError::Kind::kInvalidEscape, p - 1);
      }
      auto read_hex = [&](std::uint32_t& out) -> Token {
        out = 0;
        for (int k = 0; k < 4; ++k) {
          if (p >= n) return fail_eof(ParseError::Kind::kEofWhileParsingString);
          int h = hex_value(static_cast<unsigned char>(s[p]));
          if (h < 0) return fail_at(ParseError::Kind::kInvalidEscape, p);
          out = out * 16 + static_cast<std::uint32_t>(h);
          ++p;
        }
        return Token::kEnd;
      };
      std::uint32_t cp;
      if (read_hex(cp) == Token::kError) return Token::kError;
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return fail_at(ParseError::Kind::kLoneTrailingSurrogateInHexEscape, p - 1);
      }
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (p < n && s[p] != '\\') {
          return fail_at(ParseError::Kind::kLoneLeadingSurrogateInHexEscape, p - 1);
        }
        if (p + 1 >= n) return fail_eof(ParseError::Kind::kEofWhileParsingString);
        if (s[p + 1] != 'u')
          return fail_at(ParseError::Kind::kLoneLeadingSurrogateInHexEscape, p - 1);
        p += 2;
        std::uint32_t low;
        if (read_hex(low) == Token::kError) return Token::kError;
        if (low < 0xDC00 || low > 0xDFFF) {
          return fail_at(ParseError::Kind::kLoneLeadingSurrogateInHexEscape, p - 1);
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(out, cp);
    }
    string_ = std::string_view(out).substr(decoded_from);
    pos_ = p + 1;
  }
  if (kind == Token::kKey) {
    state_ = State::kObjectColon;
  } else {
    after_value();
  }
  return kind;
}

Token Tokenizer::skip_value() {
  const std::size_t saved = max_depth_;
  max_depth_ = std::numeric_limits<std::size_t>::max();
  const std::size_t base = stack_.size();
  Token t;
  do {
    t = next();
  } while (t != Token::kError && stack_.size() > base);
  max_depth_ = saved;
  return t;
}

namespace {

// Builds values from tokens with explicit stacks. The children of open containers wait in one
// scratch vector; strings wait as references to their text (in the input, or in an arena when
// they had escapes) so that each is copied exactly once, into its final place, when its
// container closes into an exactly sized vector.
class Builder {
 public:
  // Strings with escapes are decoded straight into the arena (Tokenizer::decode_into).
  std::string& arena() noexcept { return arena_; }

  void clear() {
    slots_.clear();
    frames_.clear();
    arena_.clear();
  }

  // Drops scratch capacity left behind by an unusually large input.
  void trim() {
    constexpr std::size_t kKeep = 1 << 14;
    if (slots_.capacity() > kKeep) std::vector<Slot>().swap(slots_);
    if (arena_.capacity() > kKeep * 16) std::string().swap(arena_);
  }

  std::expected<Value, ParseError> build(Tokenizer& tok, std::string_view input) {
    input_ = input;
    Value root;
    for (;;) {
      switch (tok.next()) {
        case Token::kNull:
          emit(root, Value());
          break;
        case Token::kFalse:
          emit(root, Value(false));
          break;
        case Token::kTrue:
          emit(root, Value(true));
          break;
        case Token::kNumber: {
          const Number& n = tok.number();
          switch (n.kind) {
            case Number::Kind::kInt:
              emit(root, Value(n.i));
              break;
            case Number::Kind::kUint:
              emit(root, Value(n.u));
              break;
            case Number::Kind::kDouble:
              emit(root, Value(n.d));
              break;
          }
          break;
        }
        case Token::kString:
          if (frames_.empty()) {
            root = Value(tok.string());
          } else if (frames_.back().object) {
            slots_.back().text = keep(tok.string());
            slots_.back().is_string = true;
          } else {
            slots_.emplace_back();
            slots_.back().text = keep(tok.string());
            slots_.back().is_string = true;
          }
          break;
        case Token::kKey:
          slots_.emplace_back();
          slots_.back().key = keep(tok.string());
          break;
        case Token::kBeginArray:
          frames_.push_back(Frame{false, slots_.size()});
          break;
        case Token::kBeginObject:
          frames_.push_back(Frame{true, slots_.size()});
          break;
        case Token::kEndArray: {
          std::size_t start = frames_.back().start;
          frames_.pop_back();
          Array array;
          array.reserve(slots_.size() - start);
          for (std::size_t i = start; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.is_string) {
              array.emplace_back(text(slot.text));
            } else {
              array.push_back(std::move(slot.value));
            }
          }
          slots_.resize(start);
          emit(root, Value(std::move(array)));
          break;
        }
        case Token::kEndObject: {
          std::size_t start = frames_.back().start;
          frames_.pop_back();
          std::vector<Member> members;
          members.reserve(slots_.size() - start);
          for (std::size_t i = start; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.is_string) {
              members.emplace_back(std::piecewise_construct, std::forward_as_tuple(text(slot.key)),
                                   std::forward_as_tuple(text(slot.text)));
            } else {
              members.emplace_back(std::piecewise_construct, std::forward_as_tuple(text(slot.key)),
                                   std::forward_as_tuple(std::move(slot.value)));
            }
          }
          slots_.resize(start);
          emit(root, Value(Object::from_members(std::move(members))));
          break;
        }
        case Token::kEnd:
          return root;
        case Token::kError:
          return std::unexpected(tok.error());
      }
    }
  }

 private:
  struct Frame {
    bool object;
    std::size_t start;
  };
  // Where a key's or string's text lies: in the input, or in the arena.
  struct TextRef {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool in_arena = false;
  };
  // An array element or an object member (key, then value) still to be placed.
  struct Slot {
    TextRef key;
    TextRef text;
    bool is_string = false;
    Value value;
  };

  TextRef keep(std::string_view s) {
    if (s.data() >= input_.data() && s.data() + s.size() <= input_.data() + input_.size()) {
      return TextRef{static_cast<std::size_t>(s.data() - input_.data()), s.size(), false};
    }
    if (s.data() >= arena_.data() && s.data() + s.size() <= arena_.data() + arena_.size()) {
      return TextRef{static_cast<std::size_t>(s.data() - arena_.data()), s.size(), true};
    }
    TextRef ref{arena_.size(), s.size(), true};
    arena_.append(s);
    return ref;
  }

  std::string_view text(const TextRef& ref) const noexcept {
    return std::string_view(ref.in_arena ? arena_.data() : input_.data(),
                            ref.in_arena ? arena_.size() : input_.size())
        .substr(ref.offset, ref.size);
  }

  void emit(Value& root, Value&& v) {
    if (frames_.empty()) {
      root = std::move(v);
    } else if (frames_.back().object) {
      slots_.back().value = std::move(v);
    } else {
      slots_.emplace_back();
      slots_.back().value = std::move(v);
    }
  }

  std::string_view input_;
  std::vector<Slot> slots_;
  std::vector<Frame> frames_;
  std::string arena_;
};

struct ParseContext {
  Tokenizer tokenizer;
  Builder builder;
};

ParseContext& context() {
  thread_local ParseContext ctx;
  return ctx;
}

}  // namespace

ReadCounts& detail::thread_read_counts() noexcept {
  thread_local ReadCounts counts;
  return counts;
}

ReadCounts read_counts() noexcept { return detail::thread_read_counts(); }

std::expected<Value, ParseError> parse(std::string_view text) {
  ++detail::thread_read_counts().trees;
  ParseContext& ctx = context();
  ctx.tokenizer.reset(text);
  ctx.builder.clear();
  ctx.tokenizer.decode_into(&ctx.builder.arena());
  auto result = ctx.builder.build(ctx.tokenizer, text);
  ctx.tokenizer.decode_into(nullptr);
  ctx.builder.clear();
  ctx.builder.trim();
  return result;
}

std::expected<void, ParseError> validate(std::string_view text) {
  ++detail::thread_read_counts().validations;
  return detail::validate_uncounted(text);
}

std::expected<void, ParseError> detail::validate_uncounted(std::string_view text) {
  return check_text(text);
}

}  // namespace kesa::json
