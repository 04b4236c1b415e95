/*
 * Tests the query text layer: parse_field_path turns dotted text with backslash escapes into
 * segments and fmt writes them back, split_unescaped_colon and unescape_query handle the escapes,
 * and parse_search and parse_field_filter build a search or a field filter from user text. The
 * last two return either an error or an optional that is empty when the text asks for nothing.
 * Each table also checks that fmt or escape_query_text gives text that parses back to the same
 * value.
 */
#include "core/view/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesa {
namespace {

using Segs = std::vector<std::string>;

// Builds the FieldPath straight from segments, so expected values do not depend on
// parse_field_path.
FieldPath P(Segs segs) { return FieldPath(std::move(segs)); }

// Expected searches are all case-insensitive; Raw searches the whole raw line, Fld one field path.
SearchSpec Raw(std::string needle) { return SearchSpec{SearchScope::full_raw(), needle, false}; }
SearchSpec Fld(Segs path, std::string needle) {
  return SearchSpec{SearchScope::field(P(std::move(path))), needle, false};
}

// Joins n copies of k with dots, so n = 3 gives k.k.k; 16 segments sit at the depth limit and 17
// go past it.
std::string deep_path(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ".k" : "k");
  return s;
}

TEST(FieldPathTest, ParsesEscapesAndRefusesBadPaths) {
  struct Case {
    std::string text;
    std::optional<Segs> segs;  // nullopt: error
    std::string error;
  };
  // Only a backslash before a dot, colon or backslash is an escape; any other backslash, including
  // a trailing one, stays as written, and an empty path or empty segment is an error.
  const std::vector<Case> cases = {
      {"service", Segs{"service"}, ""},
      {"request.id", Segs{"request", "id"}, ""},
      {"request\\.id", Segs{"request.id"}, ""},
      {"a\\:b", Segs{"a:b"}, ""},
      {"a\\\\.b", Segs{"a\\", "b"}, ""},  // escaped backslash, then an unescaped dot
      {"a\\xb", Segs{"a\\xb"}, ""},       // not an escape: both characters stay
      {"end\\", Segs{"end\\"}, ""},       // trailing backslash stays
      {"é.ü", Segs{"é", "ü"}, ""},
      {"", std::nullopt, "invalid field path ''"},
      {".a", std::nullopt, "invalid field path '.a'"},
      {"a.", std::nullopt, "invalid field path 'a.'"},
      {"a..b", std::nullopt, "invalid field path 'a..b'"},
      {deep_path(16), Segs(16, "k"), ""},
      {deep_path(17), std::nullopt, "field path '" + deep_path(17) + "' is nested too deeply"},
      // The empty-segment test comes before the depth test.
      {deep_path(17) + ".", std::nullopt, "invalid field path '" + deep_path(17) + ".'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_field_path(c.text);
    if (c.segs) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->segments, *c.segs);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// fmt backslash-escapes dots, colons and backslashes inside a segment and joins segments with
// plain dots, so {a.b, c} becomes a\.b.c; the loop checks that parsing undoes it.
TEST(FieldPathTest, FmtRoundTrips) {
  EXPECT_EQ(P({"a.b", "c"}).fmt(), "a\\.b.c");
  EXPECT_EQ(fmt::format("{}", P({"a:b", "x\\y"})), "a\\:b.x\\\\y");
  const std::vector<Segs> paths = {{"a"},     {"a.b", "c"},  {"\\", ":", "."}, {"x\\.", "\\\\"},
                                   {"end\\"}, Segs(16, "z"), {"ünï", "c\\ode"}};
  for (const auto& segs : paths) {
    auto back = parse_field_path(P(segs).fmt());
    ASSERT_TRUE(back.has_value()) << P(segs).fmt();
    EXPECT_EQ(back->segments, segs);
  }
}

TEST(FieldPathTest, DebugTexts) {
  // debug_fmt quotes strings and escapes quotes and backslashes in them; the third SearchSpec
  // field is the case_sensitive flag.
  EXPECT_EQ(P({"a", "b\"c"}).debug_fmt(), "FieldPath([\"a\", \"b\\\"c\"])");
  EXPECT_EQ(Raw("x").debug_fmt(),
            "SearchSpec { scope: FullRaw, needle: \"x\", case_sensitive: false }");
  EXPECT_EQ(Fld({"a"}, "n\\").debug_fmt(),
            "SearchSpec { scope: Field(FieldPath([\"a\"])), needle: \"n\\\\\", "
            "case_sensitive: false }");
}

TEST(QueryTextTest, SplitUnescapedColon) {
  EXPECT_FALSE(split_unescaped_colon("abc").has_value());
  EXPECT_FALSE(split_unescaped_colon("a\\:b").has_value());
  auto s = split_unescaped_colon("a\\\\:b:c");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->first, "a\\\\");
  EXPECT_EQ(s->second, "b:c");
  // A colon at the very start still splits, leaving an empty first half.
  s = split_unescaped_colon(":x");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->first, "");
  EXPECT_EQ(s->second, "x");
}

TEST(QueryTextTest, Unescape) {
  // Only the three escapes are removed, so \n and a trailing backslash stay, and an escaped
  // backslash before a dot leaves a plain dot.
  EXPECT_EQ(unescape_query("a\\.b\\:c\\\\d"), "a.b:c\\d");
  EXPECT_EQ(unescape_query("\\n\\"), "\\n\\");
  EXPECT_EQ(unescape_query("\\\\."), "\\.");
}

