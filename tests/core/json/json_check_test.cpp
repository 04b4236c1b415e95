// The checker against the tokenizer that decodes: the same verdict and the same error (kind,
// line, column) for every text, with the bytes that end a plain run placed at each offset of
// its blocks, in runs of integers, and in every one-byte change of a few texts.
#include "core/json/json_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_reader.hpp"

namespace kesa::json {
namespace {

// The tokenizer's verdict, every string decoded and every number read.
std::expected<void, ParseError> decoded_verdict(std::string_view text) {
  Tokenizer tok(text);
  for (;;) {
    const Token t = tok.next();
    if (t == Token::kEnd) return {};
    if (t == Token::kError) return std::unexpected(tok.error());
  }
}

std::string verdict_text(const std::expected<void, ParseError>& v) {
  return v ? std::string("ok") : v.error().message();
}

// The checker's verdict, which must be the tokenizer's.
std::string checked(std::string_view text) {
  const auto ours = detail::check_text(text);
  const auto reference = decoded_verdict(text);
  EXPECT_EQ(verdict_text(ours), verdict_text(reference)) << "text: " << text;
  return verdict_text(ours);
}

std::string at_column(std::string_view what, std::size_t column) {
  return std::string(what) + " at line 1 column " + std::to_string(column);
}

// A string of plain bytes in an array, `["aaa…X…aaa"]`, with the piece X at offset k of the
// run: every offset of a first block of 16 and a block of 64 after it, which the run scan reads
// at once, for runs of several lengths.
TEST(JsonCheck, BytesThatEndAPlainRunAtEveryOffset) {
  struct Piece {
    std::string bytes;
    std::string verdict;  // "ok", or the error's text
    int column_shift;     // the error's column past the first byte of X
  };
  const std::vector<Piece> pieces = {
      {"\"", "expected `,` or `]`", 1},  // the string ends early: the next plain byte
      {"\\n", "ok", 0},
      {"\\\"", "ok", 0},
      {"\\u00e9\\ud83d\\ude00", "ok", 0},
      {"\\x", "invalid escape", 1},
      {"\\ud800a", "lone leading surrogate in hex escape", 5},
      {"\\udc00", "lone trailing surrogate in hex escape", 5},
      {std::string(1, '\0'), "control character (\\u0000-\\u001F) found while parsing a string", 0},
      {"\x1f", "control character (\\u0000-\\u001F) found while parsing a string", 0},
      {"\t", "control character (\\u0000-\\u001F) found while parsing a string", 0},
      {"\x7f", "ok", 0},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "ok", 0},
      {"\xff", "invalid unicode code point", 0},
      {"\xc3(", "invalid unicode code point", 0},
      {"\xe2\x82(", "invalid unicode code point", 0},
      {"\xed\xa0\x80", "invalid unicode code point", 0},
      {"\xc3\xa9\x80", "invalid unicode code point", 2},
      {"\xe0\xa0\x80\xf3\xa0\x80\x80\xf4\x8f\xbf\xbf", "ok", 0},
      {"\xe0\x80\x80", "invalid unicode code point", 0},
      {"\xf3\xa0\x80(", "invalid unicode code point", 0},
      {"\xf4\x90\x80\x80", "invalid unicode code point", 0},
      // Plain ASCII after non-ASCII text, up to and past where the run scan takes over again.
      {"\xc3\xa9" + std::string(15, 'a') + "\x01",
       "control character (\\u0000-\\u001F) found while parsing a string", 17},
      {"\xc3\xa9" + std::string(16, 'a') + "\x01",
       "control character (\\u0000-\\u001F) found while parsing a string", 18},
      {"\xc3\xa9" + std::string(17, 'a') + "\xff", "invalid unicode code point", 19},
  };
  for (const std::size_t run : {std::size_t{100}, std::size_t{130}, std::size_t{300}}) {
    for (std::size_t k = 0; k <= 100; ++k) {
      for (const Piece& piece : pieces) {
        const std::string text =
            "[\"" + std::string(k, 'a') + piece.bytes + std::string(run - k, 'a') + "\"]";
        SCOPED_TRACE(testing::Message() << "run " << run << ", offset " << k << ", piece "
                                        << testing::PrintToString(piece.bytes));
        const std::string expected =
            piece.verdict == "ok" ? "ok" : at_column(piece.verdict, 3 + k + piece.column_shift);
        EXPECT_EQ(checked(text), expected);
        // Cut inside the run or inside the piece: the string is unfinished.
        const std::size_t cut = 2 + k + piece.bytes.size() / 2;
        checked(std::string_view(text).substr(0, cut));
      }
    }
  }
}

// Runs of integers in arrays, which the checker passes in a loop of its own, with whatever ends
// or breaks the run at several places.
TEST(JsonCheck, RunsOfIntegers) {
  const std::string digits300(300, '7');
  const struct {
    std::string text;
    std::string verdict;
  } cases[] = {
      {"[0,0,0,0]", "ok"},
      {"[0,1,23,456,7890]", "ok"},
      {"[[0,0],[1,2,3],[]]", "ok"},
      {"[0,0,01]", at_column("invalid number", 7)},
      {"[0,0,00,0]", at_column("invalid number", 7)},
      {"[1,2,3,]", at_column("trailing comma", 8)},
      {"[1,2,3", at_column("EOF while parsing a list", 6)},
      {"[1,2,3,", at_column("EOF while parsing a value", 7)},
      {"[1,2,", at_column("EOF while parsing a value", 5)},
      {"[1,2 ,3]", "ok"},
      {"[1,2, 3]", "ok"},
      {"[1,2,-3,4]", "ok"},
      {"[1,2,-,4]", at_column("invalid number", 7)},
      {"[1,2,3.,4]", at_column("invalid number", 8)},
      {"[1,2,3.5,4e2,5E-1]", "ok"},
      {"[1,2,3e400,4]", at_column("number out of range", 10)},
      {"[1,2,3e-400,4]", "ok"},
      {"[1,2,3x,4]", at_column("expected `,` or `]`", 7)},
      {"[1,2,3}", at_column("expected `,` or `]`", 7)},
      {"{\"a\":0,\"b\":1,2}", at_column("key must be a string", 14)},
      {"[18446744073709551616,-9223372036854775809,1]", "ok"},
      {"[1," + digits300 + "," + digits300 + "1,2]", "ok"},
      {"[1," + digits300 + "00000000,2]", "ok"},
      {"[1," + digits300 + "000000000,2]", at_column("number out of range", 312)},
      {"[1," + std::string(400, '9') + ",2]", at_column("number out of range", 403)},
      {"[1," + std::string(400, '9') + "]", at_column("number out of range", 403)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked(c.text), c.verdict) << c.text.substr(0, 60);
  }
}

// Every one-byte change and every cut of a few texts of every kind of token: the checker and
// the tokenizer stay one reader.
TEST(JsonCheck, EveryOneByteChangeOfSmallTexts) {
  const std::string texts[] = {
      R"({"a":[0,1,-2.5e3,true,false,null],"b":{"c":"d\n\u00e9\ud83d\ude00"},"e":[]})",
      "[\"x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80y\",{\"k\":[[0,10],[{}]]}, 12 ,\"\\/\"]",
      "  {\"s\":\"" + std::string(40, 's') + "\\\"\"}  ",
  };
  const char replacements[] = {'"',  '\\', ',', ':',    ']',    '}',    '[',    '{',   '0',
                               '1',  '-',  '.', 'e',    'u',    'n',    ' ',    '\n',  '\0',
                               '\t', 'x',  'd', '\x80', '\xc3', '\xed', '\xf4', '\xff'};
  for (const std::string& text : texts) {
    ASSERT_EQ(checked(text), "ok");
    for (std::size_t i = 0; i < text.size(); ++i) {
      checked(std::string_view(text).substr(0, i));
      for (const char r : replacements) {
        std::string changed = text;
        changed[i] = r;
        checked(changed);
        changed.insert(i, 1, r);
        checked(changed);
      }
    }
  }
}

TEST(JsonCheck, NestingLimitAndLargeTexts) {
  const std::string deep_arrays = std::string(127, '[') + "0,0" + std::string(127, ']');
  EXPECT_EQ(checked(deep_arrays), "ok");
  EXPECT_EQ(checked("[" + deep_arrays + "]"), at_column("recursion limit exceeded", 128));
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_EQ(checked(objects + "0" + std::string(127, '}')), "ok");
  EXPECT_EQ(checked(objects + "[]" + std::string(127, '}')),
            at_column("recursion limit exceeded", 636));
  // A long line of each shape, with an error planted near its end.
  std::string zeros = "{\"a\":[0";
  for (int i = 0; i < 100000; ++i) zeros += ",0";
  EXPECT_EQ(checked(zeros + "]}"), "ok");
  EXPECT_EQ(checked(zeros + ",]}"), at_column("trailing comma", zeros.size() + 2));
  const std::string string = "{\"s\":\"" + std::string(1 << 20, 's');
  EXPECT_EQ(checked(string + "\\\"\"}"), "ok");
  EXPECT_EQ(checked(string + "\x01\"}"),
            at_column("control character (\\u0000-\\u001F) found while parsing a string",
                      string.size() + 1));
  std::string escapes = "{\"s\":\"";
  for (int i = 0; i < 100000; ++i) escapes += "\\n\\t";
  EXPECT_EQ(checked(escapes + "\"}"), "ok");
  EXPECT_EQ(checked(escapes + "\\q\"}"), at_column("invalid escape", escapes.size() + 2));
  std::string text = "{\"s\":\"";
  for (int i = 0; i < 100000; ++i) text += "\xc3\xa9\xe2\x82\xac";
  EXPECT_EQ(checked(text + "\"}"), "ok");
  EXPECT_EQ(checked(text + "\xe2\x82\"}"),
            at_column("invalid unicode code point", text.size() + 1));
  // Lines count from each line feed, in white space between tokens.
  EXPECT_EQ(checked("[0,\n0,\n 01]"), "invalid number at line 3 column 3");
}

}  // namespace
}  // namespace kesa::json
