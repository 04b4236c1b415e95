/*
 * Implements `JsonDecoder`, a pull reader over a JSON tokenizer that request handlers drive token
 * by token, and builds the text of its refusals. `peek` holds at most one look-ahead token and
 * `next` consumes it; the `read_*` and `begin_record` helpers turn unexpected tokens into
 * invalid-type errors. Only the first failure is kept: tokenizer errors give status 400 and shape
 * errors 422, each with its prefix, the current key and index path, and a line and column. A
 * replayed decoder reads a captured slice of the body and reports through its parent, at the
 * parent's position.
 */
#include "web/api/request_json.hpp"

#include <algorithm>

#include "core/json/json_writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/quoting.hpp"

namespace kesa::web {
namespace {

using json::Token;

// What an "invalid type" message quotes of a string: the debugging form's escapes, except
// that NUL is \u{0} like every other control byte, so a message never carries a raw control
// character.
struct MessageQuoting {
  static constexpr bool kEscapeDel = true;
  // A control byte other than LF, CR and tab, or DEL.
  static void append_control(std::string& out, unsigned char c) {
    out += "\\u{";
    if (c >= 0x10) out.push_back(kLowerHexDigits[c >> 4]);
    out.push_back(kLowerHexDigits[c & 15]);
    out.push_back('}');
  }
};

}  // namespace

// One name stands alone and two are joined with "or". Three or more become "one of" a comma list,
// so a, b, c gives one of `a`, `b`, `c`; an empty span gives an empty string.
std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

JsonDecoder::JsonDecoder(std::string_view body) : input_(body), tokenizer_(body) {}

JsonDecoder::JsonDecoder(std::string_view captured, JsonDecoder* parent)
    : input_(captured), tokenizer_(captured), parent_(parent) {}

// A scope holding a null decoder pops nothing; otherwise it removes the segment its `at_key` or
// `at_index` pushed.
JsonDecoder::PathScope::~PathScope() {
  if (decoder_ != nullptr) decoder_->path_.pop_back();
}

JsonDecoder::PathScope JsonDecoder::at_key(std::string_view key) {
  path_.push_back(Segment{std::string(key), 0, false});
  return PathScope(this);
}

JsonDecoder::PathScope JsonDecoder::at_index(std::size_t index) {
  path_.push_back(Segment{{}, index, true});
  return PathScope(this);
}

// Keys are joined with dots and indexes are appended in brackets. The path items, 2, name gives
// items[2].name, and a leading index gives [0].a.
std::string JsonDecoder::path_text() const {
  std::string out;
  for (const Segment& s : path_) {
    if (s.is_index) {
      out += '[';
      out += std::to_string(s.index);
      out += ']';
    } else {
      if (!out.empty()) out += '.';
      out += s.key;
    }
  }
  return out;
}

void JsonDecoder::fail(unsigned status, std::string_view message, std::uint64_t line,
                       std::uint64_t column) {
  // Only the first failure is recorded; later calls leave its message and position unchanged.
  if (failed()) return;
  if (parent_ != nullptr) {
    // A replayed member: reported where the enclosing reader stands.
    const json::ParseError here =
        parent_->tokenizer_.error_here(json::ParseError::Kind::kExpectedValue);
    parent_->fail(status, message, here.line, here.column);
    refusal_ = parent_->refusal_;
    return;
  }
  std::string text(status == 400 ? kParseBodyPrefix : kShapeBodyPrefix);
  text += ": ";
  const std::string path = path_text();
  if (!path.empty()) {
    text += path;
    text += ": ";
  }
  text += message;
  text += " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(column);
  refusal_ = BodyRefusal{status, std::move(text)};
}

void JsonDecoder::fail_shape(std::string_view message) {
  const json::ParseError here = tokenizer_.error_here(json::ParseError::Kind::kExpectedValue);
  fail(422, message, here.line, here.column);
}

void JsonDecoder::fail_tokenizer() {
  const json::ParseError& error = tokenizer_.error();
  fail(400, error.what(), error.line, error.column);
}

Token JsonDecoder::peek() {
  if (failed()) return Token::kError;
  if (!peeked_) {
    // A tokenizer error is recorded once, when the token is first peeked; after that `failed()`
    // makes every peek return kError at once.
    peeked_ = tokenizer_.next();
    if (*peeked_ == Token::kError) fail_tokenizer();
  }
  return *peeked_;
}

Token JsonDecoder::next() {
  const Token token = peek();
  // An error token stays peeked, so the decoder never advances past a failure.
  if (token != Token::kError) peeked_.reset();
  return token;
}

bool JsonDecoder::take_null() {
  if (peek() != Token::kNull) return false;
  take();
  return true;
}

std::optional<std::string> JsonDecoder::read_string(std::string_view expecting) {
  const Token token = peek();
  if (token == Token::kError) return std::nullopt;
  if (token != Token::kString) {
    invalid_type(expecting);
    return std::nullopt;
  }
  take();
  return std::string(tokenizer_.string());
}

std::optional<bool> JsonDecoder::read_bool(std::string_view expecting) {
  const Token token = peek();
  if (token == Token::kTrue || token == Token::kFalse) {
    take();
    return token == Token::kTrue;
  }
  if (token != Token::kError) invalid_type(expecting);
  return std::nullopt;
}

// Accepts a unit variant either as a bare string ("csv") or as a single-key object whose value is
// null ({"csv":null}). Returns the name's index in `names`.
std::optional<std::size_t> JsonDecoder::read_variant(std::span<const std::string_view> names) {
  auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    unknown_variant(name, names);
    return std::nullopt;
  };
  const Token token = peek();
  if (token == Token::kString) {
    take();
    return index_of(tokenizer_.string());
  }
  if (token != Token::kBeginObject) {
    if (token != Token::kError) syntax_error(json::ParseError::Kind::kExpectedValue);
    return std::nullopt;
  }
  take();
  const Token key = next();
  if (key != Token::kKey) {
    if (key != Token::kError) {
      // A token other than a key, such as the end of an empty object, is a syntax error reported
      // at that token.
      const json::ParseError at = tokenizer_.error_at_token(json::ParseError::Kind::kExpectedValue);
      fail(400, at.what(), at.line, at.column);
    }
    return std::nullopt;
  }
  const auto index = index_of(tokenizer_.string());
  if (!index) return std::nullopt;
  // The variant's value must be null; any other value is an invalid type expecting unit, unless
  // reading it has already failed.
  if (!take_null()) {
    if (!failed()) invalid_type("unit");
    return std::nullopt;
  }
  const Token end = peek();
  if (end == Token::kEndObject) {
    take();
    return index;
  }
  if (end != Token::kError) syntax_error(json::ParseError::Kind::kExpectedValue);
  return std::nullopt;
}

