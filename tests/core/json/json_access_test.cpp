// The scan path: simdjson and our reader give one verdict and one reading of every field.
#include "core/json/json_access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace kesa::json {
namespace {

using Verdict = ScanParser::Verdict;

// Reads an object member by member into text, the way a predicate walks it.
std::string walk(ObjectRef object) {
  std::string out;
  // Each member becomes key=text; where append_text writes a null as nothing (z=;) and a nested
  // object or array as its compact JSON. With a repeated key the walk yields one entry at the
  // key's first place, holding the last value: in FieldsReadAlikeOnBothBackends, dup=2 comes
  // before a=[].
  for (auto [key, field] : object) {
    out += key;
    out += '=';
    field.append_text(out);
    out += ';';
  }
  return out;
}

// For each text, this checks the verdict, which backend answered it, and that kInvalid coincides
// with parse() failing.
TEST(JsonScanParser, VerdictsMatchTheReader) {
  struct Case {
    std::string text;
    Verdict verdict;
    bool fallback;  // answered by our reader
  };
  // Texts with an embedded NUL are built with an explicit length, since a C string would stop at
  // the NUL. Every invalid case is answered by the fallback, whether the fault is a trailing NUL,
  // a byte-order mark, a double out of range, a lone surrogate, a bad UTF-8 byte or a raw tab.
  const Case cases[] = {
      {R"({"a":1})", Verdict::kObject, false},
      {R"(  {"a":1}  )", Verdict::kObject, false},
      {"[1,2]", Verdict::kNonObject, false},
      {"42", Verdict::kNonObject, false},
      {"\"s\"", Verdict::kNonObject, false},
      {"null", Verdict::kNonObject, false},
      {"", Verdict::kInvalid, true},
      {"   ", Verdict::kInvalid, true},
      {R"({"a":1} x)", Verdict::kInvalid, true},
      {std::string("{}\0", 3), Verdict::kInvalid, true},
      {std::string("{\"a\":1}\0  ", 10), Verdict::kInvalid, true},
      {"\xef\xbb\xbf{}", Verdict::kInvalid, true},
      {R"({"n":1e400})", Verdict::kInvalid, true},
      {R"({"s":"\ud800"})", Verdict::kInvalid, true},
      {R"({"s":"\udc00x"})", Verdict::kInvalid, true},
      {R"({"s":"\ud800\u0041"})", Verdict::kInvalid, true},
      {"{\"s\":\"\xff\"}", Verdict::kInvalid, true},
      {"{\"s\":\"a\tb\"}", Verdict::kInvalid, true},
      // Valid JSON that simdjson refuses: our reader's verdict holds.
      {R"({"n":123456789012345678901234567890})", Verdict::kObject, true},
      {R"({"n":-9223372036854775809})", Verdict::kObject, true},
  };
  // One parser takes every case, so each expectation also shows that a parse carries nothing over
  // from the one before.
  ScanParser parser;
  for (const Case& c : cases) {
    ScanParser::Result r = parser.parse(c.text);
    EXPECT_EQ(r.verdict, c.verdict) << c.text;
    EXPECT_EQ(parser.last_used_fallback(), c.fallback) << c.text;
    // Through this check, an object or non-object verdict always means the reader accepts the text
    // as well.
    EXPECT_EQ(r.verdict == Verdict::kInvalid, !parse(c.text).has_value()) << c.text;
  }
}

// A text parsed where it lies, with whatever bytes follow it in a buffer (the next lines of a
// read buffer), answers exactly as its copy does: verdict, reader and value.
TEST(JsonScanParser, InPlaceParseAnswersAsTheCopy) {
  // Several texts are cut short, so bytes read past the view would change their verdict:
  // "\"unclosed" followed by the tail "\"" would become a closed string.
  const std::string texts[] = {R"({"a":1})",
                               R"(  {"a":[1,2.5,"x"]}  )",
                               "42",
                               "-0.5e3",
                               "true",
                               "tru",
                               "null",
                               "\"s\"",
                               "\"unclosed",
                               R"({"a":"b)",
                               R"({"a":tru)",
                               R"({"a":12)",
                               R"({"a":"\)",
                               "",
                               "   ",
                               "{",
                               R"({"a":1} x)",
                               std::string("{}\0", 3),
                               "\xef\xbb\xbf{}",
                               R"({"n":1e400})",
                               R"({"s":"\ud800"})",
                               "{\"s\":\"\xff\"}",
                               R"({"n":123456789012345678901234567890})",
                               std::string(200, '[') + std::string(200, ']'),
                               R"({"long":")" + std::string(150, 'x') + R"(","k":false})"};
  const std::string tails[] = {
      "1234567890",         "\"",  "\\", "}", "e5", "\n{\"x\":1}", " ", "\xff",
      std::string(1, '\0'), "\r\n"};
  ScanParser copied;
  ScanParser in_place;
  for (const std::string& text : texts) {
    for (const std::string& tail : tails) {
      std::string buffer = text;
      while (buffer.size() < text.size() + kScanPadding) buffer += tail;
      const std::string_view line(buffer.data(), text.size());
      SCOPED_TRACE(testing::Message() << "text " << text << " tail " << tail);
      // The first parser gets only the view, while the second is told that padding bytes follow it
      // in memory.
      const ScanParser::Result a = copied.parse(line);
      const ScanParser::Result b = in_place.parse(line, /*padded=*/true);
      ASSERT_EQ(a.verdict, b.verdict);
      EXPECT_EQ(copied.last_used_fallback(), in_place.last_used_fallback());
      // Only the valid verdicts have a root to compare.
      if (a.verdict == Verdict::kInvalid) continue;
      EXPECT_EQ(to_string(a.root->to_value()), to_string(b.root->to_value()));
      if (a.verdict == Verdict::kObject) {
        EXPECT_EQ(walk(a.root->as_object()), walk(b.root->as_object()));
      }
    }
  }
}

