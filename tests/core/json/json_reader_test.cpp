// The reader's verdicts, values and exact messages.
#include "core/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "core/json/json.hpp"
#include "core/json/json_writer.hpp"

namespace kesa::json {
namespace {

// Returns "ok" when parse accepts the text; otherwise it also runs validate and expects it to
// refuse with an error equal to parse's, so both entry points agree on every refusal. The message
// always comes from parse, even if the validate check fails.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  if (r) return "ok";
  auto v = validate(text);
  EXPECT_FALSE(v.has_value()) << text;
  if (!v) {
    EXPECT_EQ(v.error(), r.error()) << text;
  }
  return r.error().message();
}

TEST(JsonReader, RefusalMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A NUL after "{}" still counts as a trailing character, at column 3. A byte order mark is
  // refused as the first value byte, at column 1. Malformed UTF-8 inside a string is reported at
  // the first byte of the bad sequence, column 2, just after the opening quote.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1, x]", "expected value at line 1 column 5"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {std::string("{}\0", 3), "trailing characters at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1, ", "EOF while parsing a value at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
      // Cut short by the end of the input only while every byte so far is well-formed.
      {"\"\xc3", "EOF while parsing a string at line 1 column 2"},
      {"\"\xf0\x9f\x98", "EOF while parsing a string at line 1 column 4"},
      {"\"\xe0\x80", "invalid unicode code point at line 1 column 2"},
      {"\"\xe2\x82x\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\n\xf0\x9f\x98", "EOF while parsing a string at line 1 column 6"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"[1]\n\n ]", "trailing characters at line 3 column 2"},
      {"'a'", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
  };
  // The streamed input is printed only when a message differs.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.text), c.message) << "input: " << c.text;
  }
}

