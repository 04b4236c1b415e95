// The JSON tokenizer: the one place that decides what is valid JSON and how a refusal is
// worded and positioned. `json::parse` and `json::validate` (json.hpp) are built on it, and so
// can a typed decoder for request bodies that reads tokens and skips unknown values.
//
// Rules: RFC 8259 JSON, one value, white space (space, tab, LF, CR) around it; strings must be
// valid UTF-8 without raw control characters; \u escapes must pair surrogates; arrays and
// objects nest at most `kMaxDepth` levels (the next is "recursion limit exceeded") except in
// `skip_value`, which has no depth limit. Nothing recurses on the machine stack.
//
// Positions: lines count LF bytes from 1; columns count bytes from 1 within the line. An
// error at a byte names that byte's column; an error at the end of the input names the column
// of the last byte (0 when the last line is empty).
//
// A Tokenizer borrows its input and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace kesa::json {

enum class Token : std::uint8_t {
  kNull,
  kFalse,
  kTrue,
  kNumber,  // number() and number_text()
  kString,  // string(): a string value
  kKey,     // string(): an object key; the ':' is checked by the next call
  kBeginArray,
  kEndArray,
  kBeginObject,
  kEndObject,
  kEnd,    // the value is complete and only white space followed
  kError,  // error() says what and where; every later call returns kError again
};

// A number as the reader stores it: an exact integer when one fits in 64 bits, else a double.
struct Number {
  enum class Kind : std::uint8_t { kInt, kUint, kDouble };
  Kind kind = Kind::kInt;
  std::int64_t i = 0;   // kInt
  std::uint64_t u = 0;  // kUint
  double d = 0;         // kDouble
};

class Tokenizer {
 public:
  Tokenizer() = default;
  explicit Tokenizer(std::string_view input) { reset(input); }

  // Starts over on a new input (keeps the buffers' capacity).
  void reset(std::string_view input);
  // Gives back the decoding buffer when a long string made it large.
  void trim() noexcept;

  Token next();
  // Reads one whole value (where `next` would return a value's first token) with no depth
  // limit and returns its last token (kEndArray/kEndObject or the scalar), or kError.
  Token skip_value();

  // Payloads of the last token; string() stays valid until the next call.
  std::string_view string() const noexcept { return string_; }
  // Where strings with escapes are decoded: appended to `*out` (string() then views its end,
  // valid until `*out` changes), or, with nullptr, into a buffer of the tokenizer's own. A
  // caller that keeps the decoded text saves a copy of it this way.
  void decode_into(std::string* out) noexcept { decode_into_ = out; }
  const Number& number() const noexcept { return number_; }
  std::string_view number_text() const noexcept { return number_text_; }

  const ParseError& error() const noexcept { return error_; }
  // Bytes consumed so far, where the last token began, and the nesting depth at this point.
  std::size_t offset() const noexcept { return pos_; }
  std::size_t token_start() const noexcept { return token_start_; }
  std::size_t depth() const noexcept { return stack_.size(); }
  // An error of this code at the last consumed byte; a decoder built on top takes its line
  // and column for messages of its own ("missing field `mode` at line 1 column 30").
  ParseError error_here(ParseError::Kind code) const noexcept;
  // An error of this code at the first byte of the last token ("expected value" where a
  // decoder wanted a string but found a number).
  ParseError error_at_token(ParseError::Kind code) const noexcept;

 private:
  enum class State : std::uint8_t {
    kStart,
    kDone,
    kArrayFirst,
    kArrayNext,
    kObjectFirst,
    kObjectColon,
    kObjectNext,
    kFailed,
  };

  Token read_value();
  Token read_string(Token kind);
  Token read_number();
  Token read_ident(std::string_view rest, Token token);
  Token begin_container(bool object);
  Token end_container(Token token);
  void after_value();
  Token fail_at(ParseError::Kind code, std::size_t index);  // error at the byte input_[index]
  Token fail_eof(ParseError::Kind code);                    // error at the end of the input
  bool skip_ws() noexcept;                                  // false at the end of the input
  // An incomplete UTF-8 sequence at input_[index] whose first `well_formed` bytes are good.
  Token fail_utf8(std::size_t index, std::size_t well_formed);

  std::string_view input_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
  State state_ = State::kStart;
  std::vector<std::uint8_t> stack_;  // 1 = object, 0 = array
  std::size_t max_depth_ = kMaxDepth;
  std::string_view string_;
  static constexpr std::size_t kKeptScratch = 64 * 1024;
  std::string scratch_;
  std::string* decode_into_ = nullptr;
  Number number_;
  std::string_view number_text_;
  ParseError error_{ParseError::Kind::kExpectedValue, 0, 0};
};

// Line and column of a byte offset in the rules above.
ParseError error_at(std::string_view input, ParseError::Kind code, std::size_t index,
                    bool at_end) noexcept;

namespace detail {
// The double that a number text of the grammar reads as (`negative`: it starts with '-'), or
// why it is refused: kNumberOutOfRange past the range of a double (the error names the text's
// last byte), kInvalidNumber when it does not read whole (the error names its first).
std::expected<double, ParseError::Kind> read_double(std::string_view text, bool negative) noexcept;
}  // namespace detail

}  // namespace kesa::json
