/*
 * Tests how JSON values become text. value_text renders them: null as empty, strings unquoted and
 * unescaped, containers in compact form with their key order kept. cell_text caps a value at 4096
 * characters before it is sanitised.
 */
#include "core/table/value_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"

namespace kesa {
namespace {

TEST(ValueTextTest, Kinds) {
  EXPECT_EQ(value_text(json::Value()).view(), "");
  EXPECT_EQ(value_text(json::Value(true)).view(), "true");
  EXPECT_EQ(value_text(json::Value(1.5)).view(), "1.5");
  EXPECT_EQ(value_text(json::Value(std::int64_t{-42})).view(), "-42");
  EXPECT_EQ(value_text(json::Value("say \"hi\"\n")).view(), "say \"hi\"\n");
  // Containers lose their whitespace, and the key order "b" before "a" is kept.
  EXPECT_EQ(value_text(*json::parse(R"({"b": [1, {"c": null}], "a": "x"})")).view(),
            R"({"b":[1,{"c":null}],"a":"x"})");
}

TEST(CellTextTest, CapsBeforeSanitising) {
  EXPECT_EQ(cell_text(json::Value(std::string(5000, 'a'))), std::string(4096, 'a'));
  EXPECT_EQ(cell_text(json::Value(std::string(4096, 'b'))), std::string(4096, 'b'));
  std::string escapes(4100, '\x1b');
  std::string expected;
  for (int i = 0; i < 4096; ++i) expected += "\\e";
  // The 4100 ESC bytes are cut to 4096 first, and each then becomes the two-character "\e". The
  // result is 8192 bytes, not a second cut.
  EXPECT_EQ(cell_text(json::Value(escapes)), expected);
  // The cap counts characters, not bytes, and never splits one.
  std::string wide;
  for (int i = 0; i < 4097; ++i) wide += "漢";
  // 4097 three-byte characters are capped at 4096 characters, which is 12288 bytes.
  EXPECT_EQ(cell_text(json::Value(wide)).size(), 4096u * 3);
  EXPECT_EQ(cell_text(*json::parse(R"({"m":"a\u001bb"})")), R"({"m":"a\u001bb"})");
}

}  // namespace
}  // namespace kesa