// 127 nested containers are accepted and the 128th is refused at its own opening byte. In the
// object case each "{\"a\":" is 5 bytes, so 127 of them fill 635 bytes and the extra "{" sits at
// column 636.
TEST(JsonReader, RecursionLimit) {
  // Builds depth openers followed by the same number of closers, so only the depth varies between
  // cases.
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(parse(nested(127, '[', ']')).has_value());
  EXPECT_EQ(error_of(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_TRUE(parse(objects + "1" + std::string(127, '}')).has_value());
  EXPECT_EQ(error_of(objects + "{}" + std::string(127, '}')),
            "recursion limit exceeded at line 1 column 636");
  // Far deeper input is refused at the limit without exhausting the stack.
  EXPECT_EQ(error_of(std::string(1000000, '[')), "recursion limit exceeded at line 1 column 128");
}

// Integers that fit int64 stay signed, values above INT64_MAX up to UINT64_MAX become unsigned,
// and anything wider becomes a double. Overflowing exponents are refused, as 1e400 is above, but
// underflow quietly becomes a zero that keeps its sign. 4e-320 checks that a subnormal keeps its
// exact value.
TEST(JsonReader, Scalars) {
  EXPECT_EQ(*parse("null"), Value());
  EXPECT_EQ(*parse(" true \r\n\t"), Value(true));
  EXPECT_EQ(*parse("false"), Value(false));
  EXPECT_EQ(*parse("0"), Value(0));
  EXPECT_EQ(*parse("-9223372036854775808"), Value(std::int64_t(INT64_MIN)));
  EXPECT_EQ(*parse("9223372036854775807"), Value(std::int64_t(INT64_MAX)));
  Value big = *parse("18446744073709551615");
  ASSERT_TRUE(big.is_uint());
  EXPECT_EQ(big.as_uint(), UINT64_MAX);
  // Beyond 64 bits: a double, not an error.
  Value wider = *parse("18446744073709551616");
  ASSERT_TRUE(wider.is_double());
  EXPECT_EQ(wider.as_double(), 18446744073709551616.0);
  // A negative value can't be held as unsigned, so one below INT64_MIN goes straight to a double.
  Value lower = *parse("-9223372036854775809");
  ASSERT_TRUE(lower.is_double());
  // "-0" is an integer literal that fits: the integer 0 (as simdjson reads it too); "-0.0" is
  // the double.
  EXPECT_EQ(*parse("-0"), Value(0));
  Value negzero = *parse("-0.0");
  ASSERT_TRUE(negzero.is_double());
  EXPECT_TRUE(std::signbit(negzero.as_double()));
  EXPECT_EQ(*parse("1.5"), Value(1.5));
  EXPECT_EQ(*parse("1E2"), Value(100.0));
  EXPECT_EQ(*parse("1e-400"), Value(0.0));
  EXPECT_TRUE(std::signbit(parse("-1e-400")->as_double()));
  EXPECT_EQ(*parse("4e-320"), Value(4e-320));
  EXPECT_EQ(*parse("1.7976931348623157e308"), Value(1.7976931348623157e308));
}

TEST(JsonReader, Strings) {
  EXPECT_EQ(parse(R"("a\"b\\c\/d\b\f\n\r\t")")->as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(parse(R"("\u00e9\u20AC\ud83d\ude00")")->as_string(), "\u00e9\u20ac\U0001F600");
  EXPECT_EQ(parse(R"("\u0000")")->as_string(), std::string(1, '\0'));
  EXPECT_EQ(parse("\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"")->as_string(),
            "\u00e9\u20ac\U0001F600\x7f");
  // Long strings take the word-at-a-time path; an escape late in one still decodes.
  std::string long_text(100, 'x');
  // 100 plain bytes on each side of the escape put it well past the start of the string.
  EXPECT_EQ(parse("\"" + long_text + "\\n" + long_text + "\"")->as_string(),
            long_text + "\n" + long_text);
}

// Strings with escapes are decoded one after another into one buffer; each must keep its own
// text, wherever it sits (key, value, array element, nested, the root) and however long.
TEST(JsonReader, EscapedStringsEachKeepTheirText) {
  const std::string long_escaped = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "\\\"q\\\" \\u00e9\\n";
    return s;
  }();
  const std::string long_decoded = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "\"q\" \u00e9\n";
    return s;
  }();
  struct Case {
    std::string text;
    std::string expected;  // as to_string writes it back
  };
  const Case cases[] = {
      {R"({"a\tb":"c\nd","plain":"x","e\u00e9":["\\",{"f\"":"\/"}]})",
       R"({"a\tb":"c\nd","plain":"x","eé":["\\",{"f\"":"/"}]})"},
      {R"(["\ud83d\ude00","",  "\"", "z\u0000z"])", R"(["😀","","\"","z\u0000z"])"},
      {R"({"k":{"k\n":{"k\n\n":"v\t"}},"k\n":1})", R"({"k":{"k\n":{"k\n\n":"v\t"}},"k\n":1})"},
      {R"("root \"only\"")", R"("root \"only\"")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(to_string(*v), c.expected);
  }
  // Long ones on both sides of short ones, in one object.
  auto v = parse("{\"a\\n\":\"" + long_escaped + "\",\"b\":\"s\\t\",\"c\\\"\":[\"" + long_escaped +
                 "\",\"\\u0041\"]}");
  ASSERT_TRUE(v.has_value());
  // The short "s\t" is decoded between two long strings. Checking all three afterwards shows that
  // a later decode did not overwrite an earlier result.
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].first, "a\n");
  EXPECT_EQ(o[0].second.as_string(), long_decoded);
  EXPECT_EQ(o[1].second.as_string(), "s\t");
  EXPECT_EQ(o[2].first, "c\"");
  EXPECT_EQ(o[2].second.as_array()[0].as_string(), long_decoded);
  EXPECT_EQ(o[2].second.as_array()[1].as_string(), "A");
}

// decode_into(&out) appends decoded text after whatever out already holds, and each string() views
// its own part. The string with no escape adds nothing to out.
TEST(JsonTokenizer, DecodesEscapedStringsWhereTheCallerSays) {
  std::string out = "kept";
  Tokenizer tok(R"(["a\nb","plain","c\td"])");
  tok.decode_into(&out);
  EXPECT_EQ(tok.next(), Token::kBeginArray);
  EXPECT_EQ(tok.next(), Token::kString);
  EXPECT_EQ(tok.string(), "a\nb");
  EXPECT_EQ(tok.next(), Token::kString);
  EXPECT_EQ(tok.string(), "plain");  // no escapes: a view of the input
  EXPECT_EQ(tok.next(), Token::kString);
  EXPECT_EQ(tok.string(), "c\td");
  EXPECT_EQ(out, "kepta\nbc\td");
  // Without a buffer given, the tokenizer decodes into its own.
  tok.reset(R"("e\nf")");
  tok.decode_into(nullptr);
  EXPECT_EQ(tok.next(), Token::kString);
  EXPECT_EQ(tok.string(), "e\nf");
  EXPECT_EQ(out, "kepta\nbc\td");
}

