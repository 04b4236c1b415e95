// The quick validator: which lines it proves valid from their bytes, always in agreement with
// our reader, and with the same answers at every vector level the processor has.
#include "core/json/json_quick.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/json/json_check.hpp"
#include "core/simd_levels.hpp"

namespace kesa::json {
namespace {

class JsonQuickValidator : public test::AtEverySimdLevel {};

std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

// A text of `size` bytes whose chunks of 64 break at a chosen place: `prefix`, then filler in
// a string, then `rest`.
std::string at_offset(std::size_t size, const std::string& prefix, const std::string& rest) {
  std::string text =
      prefix + "\"" + std::string(size - prefix.size() - rest.size() - 2, 'x') + "\"";
  return text + rest;
}

TEST_P(JsonQuickValidator, ProvesOnlyWhatOurReaderAccepts) {
  struct Case {
    std::string text;
    bool proved;
  };
  const Case cases[] = {
      {R"({"a":1,"b":"x","c":[true,false,null],"d":{"e":-0.5}})", true},
      {" \t{ \"a\" : 1 , \"b\" : [ 1 , 2 ] }\r\n ", true},
      {"{}", true},
      {"[]", true},
      {"\"s\"", true},
      {"-0", true},
      {"12345678901234567890123", true},  // wider than 64 bits: a double
      {R"({"s":"a\"b\\c\/d\b\f\n\r\t\u00e9\u0000"})", true},
      {R"({"k\u0041":1,"\\":"\\\\\""})", true},
      {R"({"s":"\ud83d\ude00\uDBFF\uDFFF","\ud800\udc00":1})", true},
      {"{\"s\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF\"}",
       true},
      {R"({"a":1,"a":2})", true},
      {nested(64), true},
      {nested(kMaxDepth), true},
      {R"({"n":1e5,"m":1E-5,"o":-2.5e+300,"p":9.99e307,"q":1e-99999,"r":-0e0})", true},
      {"[" + std::string(200, ' ') + "1" + std::string(200, ' ') + "]", true},
      // Not valid JSON.
      {"", false},
      {"  ", false},
      {"{", false},
      {"}", false},
      {"[}", false},
      {R"({"a":1,})", false},
      {"[1,]", false},
      {"[,1]", false},
      {R"({"a" 1})", false},
      {R"({"a":1 "b":2})", false},
      {R"({1:2})", false},
      {R"({"a":1}x)", false},
      {R"({"a":1} {})", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":.5})", false},
      {R"({"a":-})", false},
      {R"({"a":+1})", false},
      {R"({"a":tru})", false},
      {R"({"a":truex})", false},
      {R"({"a":nul})", false},
      {R"({"a":1"b"})", false},
      {R"({"a":"b"1})", false},
      {R"({"a":\"b"})", false},
      {R"(["a\"])", false},
      {std::string("{\"a\":1}\0", 8), false},
      {std::string("{\"a\":\"\0\"}", 9), false},
      {"{\"s\":\"a\tb\"}", false},
      {"{\"s\":\"a\nb\"}", false},
      {"{\"s\":\"\xff\"}", false},
      {"{\"s\":\"\x80\"}", false},
      {"{\"s\":\"\xC0\xAF\"}", false},
      {"{\"s\":\"\xC3\"}", false},
      {"{\"s\":\"\xED\xA0\x80\"}", false},
      {"{\"s\":\"\xE0\x9F\xBF\"}", false},
      {"{\"s\":\"\xF0\x8F\xBF\xBF\"}", false},
      {"{\"s\":\"\xF4\x90\x80\x80\"}", false},
      {"{\"s\":\"\xE2\x82\"}", false},
      {"{\"s\":\xC3\xA9}", false},
      // A sequence cut at the end of a chunk, then a chunk of ASCII, then a continuation byte
      // where the cut one would have been owed.
      {"{\"s\":\"" + std::string(56, 'x') + "\xE2\x82" + std::string(64, 'x') + "\x80\"}", false},
      {R"({"s":"\x"})", false},
      {R"({"s":"\u12"})", false},
      {R"({"s":"\u12G4"})", false},
      {R"({"s":"\ud83d"})", false},
      {R"({"s":"\ude00"})", false},
      {R"({"s":"\ude00\ud83d"})", false},
      {R"({"s":"\ud83d\ud83d"})", false},
      {R"({"s":"\ud83d\n"})", false},
      {R"({"s":"\ud83dx\ude00"})", false},
      {R"({"s":"\ud83d\ude00\ude00"})", false},
      {R"({"s":"\ud83d\u00e9"})", false},
      {R"({"s":"abc)", false},
      {R"({"s":"abc\")", false},
      {nested(kMaxDepth + 1), false},
      {R"({"n":1e400})", false},
      {R"({"n":-1e309})", false},
      // Valid, but left to the full path.
      {"\xEF\xBB\xBF{}", false},
      {"{\"n\":1." + std::string(300, '0') + "}", false},
      {R"({"n":1e308})", false},  // numbers from 10^308 up may leave the range of a double
      {R"({"n":0.001e310})", false},
  };
  QuickValidator validator;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text);
    EXPECT_EQ(validator.proves_valid(c.text), c.proved);
    if (c.proved) {
      EXPECT_TRUE(parse(c.text).has_value());
    }
  }
}