// Skips one whole value, whether or not its first token has already been peeked.
bool JsonDecoder::skip_value() {
  if (failed()) return false;
  if (peeked_) {
    // The first token is already taken from the tokenizer: a scalar is complete, a container
    // is walked to its end one unlimited-depth element at a time.
    const Token first = *peeked_;
    peeked_.reset();
    if (first != Token::kBeginArray && first != Token::kBeginObject) return true;
    // `depth()` already counts the container that was opened, so `base` is the depth outside it
    // and the loop ends when that container closes. For example, a peeked [ at depth 1 gives base
    // 0.
    const std::size_t base = tokenizer_.depth() - 1;
    while (tokenizer_.depth() > base) {
      if (tokenizer_.skip_value() == Token::kError) {
        fail_tokenizer();
        return false;
      }
    }
    return true;
  }
  if (tokenizer_.skip_value() == Token::kError) {
    fail_tokenizer();
    return false;
  }
  return true;
}

std::optional<std::string_view> JsonDecoder::capture_value() {
  const Token first = peek();
  if (first == Token::kError) return std::nullopt;
  // The first token is only peeked at this point, so `token_start` marks where it begins. The
  // offset after the loop marks the end of the value.
  const std::size_t start = tokenizer_.token_start();
  take();
  if (first == Token::kBeginArray || first == Token::kBeginObject) {
    const std::size_t base = tokenizer_.depth() - 1;
    while (tokenizer_.depth() > base) {
      if (tokenizer_.next() == Token::kError) {
        fail_tokenizer();
        return std::nullopt;
      }
    }
  }
  // The returned view is a slice of the body text this decoder reads.
  return input_.substr(start, tokenizer_.offset() - start);
}

// The replayed decoder keeps a pointer to this one for its failures, so it must not outlive it.
JsonDecoder JsonDecoder::replay(std::string_view captured) { return JsonDecoder(captured, this); }

