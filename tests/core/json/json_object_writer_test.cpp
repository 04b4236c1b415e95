// The object writer: separators at every nesting, each value type in its compact form, and
// output that our reader takes back.
#include "core/json/json_object_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace kesa::json {
namespace {

// finish runs after fill so that the outer closing brace comes last; with an empty fill the result
// is just "{}".
std::string written(const std::function<void(ObjectWriter&)>& fill) {
  std::string out;
  ObjectWriter w(out);
  fill(w);
  w.finish();
  return out;
}

TEST(ObjectWriter, SeparatorsAtEveryNesting) {
  struct Case {
    const char* name;
    std::function<void(ObjectWriter&)> fill;
    std::string text;
  };
  const Case cases[] = {
      {"empty", [](ObjectWriter&) {}, "{}"},
      {"one member", [](ObjectWriter& w) { w.field("a", 1); }, R"({"a":1})"},
      {"members", [](ObjectWriter& w) { w.field("a", 1).field("b", 2).field("c", 3); },
       R"({"a":1,"b":2,"c":3})"},
      {"empty containers",
       [](ObjectWriter& w) { w.begin_object("o").end_object().begin_array("a").end_array(); },
       R"({"o":{},"a":[]})"},
      {"array of scalars",
       [](ObjectWriter& w) { w.begin_array("a").value(1).value("x").null().end_array(); },
       R"({"a":[1,"x",null]})"},
      {"objects in an array between members",
       [](ObjectWriter& w) {
         // field and begin_* return the writer, so calls chain. Objects opened inside an array
         // take no name, and each end_* closes the innermost open container.
         w.field("first", true).begin_array("rows");
         for (int i = 0; i < 3; ++i) w.begin_object().field("i", i).end_object();
         w.end_array().field("last", false);
       },
       R"({"first":true,"rows":[{"i":0},{"i":1},{"i":2}],"last":false})"},
      {"nested objects and arrays",
       [](ObjectWriter& w) {
         // Unnamed begin_array and begin_object calls nest inside "c". The closing calls then
         // unwind to "a" before e is written at the top level.
         w.begin_object("a").begin_object("b").begin_array("c").begin_array().value(1).end_array();
         w.begin_object().end_object().end_array().field("d", 2).end_object().end_object();
         w.field("e", 3);
       },
       R"({"a":{"b":{"c":[[1],{}],"d":2}},"e":3})"},
      {"empty name", [](ObjectWriter& w) { w.field("", 1).begin_object("").end_object(); },
       R"({"":1,"":{}})"},
      {"key given quoted",
       [](ObjectWriter& w) { w.quoted_key(R"("k\u0001")").value(1).quoted_key(R"("")").null(); },
       R"({"k\u0001":1,"":null})"},
      {"value appended by the caller",
       [](ObjectWriter& w) {
         // value_slot hands the caller the output string after the key or separator is written.
         // The second slot in "b" therefore already has its comma, which gives {},2.
         w.key("a").value_slot() += "[true]";
         w.begin_array("b");
         w.value_slot() += "{}";
         w.value_slot() += "2";
         w.end_array();
       },
       R"({"a":[true],"b":[{},2]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = written(c.fill);
    EXPECT_EQ(text, c.text);
    // Every output must also be accepted by the reader.
    EXPECT_TRUE(parse(text).has_value()) << text;
  }
}

TEST(ObjectWriter, EachValueTypeInItsCompactForm) {
  Object object;
  object.insert_or_assign("k", Value(Array{Value(1), Value("x")}));
  const std::string text = written([&](ObjectWriter& w) {
    w.field("string", std::string("t\"ab\x01"))
        .field("view", std::string_view("v"))
        .field("literal", "l\xc3\xa9")
        .field("yes", true)
        .field("no", false)
        .field("u64", std::numeric_limits<std::uint64_t>::max())
        .field("i64", std::numeric_limits<std::int64_t>::min())
        .field("u8", std::uint8_t{255})
        .field("int", -5)
        .field("double", 100.0)
        .field("small", 1.5e-7)
        .field("null", nullptr)
        .field("some", std::optional<std::uint64_t>(7))
        .field("none", std::optional<std::uint64_t>())
        .field("some text", std::optional<std::string>("s"))
        .field("value", Value(std::move(object)));
  });
  EXPECT_EQ(text,
            "{\"string\":\"t\\\"ab\\u0001\",\"view\":\"v\",\"literal\":\"l\xc3\xa9\","
            "\"yes\":true,\"no\":false,\"u64\":18446744073709551615,"
            "\"i64\":-9223372036854775808,\"u8\":255,\"int\":-5,\"double\":100.0,"
            "\"small\":1.5e-7,\"null\":null,\"some\":7,\"none\":null,\"some text\":\"s\","
            "\"value\":{\"k\":[1,\"x\"]}}");
}

// Keys are written in place: the string grows under them many times from empty.
TEST(ObjectWriter, GrowsTheStringUnderManyMembers) {
  std::string out;
  std::string expected = "{";
  ObjectWriter w(out);
  for (int i = 0; i < 500; ++i) {
    w.field("member", i).begin_array("list").value(i).end_array();
    // Only members after the first are preceded by a comma, so expected mirrors the writer's
    // separator rule across all 500 members.
    expected += (i > 0 ? ",\"member\":" : "\"member\":") + std::to_string(i) + ",\"list\":[" +
                std::to_string(i) + "]";
  }
  w.finish();
  EXPECT_EQ(out, expected + "}");
}

// Written after what the string held, and within its reserved space.
TEST(ObjectWriter, AppendsToTheCallersStringWithoutAllocating) {
  std::string out = "prefix ";
  out.reserve(256);
  // The data pointer is saved before writing, so a reallocation can be detected afterwards.
  const char* const buffer = out.data();
  ObjectWriter w(out);
  w.field("id", "r:0000000000000000").field("line", std::optional<std::uint64_t>(12));
  w.begin_object("cells").field("message", std::string(40, 'm')).end_object();
  w.finish();
  EXPECT_EQ(out, "prefix {\"id\":\"r:0000000000000000\",\"line\":12,\"cells\":{\"message\":\"" +
                     std::string(40, 'm') + "\"}}");
  // An unchanged pointer shows the whole output fit within the 256 reserved bytes, with the writer
  // appending after "prefix ".
  EXPECT_EQ(out.data(), buffer);
}

}  // namespace
}  // namespace kesa::json