TEST(QueryTextTest, ParseSearchTable) {
  struct Case {
    std::string text;
    std::optional<SearchSpec> spec;  // nullopt with empty error: no search
    std::string error;
  };
  // Exactly MAX_QUERY_BYTES long and accepted; one byte more fails, so the limit is inclusive.
  const std::string max(MAX_QUERY_BYTES, 'x');
  // Text becomes a field search only when the part before the first unescaped colon is a non-empty
  // path with no white space, ASCII or otherwise; anything else is a full-line search with the
  // three escapes removed, and a needle after the colon keeps its leading spaces.
  const std::vector<Case> cases = {
      {"", std::nullopt, ""},
      {"timeout", Raw("timeout"), ""},
      {"   ", Raw("   "), ""},
      {"service:payments", Fld({"service"}, "payments"), ""},
      {"request.id:abc", Fld({"request", "id"}, "abc"), ""},
      {"request\\.id:abc", Fld({"request.id"}, "abc"), ""},
      {"http\\:500", Raw("http:500"), ""},
      {"a b:c", Raw("a b:c"), ""},
      {" a:c", Raw(" a:c"), ""},
      {":abc", Raw(":abc"), ""},
      {"a\u3000b:c", Raw("a\u3000b:c"), ""},
      {"a:b:c", Fld({"a"}, "b:c"), ""},
      {"a\\\\:b", Fld({"a\\"}, "b"), ""},
      {"end\\", Raw("end\\"), ""},
      {"\\q", Raw("\\q"), ""},
      {"msg: x", Fld({"msg"}, " x"), ""},
      {"service:", std::nullopt,
       "empty pattern after 'service:' (use service\\: to search the text literally)"},
      {"a\\:b.c:", std::nullopt,
       "empty pattern after 'a\\:b.c:' (use a\\:b.c\\: to search the text literally)"},
      {"a..b:x", std::nullopt, "invalid field path 'a..b'"},
      {deep_path(17) + ":x", std::nullopt,
       "field path '" + deep_path(17) + "' is nested too deeply"},
      {deep_path(16) + ":x", Fld(Segs(16, "k"), "x"), ""},
      {max, Raw(max), ""},
      {max + "x", std::nullopt, "query is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto got = parse_search(c.text);
    // A non-empty error marks a failing case; an empty error with no spec expects success with
    // nothing to search.
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The outer expected holds success; the inner optional says whether there is a search at all.
    ASSERT_EQ(got->has_value(), c.spec.has_value());
    if (c.spec) {
      EXPECT_EQ(**got, *c.spec) << (*got)->debug_fmt();
      // The shown query text parses back to the same search.
      auto back = parse_search(escape_query_text(**got));
      ASSERT_TRUE(back.has_value() && back->has_value()) << escape_query_text(**got);
      EXPECT_EQ(**back, *c.spec);
    }
  }
}

TEST(QueryTextTest, EscapeQueryTextOfFieldSearch) {
  const SearchSpec s = Fld({"a.b"}, "x:y\\z");
  // Dots in the path and the colon and backslash in the needle are escaped, while the separating
  // colon stays plain.
  EXPECT_EQ(escape_query_text(s), "a\\.b:x\\:y\\\\z");
  auto back = parse_search(escape_query_text(s));
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, s);
  // Needles that look like paths or hold backslashes come back as full-line searches.
  for (std::string needle : {"service:api", "a\\", ":x", "\\.\\:", "x:"}) {
    // Without escaping its colons and backslashes, service:api would parse back as a field search
    // and x: as an error.
    auto again = parse_search(escape_query_text(Raw(needle)));
    ASSERT_TRUE(again.has_value() && again->has_value()) << needle;
    EXPECT_EQ(**again, Raw(needle));
  }
}

TEST(QueryTextTest, ParseFieldFilterTable) {
  struct Case {
    std::string text;
    std::optional<FieldContains> filter;
    std::string error;
  };
  const std::string expected = "expected field:text, for example service:api";
  // Unlike parse_search there is no full-line fallback: anything not shaped path:text, including a
  // leading space, an empty path or a space in the path, gets the expected message, while blank
  // text, even a no-break space, means no filter.
  const std::vector<Case> cases = {
      {"", std::nullopt, ""},
      {" \t\u00a0", std::nullopt, ""},
      {"service:api", FieldContains{P({"service"}), "api"}, ""},
      {"service: api", FieldContains{P({"service"}), " api"}, ""},
      {"a\\.b.c:x:y", FieldContains{P({"a.b", "c"}), "x:y"}, ""},
      {"service", std::nullopt, expected},
      {" service:api", std::nullopt, expected},
      {":api", std::nullopt, expected},
      {"se rvice:api", std::nullopt, expected},
      {"service:", std::nullopt, "empty text after 'service:'"},
      {"a..b:x", std::nullopt, "invalid field path 'a..b'"},
      {"s:" + std::string(MAX_QUERY_BYTES - 2, 'x'),
       FieldContains{P({"s"}), std::string(MAX_QUERY_BYTES - 2, 'x')}, ""},
      {"s:" + std::string(MAX_QUERY_BYTES - 1, 'x'), std::nullopt,
       "query is longer than 4096 bytes"},
  };
  // The length limit covers the whole text: s: plus 4094 bytes is exactly 4096 and passes, and one
  // byte more fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto got = parse_field_filter(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->has_value(), c.filter.has_value());
    if (c.filter) {
      EXPECT_EQ(**got, *c.filter);
    }
  }
}

}  // namespace
}  // namespace kesa