// A repeated key keeps the place of its first appearance and the value of its last, at every
// depth. find returns nullptr for a missing key.
TEST(JsonReader, ObjectsKeepKeyOrderAndFoldRepeatedKeys) {
  Value v = *parse(R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":[2]}})");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(to_string(v), R"({"b":3,"a":2,"c":{"x":[2]}})");
  EXPECT_EQ(*v.as_object().find("a"), Value(2));
  EXPECT_EQ(v.as_object().find("z"), nullptr);
  // Many keys take the hashed path.
  std::string text = "{";
  // Keys k0..k49 each appear twice. The second round carries values 50..99, so k0 stays first but
  // holds 50, and 50 members remain.
  for (int i = 0; i < 100; ++i)
    text += "\"k" + std::to_string(i % 50) + "\":" + std::to_string(i) + ",";
  // Turns the trailing comma into the closing brace.
  text.back() = '}';
  Value many = *parse(text);
  ASSERT_EQ(many.as_object().size(), 50u);
  EXPECT_EQ(many.as_object()[0].first, "k0");
  EXPECT_EQ(many.as_object()[0].second, Value(50));
}

// skip_value walks all 500 levels, well past the 127 that decoding allows, and returns the last
// token it consumed.
TEST(JsonTokenizer, SkipValueHasNoDepthLimit) {
  std::string deep = std::string(500, '[') + std::string(500, ']');
  std::string text = R"({"skip":)" + deep + R"(,"keep":true})";
  Tokenizer tok(text);
  EXPECT_EQ(tok.next(), Token::kBeginObject);
  EXPECT_EQ(tok.next(), Token::kKey);
  EXPECT_EQ(tok.string(), "skip");
  EXPECT_EQ(tok.skip_value(), Token::kEndArray);
  EXPECT_EQ(tok.next(), Token::kKey);
  EXPECT_EQ(tok.string(), "keep");
  EXPECT_EQ(tok.next(), Token::kTrue);
  EXPECT_EQ(tok.next(), Token::kEndObject);
  EXPECT_EQ(tok.next(), Token::kEnd);
  // Decoding the same value is refused at the limit.
  Tokenizer limited(text);
  Token t;
  // Keeps pulling tokens until the first error or the end of input.
  while ((t = limited.next()) != Token::kError && t != Token::kEnd) {
  }
  // The enclosing object counts as one level, and `{"skip":` takes 8 bytes. So the 127th '[' at
  // column 135 opens the 128th container.
  EXPECT_EQ(limited.error().message(), "recursion limit exceeded at line 1 column 135");
}

TEST(JsonTokenizer, PositionsForADecoderOnTop) {
  Tokenizer tok("{\"level\":\n  5}");
  EXPECT_EQ(tok.next(), Token::kBeginObject);
  EXPECT_EQ(tok.next(), Token::kKey);
  // token_start is a 0-based byte offset: index 1 is the key's opening quote.
  EXPECT_EQ(tok.token_start(), 1u);
  EXPECT_EQ(tok.next(), Token::kNumber);
  EXPECT_EQ(tok.number_text(), "5");
  EXPECT_EQ(tok.error_at_token(ParseError::Kind::kExpectedValue).message(),
            "expected value at line 2 column 3");
  EXPECT_EQ(tok.next(), Token::kEndObject);
  // error_here reports the count of bytes read so far on the line. After the '}' is consumed that
  // count is 4.
  EXPECT_EQ(tok.error_here(ParseError::Kind::kTrailingComma).message(),
            "trailing comma at line 2 column 4");
}

// A missing ':' is not reported when the key is returned but at the next call. After that, every
// further call keeps returning kError.
TEST(JsonTokenizer, ErrorAfterKeyComesAtTheNextToken) {
  Tokenizer tok(R"({"a" 1})");
  EXPECT_EQ(tok.next(), Token::kBeginObject);
  EXPECT_EQ(tok.next(), Token::kKey);
  EXPECT_EQ(tok.next(), Token::kError);
  EXPECT_EQ(tok.error().what(), "expected `:`");
  EXPECT_EQ(tok.next(), Token::kError);
}

}  // namespace
}  // namespace kesa::json
