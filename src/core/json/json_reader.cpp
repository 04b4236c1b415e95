/*
 * The tokenizer's state machine: `next` dispatches on the state the previous token left, skips
 * white space, and hands a value's first byte to read_value, which chooses the container, string,
 * literal or number reader. Each reader advances pos_, records token_start_, and calls after_value
 * (keys set kObjectColon instead), while stack_ of open containers picks between the array and
 * object follow-up states. Every failure goes through fail_at or fail_eof, which place it with
 * error_at and latch kFailed. Strings without escapes are viewed in place; others are decoded into
 * the caller's buffer or scratch_.
 */
#include "core/json/json_reader.hpp"

#include <cstring>
#include <limits>

#include "core/json/json_chars.hpp"
#include "core/text/utf8.hpp"

namespace kesa::json {

using namespace chars;

namespace {

// The well-formed UTF-8 sequence at s[p] (a byte >= 0x80, p < n). An incomplete one is cut
// short by the end of the input when its well-formed prefix reaches it.
inline Utf8Prefix utf8_at(const char* s, std::size_t p, std::size_t n) noexcept {
  return utf8_prefix(std::string_view(s + p, n - p));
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
  // The default depth limit comes back here as well, whatever the previous input did.
  max_depth_ = kMaxDepth;
  string_ = {};
  number_text_ = {};
}

void Tokenizer::trim() noexcept {
  // Swapping with an empty string frees the memory; clear() alone would keep the capacity.
  if (scratch_.capacity() > kKeptScratch) std::string().swap(scratch_);
}

ParseError Tokenizer::error_here(ParseError::Kind code) const noexcept {
  // With nothing consumed there is no last byte, so the error is placed at the end of the input.
  if (pos_ == 0) return error_at(input_, code, 0, true);
  return error_at(input_, code, pos_ - 1, false);
}

ParseError Tokenizer::error_at_token(ParseError::Kind code) const noexcept {
  // A token start at or past the end (as on empty input) is reported as an end-of-input position.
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
  // Checked before the bracket is consumed, so with kMaxDepth containers open the next opening
  // bracket fails and the error names that bracket.
  if (stack_.size() >= max_depth_) return fail_at(ParseError::Kind::kRecursionLimitExceeded, pos_);
  ++pos_;
  stack_.push_back(object ? 1 : 0);
  state_ = object ? State::kObjectFirst : State::kArrayFirst;
  return object ? Token::kBeginObject : Token::kBeginArray;
}

Token Tokenizer::end_container(Token token) {
  // Closing brackets come straight from next(), not through read_value, so the token start is set
  // here.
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
        // "[1,]" is reported as a trailing comma rather than as the "expected value" read_value
        // would give.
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
  // The first letter was already matched by read_value's switch; e.g. "tru" at the end of the
  // input fails at k = 3 as end of input.
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos_ + k >= input_.size()) return fail_eof(ParseError::Kind::kEofWhileParsingValue);
    if (input_[pos_ + k] != word[k]) return fail_at(ParseError::Kind::kExpectedIdent, pos_ + k);
  }
  pos_ += word.size();
  after_value();
  return token;
}

Token Tokenizer::read_string(Token kind) {
  token_start_ = pos_;
  const char* s = input_.data();
  const std::size_t n = input_.size();
  std::size_t p = pos_ + 1;  // after the opening quote
  const std::size_t content = p;
  bool escaped = false;
  for (;;) {
    // skip_plain returns the index where its scan stops; the checks below sort the byte there.
    p = skip_plain(s, p, n);
    if (p >= n) return fail_eof(ParseError::Kind::kEofWhileParsingString);
    unsigned char c = static_cast<unsigned char>(s[p]);
    if (c == '"') break;
    if (c == '\\') {
      escaped = true;
      break;
    }
    // Raw control bytes are refused; they must be written as escapes.
    if (c < 0x20) return fail_at(ParseError::Kind::kControlCharacterWhileParsingString, p);
    if (c >= 0x80) {
      const Utf8Prefix seq = utf8_at(s, p, n);
      if (!seq.complete) return fail_utf8(p, seq.length);
      p += seq.length;
    } else {
      ++p;
    }
  }
  // No escape: the value is a view into the input itself, with no copy.
  if (!escaped) {
    string_ = input_.substr(content, p - content);
    pos_ = p + 1;
  } else {
    // Slow path: decode escapes from the first backslash on. Decoded text is never longer than
    // the rest of the input, so one reservation holds what a caller keeps: no regrowth, whose
    // copies would each take fresh memory.
    std::string& out = decode_into_ != nullptr ? *decode_into_ : scratch_;
    // With a caller's buffer, string() must view only this string's part, so the decoded text
    // starts at its current size.
    const std::size_t decoded_from = decode_into_ != nullptr ? out.size() : 0;
    if (decode_into_ != nullptr) {
      out.reserve(decoded_from + (n - content));
    } else {
      scratch_.clear();
    }
    // The plain bytes before the first backslash were already checked by the first loop and are
    // copied in one piece.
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
      // Any byte not sorted above is taken as the backslash that starts an escape.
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
      // kEnd only stands for success here; callers check for kError alone.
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
      // A trailing surrogate with no leading one before it is refused at the escape's last hex
      // digit.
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
    // The view is taken only after the loop, since appends may have moved the buffer's storage.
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
  // skip_value lifts the depth limit for its own walk and puts the saved limit back afterwards.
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

}  // namespace kesa::json
