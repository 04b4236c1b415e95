// Compact output: number forms, string escapes, deep values.
#include "core/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/json.hpp"

namespace kesa::json {
namespace {

std::string double_text(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

TEST(JsonWriter, DoubleForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {100.0, "100.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e100, "1e100"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1e16, "10000000000000000.0"},
      {1e17, "1e17"},
      {1.2345678901234567e16, "12345678901234568.0"},
      {123456.789, "123456.789"},
      {0.1, "0.1"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, DoublesReadBackTheSame) {
  const double values[] = {0.1,  1.0 / 3,       2.0 / 3 * 1e-6, 123456789.125, 9007199254740993.0,
                           1e22, 6.02214076e23, -1e-320,        0.3e-5};
  for (double d : values) {
    auto back = parse(double_text(d));
    ASSERT_TRUE(back.has_value()) << double_text(d);
    EXPECT_EQ(back->as_double(), d) << double_text(d);
  }
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  append_quoted(out, "q\" b\\ \b\f\n\r\t \x01\x1f\x7f \xc3\xa9 /");
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xc3\xa9 /\"");
  std::string nul;
  append_quoted(nul, std::string(1, '\0'));
  EXPECT_EQ(nul, "\"\\u0000\"");
}

TEST(JsonWriter, CompactValues) {
  Object o;
  o.insert_or_assign("s", Value("x"));
  o.insert_or_assign("n", Value(nullptr));
  o.insert_or_assign("a", Value(Array{Value(1), Value(true), Value(false), Value(2.5),
                                      Value(std::uint64_t(18446744073709551615ULL)),
                                      Value(std::int64_t(-9223372036854775807LL - 1))}));
  o.insert_or_assign("o", Value(Object()));
  o.insert_or_assign("e", Value(Array()));
  o.insert_or_assign("s", Value("y"));  // keeps its first place
  EXPECT_EQ(to_string(Value(std::move(o))),
            R"({"s":"y","n":null,"a":[1,true,false,2.5,18446744073709551615,)"
            R"(-9223372036854775808],"o":{},"e":[]})");
}

TEST(JsonWriter, DeepValuesWriteAndDropWithoutRecursion) {
  // Far deeper than the reader allows: built by hand to prove no path recurses.
  Value v = Value(Array());
  for (int i = 0; i < 200000; ++i) {
    Object o;
    o.push_back_unchecked("k", std::move(v));
    Array a;
    a.push_back(Value(std::move(o)));
    v = Value(std::move(a));
  }
  std::string text = to_string(v);
  Value copy = v;
  EXPECT_TRUE(copy == v);
  EXPECT_EQ(text.size(), 200000u * 8 + 2);
  EXPECT_EQ(text.substr(0, 9), "[{\"k\":[{\"");
}

TEST(JsonWriter, RoundTrip) {
  const char* texts[] = {
      R"({"time":"2024-05-01T12:00:00Z","level":"info","msg":"hi \"there\"\n","n":-12,)"
      R"("f":0.25,"big":18446744073709551615,"tags":["a",{"b":[]}],"nil":null})",
      R"([1e100,1.5e-7,100.0,-0.0,"\u0001\u00e9"])",
  };
  for (const char* t : texts) {
    Value v = *parse(t);
    std::string once = to_string(v);
    EXPECT_EQ(*parse(once), v);
    EXPECT_EQ(to_string(*parse(once)), once);
  }
  EXPECT_EQ(to_string(*parse(texts[1])), "[1e100,1.5e-7,100.0,-0.0,\"\\u0001\xc3\xa9\"]");
}

}  // namespace
}  // namespace kesa::json