std::optional<JsonDecoder::Form> JsonDecoder::begin_record(std::string_view expecting) {
  const Token token = peek();
  if (token == Token::kBeginObject || token == Token::kBeginArray) {
    take();
    return token == Token::kBeginObject ? Form::kObject : Form::kArray;
  }
  if (token != Token::kError) invalid_type(expecting);
  return std::nullopt;
}

std::optional<std::string> JsonDecoder::next_key() {
  const Token token = next();
  if (token != Token::kKey) return std::nullopt;
  return std::string(tokenizer_.string());
}

// Returns false after consuming ] at the end of an array, and also false on an error. Otherwise
// the next element is left for the caller to read.
bool JsonDecoder::next_element() {
  const Token token = peek();
  if (token == Token::kEndArray) {
    take();
    return false;
  }
  return token != Token::kError;
}

bool JsonDecoder::end_positional() {
  const Token token = peek();
  if (token == Token::kEndArray) {
    take();
    return true;
  }
  // Elements beyond the expected count are reported as trailing characters at the extra element.
  if (token != Token::kError) syntax_error(json::ParseError::Kind::kTrailingCharacters);
  return false;
}

// Describes the peeked token for an invalid-type message: -3 gives integer `-3` and true gives
// boolean `true`. A key or any other token gives value.
std::string JsonDecoder::found_text() {
  std::string out;
  switch (peek()) {
    case Token::kNull:
      return "null";
    case Token::kTrue:
      return "boolean `true`";
    case Token::kFalse:
      return "boolean `false`";
    case Token::kNumber: {
      const json::Number& n = tokenizer_.number();
      if (n.kind == json::Number::Kind::kDouble) {
        out = "floating point `";
        json::append_double(out, n.d);
      } else {
        out = "integer `";
        if (n.kind == json::Number::Kind::kInt) {
          json::append_int(out, n.i);
        } else {
          json::append_uint(out, n.u);
        }
      }
      out += '`';
      return out;
    }
    case Token::kString:
      out = "string ";
      append_quoted_as<MessageQuoting>(out, tokenizer_.string());
      return out;
    case Token::kBeginArray:
      return "sequence";
    case Token::kBeginObject:
      return "map";
    default:
      return "value";
  }
}

void JsonDecoder::invalid_type(std::string_view expecting) {
  if (failed()) return;
  std::string message = "invalid type: " + found_text();
  // `found_text` peeks, which can fail on a tokenizer error; that failure then stands instead of
  // this one.
  if (failed()) return;
  message += ", expected ";
  message += expecting;
  fail_shape(message);
}

void JsonDecoder::missing_field(std::string_view field) {
  fail_shape("missing field `" + std::string(field) + "`");
}

void JsonDecoder::duplicate_field(std::string_view field) {
  fail_shape("duplicate field `" + std::string(field) + "`");
}

void JsonDecoder::unknown_variant(std::string_view given, std::span<const std::string_view> names) {
  fail_shape("unknown variant `" + std::string(given) + "`, expected " + expected_names(names));
}

void JsonDecoder::unknown_field(std::string_view field, std::span<const std::string_view> names) {
  // The unknown key is pushed onto the path for this message only, so the error names it (for
  // example options.colour). The scope pops it on return.
  auto scope = at_key(field);
  fail_shape("unknown field `" + std::string(field) + "`, expected " + expected_names(names));
}

void JsonDecoder::invalid_length(std::size_t count, std::string_view expecting) {
  fail_shape("invalid length " + std::to_string(count) + ", expected " + std::string(expecting));
}

void JsonDecoder::shape_error(std::string_view message) { fail_shape(message); }

void JsonDecoder::syntax_error(json::ParseError::Kind code) {
  // If peeking fails, the tokenizer failure is already recorded and takes precedence.
  if (peek() == Token::kError) return;
  const json::ParseError at = tokenizer_.error_at_token(code);
  fail(400, at.what(), at.line, at.column);
}

void JsonDecoder::finish() {
  if (failed()) return;
  if (peeked_) {
    // Only a decoder that stopped early gets here; what it left is trailing data.
    syntax_error(json::ParseError::Kind::kTrailingCharacters);
    return;
  }
  // Any token other than the end of input after the top-level value is trailing data, reported at
  // that token.
  const Token token = tokenizer_.next();
  if (token == Token::kError) {
    fail_tokenizer();
  } else if (token != Token::kEnd) {
    const json::ParseError at =
        tokenizer_.error_at_token(json::ParseError::Kind::kTrailingCharacters);
    fail(400, at.what(), at.line, at.column);
  }
}

}  // namespace kesa::web