TEST(JsonScanParser, NestingAtTheLimit) {
  // The 128th nested array or object is refused.
  ScanParser parser;
  // These depths bracket the limit: 126 and 127 pass, while 128, 129 and 2000 are refused, for
  // arrays and objects alike.
  for (std::size_t depth : {126u, 127u, 128u, 129u, 2000u}) {
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    // For depth 2 this gives {"a":{"a":0}}.
    objects += "0" + std::string(depth, '}');
    for (const std::string& t : {text, objects}) {
      Verdict v = parser.parse(t).verdict;
      EXPECT_EQ(v != Verdict::kInvalid, depth < 128) << depth;
      EXPECT_EQ(v != Verdict::kInvalid, parse(t).has_value()) << depth;
    }
  }
}

TEST(JsonScanParser, DepthLimitSurvivesGrowingTheParser) {
  ScanParser parser;
  // The 200000-byte string makes each text far larger than the earlier ones, and the 127/128
  // verdicts must still hold after the parser grows for it.
  const std::string filler = "\"" + std::string(200000, 'x') + "\"";
  for (std::size_t depth : {127u, 128u}) {
    std::string text = std::string(depth, '[') + filler + std::string(depth, ']');
    EXPECT_EQ(parser.parse(text).verdict != Verdict::kInvalid, depth < 128) << depth;
  }
}

TEST(JsonScanParser, FieldsReadAlikeOnBothBackends) {
  const std::string text =
      R"({"level":"warn","n":-3,"u":18446744073709551615,"f":0.5,"t":true,"z":null,)"
      R"("s":"a\"b\u00e9","o":{"x":[1,{"y":2}]},"dup":1,"a":[],"dup":2})";
  ScanParser parser;
  auto simd = parser.parse_object(text);
  ASSERT_TRUE(simd.has_value());
  // The simdjson path answered, so the first ObjectRef in the loop is backed by simdjson and the
  // second by the reader's Value.
  ASSERT_FALSE(parser.last_used_fallback());
  Value owned = *parse(text);
  ObjectRef ours(owned.as_object());

  const std::string expected =
      "level=warn;n=-3;u=18446744073709551615;f=0.5;t=true;z=;s=a\"b\u00e9;"
      "o={\"x\":[1,{\"y\":2}]};dup=2;a=[];";
  EXPECT_EQ(walk(*simd), expected);
  EXPECT_EQ(walk(ours), expected);
  for (ObjectRef obj : {*simd, ours}) {
    EXPECT_EQ(obj.find("level")->as_string(), "warn");
    // The repeated key reads as its last value, 2.
    EXPECT_EQ(obj.find("dup")->number().i, 2);
    // 18446744073709551615 is the uint64 maximum, so it keeps the unsigned kind rather than
    // becoming a double.
    EXPECT_EQ(obj.find("u")->number().kind, Number::Kind::kUint);
    EXPECT_EQ(obj.find("f")->number().d, 0.5);
    EXPECT_TRUE(obj.find("t")->as_bool());
    EXPECT_EQ(obj.find("z")->kind(), FieldKind::kNull);
    EXPECT_FALSE(obj.find("missing").has_value());
    EXPECT_FALSE(obj.find("Level").has_value());
    FieldRef o = *obj.find("o");
    ASSERT_EQ(o.kind(), FieldKind::kObject);
    ArrayRef x = o.as_object().find("x")->as_array();
    EXPECT_EQ(x.size(), 2u);
    std::string json;
    for (FieldRef item : x) item.append_json(json);
    EXPECT_EQ(json, "1{\"y\":2}");
    // Converting either handle back gives the Value that parse() built.
    EXPECT_EQ(obj.to_value(), owned);
  }
}

TEST(JsonScanParser, WideObjectsWithAndWithoutRepeatedKeys) {
  ScanParser parser;
  for (bool repeat : {false, true}) {
    std::string text = "{";
    // The members are k0 to k39; with repeat, k3 and k39 are written a second time.
    for (int i = 0; i < 40; ++i)
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    if (repeat) text += "\"k3\":\"again\",\"k39\":null,";
    // This replaces the final comma with the closing brace.
    text.back() = '}';
    auto simd = parser.parse_object(text);
    ASSERT_TRUE(simd.has_value());
    ASSERT_FALSE(parser.last_used_fallback());
    Value owned = *parse(text);
    EXPECT_EQ(walk(*simd), walk(ObjectRef(owned.as_object()))) << text;
    EXPECT_EQ(simd->to_value(), owned);
  }
}

TEST(JsonScanParser, FallbackValueBacksTheHandles) {
  ScanParser parser;
  // 10^20 exceeds the uint64 range, which sends the parse to the reader; the walk then prints the
  // value as 1e20.
  auto obj = parser.parse_object(R"({"big":100000000000000000000,"m":"x"})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_TRUE(parser.last_used_fallback());
  EXPECT_EQ(walk(*obj), "big=1e20;m=x;");
  // The next parse replaces it; a non-object gives no object.
  EXPECT_FALSE(parser.parse_object("[1]").has_value());
  EXPECT_FALSE(parser.parse_object("{").has_value());
}

TEST(JsonScanParser, ThreadParserIsReused) {
  ScanParser& a = ScanParser::for_this_thread();
  // Every call on the same thread returns the same parser.
  EXPECT_EQ(&a, &ScanParser::for_this_thread());
  EXPECT_TRUE(a.parse_object(R"({"k":"v"})")->find("k").has_value());
}

}  // namespace
}  // namespace kesa::json
