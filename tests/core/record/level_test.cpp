/*
 * Tests how a level is found: level names and their short and alternate spellings, trimmed of
 * Unicode white space with only ASCII letters folded; numeric levels from 10 to 60 in steps of
 * ten; and JSON values by their kind. It also covers how levels and filters are written, how a
 * LevelFilter passes levels in its at-least and exactly modes, and how filter text with an
 * optional '=' prefix is parsed. Unicode white-space trimming is tested on its own at the end.
 */
#include "core/record/level.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/text/trim.hpp"

namespace kesa {
namespace {

using L = Level;

// Digits are not a spelling: "30" as text gives nothing, and numbers reach a level only through
// level_of_integer. A word with letters added, cut short or with a space inside never matches.
TEST(ParseLevelName, RecognisesEverySpelling) {
  struct Case {
    std::string text;
    std::optional<Level> want;
  };
  const Case cases[] = {
      {"trace", L::kTrace},
      {"TRC", L::kTrace},
      {"Debug", L::kDebug},
      {"dbg", L::kDebug},
      {"info", L::kInfo},
      {"INF", L::kInfo},
      {"msg", L::kInfo},
      {"warn", L::kWarn},
      {"WARNING", L::kWarn},
      {" Warning ", L::kWarn},
      {"wrn", L::kWarn},
      {"error", L::kError},
      {"Err", L::kError},
      {"fatal", L::kFatal},
      {"ftl", L::kFatal},
      {"critical", L::kFatal},
      {"Crit", L::kFatal},
      {"panic", L::kPanic},
      {"pnc", L::kPanic},
      {"\t\n error \r", L::kError},
      // U+00A0, U+2003 and U+3000 are Unicode white space too.
      {"\xC2\xA0warn\xE2\x80\x83", L::kWarn},
      {"\xE3\x80\x80info", L::kInfo},
      {"warnings", std::nullopt},
      {"information", std::nullopt},
      {"w", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"30", std::nullopt},
      {"w arn", std::nullopt},
      {"=warn", std::nullopt},
      // Only ASCII letters fold: a dotless capital I or a fullwidth letter never matches.
      {"\xC4\xB0nfo", std::nullopt},
      {"\xEF\xBD\x97\x61rn", std::nullopt},
      // Invalid UTF-8 is not white space and not a level.
      {"\xFFwarn", std::nullopt},
      {"warn\xC2", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_level_name(c.text), c.want) << "'" << c.text << "'";
  }
}

// The limit counts trimmed bytes. Twenty spaces on each side of "warn" leave 4 bytes and match.
// Sixteen x's are looked up and miss, while "warn" plus thirteen x's is 17 bytes and is refused
// before any lookup.
TEST(ParseLevelName, LengthLimitIsSixteenBytesAfterTrimming) {
  // 16 bytes is looked at (and is no spelling), 17 bytes is refused before any lookup;
  // padding around a short word never counts.
  EXPECT_EQ(parse_level_name(std::string(20, ' ') + "warn" + std::string(20, ' ')), L::kWarn);
  EXPECT_EQ(parse_level_name(std::string(16, 'x')), std::nullopt);
  EXPECT_EQ(parse_level_name("warn" + std::string(13, 'x')), std::nullopt);
}

// Each case differs from a spelling only by length or padding. "info\0" is 5 bytes and must not
// match the 4-byte "info". "errorerr" has the 8-byte length of "critical". "in" is a prefix of
// "info". "criticaL " trims to 8 bytes and folds to "critical".
TEST(ParseLevelName, WordsAreComparedWholeWithTheirLength) {
  // Words compared as packed bytes: a zero byte, a longer word that starts with a spelling and
  // the longest spellings must still be told apart.
  struct Case {
    std::string text;
    std::optional<Level> want;
  };
  const Case cases[] = {
      {std::string("info\0", 5), std::nullopt},
      {std::string("\0info", 5), std::nullopt},
      {std::string("err\0\0\0\0\0", 8), std::nullopt},
      {std::string("\0", 1), std::nullopt},
      {"CRITICAL", L::kFatal},
      {"criticaL ", L::kFatal},
      {"criticals", std::nullopt},
      {"warning1", std::nullopt},
      {"Warning", L::kWarn},
      {"errorerr", std::nullopt},
      {"in", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_level_name(c.text), c.want) << "'" << c.text << "' (" << c.text.size() << ")";
  }
}

// Only 10, 20, 30, 40, 50 and 60 map to a level, with 60 as fatal; panic has no number. Values
// between the steps, outside the range or at the uint64 maximum give nothing.
TEST(LevelOfInteger, NumericLevels) {
  EXPECT_EQ(level_of_integer(10), L::kTrace);
  EXPECT_EQ(level_of_integer(20), L::kDebug);
  EXPECT_EQ(level_of_integer(30), L::kInfo);
  EXPECT_EQ(level_of_integer(40), L::kWarn);
  EXPECT_EQ(level_of_integer(50), L::kError);
  EXPECT_EQ(level_of_integer(60), L::kFatal);
  for (std::uint64_t n : {0ull, 1ull, 35ull, 70ull, 100ull, 18446744073709551615ull}) {
    EXPECT_EQ(level_of_integer(n), std::nullopt) << n;
  }
}

// Each JSON text is checked both as a parsed value and through a FieldRef view of it, and the two
// must agree. Only plain non-negative integers count as numbers, so "30.0" and "3e1" give nothing
// although they equal 30. Strings are matched as names after their escapes are decoded. Null,
// booleans, arrays and objects give nothing.
TEST(LevelOfValue, ByKindOfJsonValue) {
  struct Case {
    const char* json;
    std::optional<Level> want;
  };
  const Case cases[] = {
      {"30", L::kInfo},
      {"60", L::kFatal},
      {"10", L::kTrace},
      {"70", std::nullopt},
      {"35", std::nullopt},
      {"30.0", std::nullopt},
      {"3e1", std::nullopt},
      {"-30", std::nullopt},
      {"0", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"\"30\"", std::nullopt},
      {"\" Warning \"", L::kWarn},
      {"\"Crit\"", L::kFatal},
      {"\"pnc\"", L::kPanic},
      {"\"w\\u0061rn\"", L::kWarn},  // the decoded text counts
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[\"warn\"]", std::nullopt},
      {"{\"level\":\"warn\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.has_value()) << c.json;
    EXPECT_EQ(level_of_value(*value), c.want) << c.json;
    EXPECT_EQ(level_of_value(json::FieldRef(*value)), c.want) << c.json;
  }
}

// Levels are written in upper case. A filter adds "+" after the level in at-least mode and "="
// before it in exactly mode.
TEST(LevelText, NamesAndFilterForms) {
  EXPECT_EQ(fmt::format("{}", L::kTrace), "TRACE");
  EXPECT_EQ(fmt::format("{}", L::kPanic), "PANIC");
  // The name is written as is: a requested width is not applied.
  EXPECT_EQ(fmt::format("{:>8}", L::kInfo), "INFO");
  EXPECT_EQ(fmt::format("{}", LevelFilter{L::kError, LevelMode::kAtLeast}), "ERROR+");
  EXPECT_EQ(fmt::format("{}", LevelFilter{L::kTrace, LevelMode::kExactly}), "=TRACE");
}

// kWarn sits at index 3 in enum order, so at-least passes indices 3 and above and exactly passes
// only 3. A record with no level passes neither mode, even at-least trace, the lowest level.
TEST(LevelFilter, PassesBySeverityOrExactLevel) {
  LevelFilter at_least{L::kWarn, LevelMode::kAtLeast};
  LevelFilter exactly{L::kWarn, LevelMode::kExactly};
  for (int i = 0; i < kLevelCount; ++i) {
    auto level = static_cast<Level>(i);
    EXPECT_EQ(at_least.passes(level), i >= 3) << i;
    EXPECT_EQ(exactly.passes(level), i == 3) << i;
  }
  EXPECT_FALSE(at_least.passes(std::nullopt));
  EXPECT_FALSE(exactly.passes(std::nullopt));
  EXPECT_FALSE((LevelFilter{L::kTrace, LevelMode::kAtLeast}).passes(std::nullopt));
}

// A leading '=' selects exactly mode. White space is trimmed around the whole text and again after
// the '=', so "= warn" and an em space before "=pnc" are both accepted.
TEST(ParseLevelFilter, AcceptedValues) {
  struct Case {
    std::string text;
    LevelFilter want;
  };
  const Case cases[] = {
      {"warn", {L::kWarn, LevelMode::kAtLeast}},
      {"=error", {L::kError, LevelMode::kExactly}},
      {"  WARN  ", {L::kWarn, LevelMode::kAtLeast}},
      {"warning", {L::kWarn, LevelMode::kAtLeast}},
      {"= warn", {L::kWarn, LevelMode::kExactly}},
      {" =Crit\t", {L::kFatal, LevelMode::kExactly}},
      {"\xE2\x80\x83=pnc", {L::kPanic, LevelMode::kExactly}},
  };
  for (const auto& c : cases) {
    auto got = parse_level_filter(c.text);
    ASSERT_TRUE(got.has_value()) << "'" << c.text << "'";
    EXPECT_EQ(*got, c.want) << "'" << c.text << "'";
  }
}

// `rest` is the text handed to the name lookup: outer white space trimmed and one '=' removed, but
// spaces after the '=' kept ("=  bogus" leaves "  bogus"). A second '=' stays in, so "==warn"
// fails on "=warn".
TEST(ParseLevelFilter, RefusedValuesNameTheLookedUpText) {
  struct Case {
    std::string text;
    std::string rest;
  };
  const Case cases[] = {
      {"==warn", "=warn"},     {"=", ""},          {"", ""},     {" = ", ""},
      {"=  bogus", "  bogus"}, {" loud ", "loud"}, {"30", "30"}, {"warn+", "warn+"},
  };
  for (const auto& c : cases) {
    auto got = parse_level_filter(c.text);
    ASSERT_FALSE(got.has_value()) << "'" << c.text << "'";
    EXPECT_EQ(got.error().rest, c.rest);
  }
  EXPECT_EQ(parse_level_filter("==warn").error().message(),
            "unknown level '=warn' (expected trace, debug, info, warn, error, fatal or panic, "
            "optionally prefixed by '=')");
}

// Trimming decodes UTF-8 from each end and removes only White_Space code points. It stops at the
// first byte that is not one: a lone continuation byte, an overlong encoding, DEL, a control
// outside White_Space or a zero width space. That byte and everything inside it are kept.
TEST(TrimUnicodeSpace, BothEndsAndStopsAtUndecodableBytes) {
  EXPECT_EQ(trim_unicode_space(" \t a b \n"), "a b");
  EXPECT_EQ(trim_unicode_space("\xC2\x85x\xE2\x80\xA8"), "x");      // NEL and LINE SEPARATOR
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero width space is not
  EXPECT_EQ(trim_unicode_space(" \x80 "), "\x80");
  EXPECT_EQ(trim_unicode_space("\xC0\xA0x"), "\xC0\xA0x");  // overlong space
  // Texts that start or end with a non-space ASCII byte, trimmed on the other side only.
  EXPECT_EQ(trim_unicode_space("a"), "a");
  EXPECT_EQ(trim_unicode_space("a "), "a");
  EXPECT_EQ(trim_unicode_space(" a"), "a");
  EXPECT_EQ(trim_unicode_space("a\xC2\xA0"), "a");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80"
                               "a"),
            "a");
  EXPECT_EQ(trim_unicode_space("\x7F \x7F"), "\x7F \x7F");
  EXPECT_EQ(trim_unicode_space("\x1F\x1F"), "\x1F\x1F");  // controls that are not White_Space
  EXPECT_EQ(trim_unicode_space("\xA0"), "\xA0");          // a lone continuation byte
  EXPECT_EQ(trim_unicode_space("   "), "");
}

}  // namespace
}  // namespace kesa
