// Compact output: number forms, string escapes, deep values.
#include "core/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_reader.hpp"

namespace kesa::json {
namespace {

// Wraps append_double so each case compares exactly the text one call appends, starting from an
// empty string.
std::string double_text(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

// The cases set the writer's number forms: integral doubles keep ".0", fractions are written
// plainly down to 1e-5 but 1e-6 takes the exponent form, 1e16 is still written in full while 1e17
// is not, and infinity and NaN become null.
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
  // The expected text doubles as the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, DoublesReadBackTheSame) {
  const double values[] = {0.1,  1.0 / 3,       2.0 / 3 * 1e-6, 123456789.125, 9007199254740993.0,
                           1e22, 6.02214076e23, -1e-320,        0.3e-5};
  for (double d : values) {
    auto back = parse(double_text(d));
    ASSERT_TRUE(back.has_value()) << double_text(d);
    // Exact equality: the written text must parse back to the very same double, not a neighbour.
    EXPECT_EQ(back->as_double(), d) << double_text(d);
  }
}

// The form of a literal found from its digits against the form of the double the reader makes
// of it; empty when the digits alone do not give it.
std::string literal_form(std::string_view literal) {
  // The "head:" prefix proves append_double_literal appends rather than overwrites, and that a
  // refusal leaves the string as it was; substr(5) drops those five characters again.
  std::string out = "head:";
  if (!append_double_literal(out, literal)) {
    EXPECT_EQ(out, "head:") << "appended to a literal it refused";
    return {};
  }
  return out.substr(5);
}

std::string reader_form(std::string_view literal) {
  // read_double takes the sign as a separate flag, found here from the literal's leading '-'.
  const auto d = detail::read_double(literal, literal.starts_with('-'));
  // A refusal shows as "(refused)", which no written double can equal, so a literal the writer
  // takes but the reader refuses fails the comparison.
  if (!d) return "(refused)";
  return double_text(*d);
}

TEST(JsonWriter, DoubleLiteralsAsTheirDoublesAreWritten) {
  // Taken from the digits: the record's own form, forms rewritten, zeros, and the exponent form's
  // bounds on either side.
  const std::vector<std::string> taken = {
      "-1.25e-3",
      "-0.00125",
      "1.5",
      "100.0",
      "1e2",
      "1E+2",
      "1.0e0",
      "-0.0",
      "0.0",
      "0e0",
      "-0e-5",
      "0.000",
      "0e9999",
      "1e-5",
      "1e-6",
      "0.00001",
      "0.000001",
      "1.5e-7",
      "1e16",
      "1e17",
      "9.99999999999999e16",
      "10000000000000000.0",
      "100000000000000000.0",
      "123456789012345e2",
      "12345678901234.5",
      "0.000000000000000000001234",
      "1e300",
      "-1e-300",
      "9.99999999999999e299",
      "1.00000000000000000000",
      "7.0e-0005",
      "1000000000000000000000.0",
      "0.1",
      "0.30000000000000000",
  };
  for (const std::string& literal : taken) {
    SCOPED_TRACE(literal);
    // A taken literal must give the same text as writing the double the reader makes of it.
    EXPECT_EQ(literal_form(literal), reader_form(literal));
    EXPECT_NE(literal_form(literal), "");
  }
  // Left to the double: more digits, exponents past +-300 (subnormals, the largest doubles,
  // underflow), integers (exact where they fit).
  const std::vector<std::string> left = {
      "1.2345678901234567",
      "0.30000000000000004",
      "1234567890123456.0",
      "5e-324",
      "2.2250738585072014e-308",
      "1.7976931348623157e308",
      "1e301",
      "1e-301",
      "1e-400",
      "1e00001",
      "100",
      "-0",
      "1000000000000000000",
      "123456789012345678901234567890",
  };
  for (const std::string& literal : left) {
    SCOPED_TRACE(literal);
    // Each of these must be refused, leaving the form empty.
    EXPECT_EQ(literal_form(literal), "");
  }
}

// Random literals of every shape the grammar allows: 1 to 18 significant digits with zeros
// around them, a point anywhere, exponents from -330 to 330 in every spelling.
TEST(JsonWriter, RandomDoubleLiteralsAsTheirDoublesAreWritten) {
  // A fixed seed keeps all rounds repeatable.
  std::mt19937_64 random(51);
  const auto below = [&](std::uint64_t n) { return static_cast<std::size_t>(random() % n); };
  std::size_t taken = 0;
  for (int round = 0; round < 200000; ++round) {
    // Digits are up to two leading zeros, one to eighteen random digits (which may themselves be
    // zeros), then up to three trailing zeros.
    std::string digits(below(3), '0');
    const std::size_t significant = 1 + below(18);
    for (std::size_t k = 0; k < significant; ++k)
      digits.push_back(static_cast<char>('0' + below(10)));
    digits.append(below(4), '0');
    std::string literal = below(2) == 0 ? "-" : "";
    // The point may fall before the first digit or after the last. Example: digits "00120" with
    // point 3 give whole part "001", stripped to "1", and literal "1.20".
    const std::size_t point = below(digits.size() + 1);
    std::string whole = digits.substr(0, point);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    // Leading zeros are stripped and an empty whole part becomes "0", keeping the literal in the
    // grammar.
    literal += whole.empty() ? "0" : whole;
    const bool fraction = point < digits.size();
    if (fraction) literal += "." + digits.substr(point);
    // A literal with no fraction always gets an exponent; one with a fraction gets one in two
    // rounds of three.
    if (!fraction || below(3) != 0) {
      literal += below(2) == 0 ? "e" : "E";
      // below(661) yields 0 to 660, so exponents run from -330 to 330.
      const int exponent = static_cast<int>(below(661)) - 330;
      if (exponent >= 0 && below(2) == 0) literal += "+";
      if (exponent < 0) literal += "-";
      // Up to one zero pads the magnitude, e.g. exponent -7 can be spelled "e-07".
      literal += std::string(below(2), '0') + std::to_string(std::abs(exponent));
    }
    SCOPED_TRACE(literal);
    const std::string form = literal_form(literal);
    // Refused literals are skipped; only taken ones are compared.
    if (form.empty()) continue;
    ++taken;
    ASSERT_EQ(form, reader_form(literal));
  }
  // Requires that a good share of rounds is taken, so the comparison above does not pass by
  // skipping nearly everything.
  EXPECT_GT(taken, 50000u);
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  append_quoted(out, "q\" b\\ \b\f\n\r\t \x01\x1f\x7f \xc3\xa9 /");
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xc3\xa9 /\"");
  std::string nul;
  // Built with std::string(1, '\0') because a C string literal would end at the NUL.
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
  // Assigning an existing key replaces its value but keeps its first position, as the expected
  // output shows.
  o.insert_or_assign("s", Value("y"));  // keeps its first place
  EXPECT_EQ(to_string(Value(std::move(o))),
            R"({"s":"y","n":null,"a":[1,true,false,2.5,18446744073709551615,)"
            R"(-9223372036854775808],"o":{},"e":[]})");
}

TEST(JsonWriter, DeepValuesWriteAndDropWithoutRecursion) {
  // Far deeper than the reader allows: built by hand to prove no path recurses.
  Value v = Value(Array());
  // Each round wraps the value in an array holding an object, adding the 8 bytes of `[{"k":` and
  // `}]`; the innermost empty array adds 2, hence 200000 * 8 + 2.
  for (int i = 0; i < 200000; ++i) {
    Object o;
    o.push_back_unchecked("k", std::move(v));
    Array a;
    a.push_back(Value(std::move(o)));
    v = Value(std::move(a));
  }
  std::string text = to_string(v);
  // Copying and comparing the deep value are exercised as well.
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
    // Writing a parsed value again gives the same text: after one pass the output no longer
    // changes.
    EXPECT_EQ(to_string(*parse(once)), once);
  }
  EXPECT_EQ(to_string(*parse(texts[1])), "[1e100,1.5e-7,100.0,-0.0,\"\\u0001\xc3\xa9\"]");
}

}  // namespace
}  // namespace kesa::json