TEST_P(JsonQuickValidator, StateCarriesAcrossChunks) {
  // Strings, escapes, numbers and UTF-8 sequences that cross the boundary of two chunks of 64
  // bytes, at every offset around it.
  const std::vector<std::pair<std::string, bool>> tails = {
      {R"(,"k":"a\"b"})", true},
      {R"(,"k":"a\\"})", true},
      {R"(,"k":1234567})", true},
      {R"(,"k":true})", true},
      {",\"k\":\"\xF0\x9F\x98\x80\"}", true},
      {R"(,"k":"\ud83d\ude00"})", true},
      {R"(,"k":-1.25e-3})", true},
      {R"(,"k":"\ud83d\u0041"})", false},
      // \u escapes around the surrogates' range, and faults in each of the four digits.
      {R"(,"k":"x\u00e9\uD7FF\uE000\uFFFFy"})", true},
      {R"(,"k":"\uDBFF\uDC00"})", true},
      {R"(,"k":"x\uDBFF"})", false},
      {R"(,"k":"x\uDFFF"})", false},
      {R"(,"k":"x\u00e9\udc00"})", false},
      {R"(,"k":"x\uG0e9"})", false},
      {R"(,"k":"x\u0/e9"})", false},
      {R"(,"k":"x\u00:9"})", false},
      {R"(,"k":"x\u00e`"})", false},
      {R"(,"k":"x\u00e"})", false},
      {R"(,"k":"a\qb"})", false},
      {",\"k\":\"\xE0\x9F\xBF\"}", false},
      {",\"k\":\"\xED\xA0\x80\"}", false},
      {",\"k\":\"\xF4\x90\x80\x80\"}", false},
      {R"(,"k":1.2e3e4})", false},
      {R"(,"k":"a\"b})", false},
      {R"(,"k":12a4})", false},
      {",\"k\":\"\xF0\x9F\x98\"}", false},
  };
  QuickValidator validator;
  for (const auto& [tail, valid] : tails) {
    for (std::size_t size = 60; size < 140; ++size) {
      const std::string text = at_offset(size, "{\"a\":", tail);
      SCOPED_TRACE(testing::Message() << text);
      EXPECT_EQ(validator.proves_valid(text), valid);
      EXPECT_EQ(parse(text).has_value(), valid);
    }
  }
}

TEST_P(JsonQuickValidator, TokensOfEveryChunkReachTheGrammar) {
  // Chunks with no token, one, and all 64 bytes tokens (the compress kernels fill a whole chunk),
  // at every offset of a chunk: every level sees the same tokens, so a stray one anywhere fails.
  std::string dense = "[";
  for (int i = 0; i < 100; ++i) dense += "[],";
  dense += "0]";
  std::string broken = dense;
  broken.replace(150, 1, "]");  // a "[]]" in the middle: one token too many
  const std::vector<std::pair<std::string, bool>> texts = {
      {dense, true},
      {broken, false},
      {"[" + std::string(200, ' ') + "1]", true},
      {"[" + std::string(200, ' ') + "1,]", false},
      {"{\"k\":\"" + std::string(130, 'x') + "\",\"l\":[1,2,{},[]]}", true},
      {"{\"k\":\"" + std::string(130, 'x') + "\",\"l\":[1,2,{},[]}}", false},
  };
  QuickValidator validator;
  for (const auto& [text, valid] : texts) {
    for (std::size_t pad = 0; pad < 64; ++pad) {
      const std::string padded = std::string(pad, ' ') + text;
      SCOPED_TRACE(testing::Message() << "pad " << pad << ": " << text);
      EXPECT_EQ(validator.proves_valid(padded), valid);
      EXPECT_EQ(parse(padded).has_value(), valid);
    }
  }
}

TEST_P(JsonQuickValidator, NumbersAtEveryPlaceInAChunk) {
  // Numbers and literals as values and as the whole text, moved across the chunks of 64 bytes
  // so that each starts, ends and is cut at every place: runs of digits alone are settled from
  // the masks, everything else is read byte by byte, and both must give our reader's verdict.
  const std::vector<std::pair<std::string, bool>> numbers = {
      {"0", true},
      {"7", true},
      {"10", true},
      {"1234567890123", true},
      {"01", false},
      {"00", false},
      {"-0", true},
      {"-01", false},
      {"1.5", true},
      {"0.25", true},
      {"1.", false},
      {".5", false},
      {"12a", false},
      {"1_000", false},
      {"true", true},
      {"nul", false},
      {"9\\", false},
      {"1\x01", false},
      {"2\xc3\xa9", false},
      {"1-2", false},
      // Exponents, of two digits (settled from the masks) and of more (read byte by byte).
      {"1e5", true},
      {"1E+5", true},
      {"-2.5e-3", true},
      {"0e0", true},
      {"1e05", true},
      {"-0.0E-00", true},
      {"12e296", true},
      {"1.5e-123", true},
      {"1e0000000000000000000307", true},
      {"1e", false},
      {"1e+", false},
      {"1e-", false},
      {"1E", false},
      {"1ee5", false},
      {"1e5e5", false},
      {"1e5.5", false},
      {"1.2.3", false},
      {"0.47750.4775808", false},
      {"1..2", false},
      {"1.e5", false},
      {"e5", false},
      {"-e5", false},
      {"1e+-5", false},
      {"1e5-", false},
      {"1e5+1", false},
      {"+1", false},
      {"--1", false},
      {"-", false},
      {"1+2", false},
      {"0e", false},
      {"01e5", false},
      {"-01.5e1", false},
      {"1.5e1x", false},
      {"1e1000", false},
  };
  QuickValidator validator;
  for (const auto& [number, valid] : numbers) {
    for (std::size_t pad = 0; pad < 130; ++pad) {
      const std::string space(pad, ' ');
      for (const std::string& text : {"[" + space + number + "]", "[" + space + number + ",1]",
                                      "{\"k\":" + space + number + "}", space + number}) {
        SCOPED_TRACE(testing::Message() << text);
        EXPECT_EQ(validator.proves_valid(text), valid);
        EXPECT_EQ(parse(text).has_value(), valid);
      }
    }
  }
}

TEST_P(JsonQuickValidator, ShapesSeenBeforeStillCheckEveryValue) {
  // The second line has the first one's token shape; its values are still checked.
  QuickValidator validator;
  EXPECT_TRUE(validator.proves_valid(R"({"a":1,"b":"x"})"));
  EXPECT_TRUE(validator.proves_valid(R"({"c":2,"d":"y"})"));
  EXPECT_FALSE(validator.proves_valid(R"({"c":0x,"d":"y"})"));
  EXPECT_FALSE(validator.proves_valid("{\"c\":2,\"d\":\"\x01\"}"));
  // A shape that failed once fails again.
  EXPECT_FALSE(validator.proves_valid(R"({"a":1,,"b":2})"));
  EXPECT_FALSE(validator.proves_valid(R"({"a":1,,"b":2})"));
}

TEST_P(JsonQuickValidator, LongLinesInOnePassWithTheReadersVerdict) {
  // Lines past the scan's text size and past many batches of tokens, valid and with one fault
  // late in them: the validator proves the valid ones, and a line's validation leaves only the
  // faulty ones to the checker, whose error is the reader's.
  auto repeat = [](std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  auto array = [&](std::string_view element) {
    std::string out = "[" + repeat(std::string(element) + ",", 40000);
    out.back() = ']';
    return "{\"msg\":\"big\",\"a\":" + out + "}";
  };
  // `piece` as the element after the first comma in the last quarter of `line`.
  auto with = [](std::string line, std::string_view piece) {
    return line.insert(line.find(',', line.size() / 4 * 3) + 1, piece);
  };
  // The reader's deepest nesting, the array of zeros innermost.
  const std::string deep =
      std::string(kMaxDepth - 2, '[') + array("0") + std::string(kMaxDepth - 2, ']');
  const std::vector<std::pair<std::string, bool>> lines = {
      {array("0"), true},
      {array("-1.25e-3"), true},
      {array("\"ab\""), true},
      {array("{\"k\":[true,null],\"l\":\"v\"}"), true},
      {"{\"s\":\"" + repeat("s", 200000) + "\"}", true},
      {"{\"s\":\"" + repeat("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 20000) + "\"}", true},
      {"{\"s\":\"" + repeat(R"(a\n\u00e9\")", 20000) + "\"}", true},
      {deep, true},
      {"[" + deep + "]", false},
      {array("0") + "]", false},
      {with(array("-1.25e-3"), "1.2.3,"), false},
      {with(array("1e5"), "1e5e5,"), false},
      {with(array("1e5"), "1e400,"), false},
      {with(array("\"ab\""), "\"\\ud800\","), false},
      {with(array("{\"k\":1}"), ","), false},
      {with(array("0"), ","), false},
      {with(array("0"), "1 "), false},
      {with(array("\"ab\""), "\"k\":"), false},
      {array("0").substr(0, 70000), false},
  };
  QuickValidator validator;
  for (const auto& [line, valid] : lines) {
    SCOPED_TRACE(testing::Message() << line.substr(0, 60) << " (" << line.size() << " bytes)");
    ASSERT_GT(line.size(), kScanTextBytes);
    EXPECT_EQ(validator.proves_valid(line), valid);
    const std::uint64_t before = detail::checked_bytes();
    const auto verdict = validate_line(line);
    const auto ours = parse(line);
    ASSERT_EQ(verdict.has_value(), ours.has_value());
    EXPECT_EQ(verdict.has_value(), valid);
    if (!ours) {
      EXPECT_EQ(verdict.error(), ours.error());
    }
    EXPECT_EQ(detail::checked_bytes() - before, valid ? 0 : line.size());
  }
}

KESA_AT_EVERY_SIMD_LEVEL(JsonQuickValidator);

}  // namespace
}  // namespace kesa::json
