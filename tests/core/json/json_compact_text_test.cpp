// Arrays already in the compact writer's form: each form passes or is refused wherever it
// stands, in the first bytes or across the 64-byte blocks, and whatever passes is exactly what
// the writer writes.
#include "core/json/json_compact_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"

namespace kesa::json::text {
namespace {

struct Form {
  const char* item;  // one item of an array, or several
  bool passes;
};

const Form kForms[] = {
    {"0", true},
    {"-1", true},
    {"10,-10,100", true},
    {"123456789012345678", true},  // kVerbatimDigits digits
    {"123456789012345678,123456789012345678", true},
    {"true,false,null", true},
    {R"("a b")", true},
    {R"("é ü")", true},
    {R"("{.}+E:e1 1e2 -0 [")", true},
    {R"("\n\"\\\b\f\r\t")", true},
    {R"("\\u0041\\/")", true},  // an escaped backslash before the letters
    {R"("\" ] [")", true},
    {"[],[[1],[2,[3,[]]]]", true},
    {R"(["]",["[["]])", true},
    {"1.5", false},
    {"1.0", false},
    {"1e2", false},
    {"1E2", false},
    {"2e-3", false},
    {"5e+1", false},
    {"-0", false},
    {"1,-0,1", false},
    {"1234567890123456789", false},  // one digit more
    {"-1234567890123456789", false},
    {R"("\u0041")", false},
    {R"("\/")", false},
    {R"("\\\u0041")", false},
    {R"("\\\/")", false},
    {"{}", false},
    {R"({"a":1})", false},
    {R"([{"a":1,"a":2}])", false},
    {" 1", false},
    {"1 ", false},
    {"\t1", false},
    {"\n1", false},
    {"\r1", false},
    {"[ ]", false},
    {"[1 ,2]", false},
};

// Each form after `pad` items of padding in the writer's form, so that it stands in the first
// bytes and at every place across a block's end, and before blocks of integers alone.
TEST(JsonCompactText, EachFormPassesOrIsRefusedWhereverItStands) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.item);
    for (int pad = 0; pad < 70; ++pad) {
      for (const char* filler : {"7,", "\"x\","}) {
        std::string text = "[";
        for (int i = 0; i < pad; ++i) text += filler;
        text += form.item;
        for (int i = 0; i < 40; ++i) text += ",8";  // blocks of integers alone after it
        text += "]";
        const std::string doc = "{\"a\":" + text + ",\"b\":-0.0}";
        SCOPED_TRACE(text);
        auto value = parse(doc);
        ASSERT_TRUE(value.has_value());
        const CompactSpan span = compact_array(doc, 5, doc.size());
        if (form.passes) {
          ASSERT_EQ(span.end, 5 + text.size());
          ASSERT_EQ(to_string(*parse(text)), text);
        } else {
          ASSERT_EQ(span.end, CompactSpan::kNot);
        }
      }
    }
  }
}

// Blocks that begin inside a string, of any length and run of backslashes, or that a string
// fills with brackets, before a last item.
TEST(JsonCompactText, StringsAcrossBlocks) {
  const std::string inners[] = {"",
                                "x",
                                std::string(62, 'y'),
                                std::string(63, ' '),
                                std::string(64, '\\'),
                                std::string(140, ']'),
                                std::string(140, '['),
                                std::string(60, '\\') + "\\\"-0"};
  const Form lasts[] = {{"1", true},   {R"("\\")", true}, {"1.5", false}, {R"("\u0041")", false},
                        {"{}", false}, {" 1", false},     {"[-0]", false}};
  for (const std::string& inner : inners) {
    for (const Form& last : lasts) {
      const std::string text = "[\"" + inner + "\",\"" + inner + "\"," + last.item + "]";
      SCOPED_TRACE(text);
      ASSERT_TRUE(parse(text).has_value());
      const std::size_t end = compact_array(text, 0, text.size()).end;
      EXPECT_EQ(end, last.passes ? text.size() : CompactSpan::kNot);
      if (last.passes) {
        EXPECT_EQ(to_string(*parse(text)), text);
      }
    }
  }
}

// An array that does not close within `most` bytes is not looked at to its end.
TEST(JsonCompactText, ReadsAboutMostBytes) {
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) text += "1,";
  text += "2]";
  EXPECT_EQ(compact_array(text, 0, text.size()).end, text.size());
  const CompactSpan cut = compact_array(text, 0, 100);
  EXPECT_EQ(cut.end, CompactSpan::kNot);
  EXPECT_LT(cut.read, 200u);
}

}  // namespace
}  // namespace kesa::json::text
