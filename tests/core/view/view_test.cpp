/*
 * Checks which lines of one small mixed log a view compiled by compile_view_with shows or marks as
 * search hits, across level filters, field filters, searches and matches_only. It also checks the
 * filters built on a compiled view, how role words resolve to alias keys, how a flat "log.level"
 * key backs the nested level key, path lookup on parsed objects, and which compile error is
 * reported when both filter and search are too large. Each table row gives a spec and the set of
 * fixture indices it must select. rows_of runs matches or search_hits over every fixture line and
 * returns that set, so a mismatch names the exact lines. The fixture holds non-JSON, an array,
 * nulls, integers, a double, escapes, nested and dotted keys and invalid UTF-8, so each rule meets
 * its edge cases.
 */
#include "core/view/view.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kesa {
namespace {

// One small log; each row of the table below names the lines a view must show.
const std::vector<std::string> kFixture = {
    R"({"level":"Warning","msg":"disk almost full","service":"API-gateway"})",  // 0
    R"({"level":"info","message":"started","service":"api"})",                  // 1
    R"({"level":null,"severity":"ERROR","message":"boom"})",                    // 2
    R"({"level":50,"message":"numeric error"})",                                // 3
    R"({"level":35,"message":"odd number"})",                                   // 4
    R"({"level":30.0,"message":"double"})",                                     // 5
    R"({"message":null,"msg":"shadowed"})",                                     // 6
    R"({"MSG":"Upper alias hit","lvl":"debug"})",                               // 7
    R"({"request":{"id":"abc-123"},"request.id":"flat","level":"error"})",      // 8
    R"({"a.b":{"c:d":"escaped path"},"level":"trace"})",                        // 9
    R"(not json at all: timeout)",                                              // 10
    R"([1,2,3])",                                                               // 11
    R"({"text":"CAFÉ au lait","level":"fatal"})",                               // 12
    R"({"message":"escaped \"quote\" \u00e9"})",                                // 13
    R"({"service":null,"level":"panic"})",                                      // 14
    R"({"level":30,"msg":"numeric info"})",                                     // 15
    R"({"":"x marks","LEVEL":"Warn"})",                                         // 16
    "{\"message\":\"bad \xff byte\"}",                                          // 17
    R"({"\u004cEVEL":"error"})",  // 18: an escaped key, found under folding
};

const ViewRoleKeys kKeys = {
    {{"time"}, {"ts"}},
    {{"level"}, {"severity"}},
    {{"message"}, {"msg"}, {"text"}},
};

using Rows = std::set<int>;

// Expected rows of a view that hides nothing: every fixture index, 0 through 18.
Rows all_rows() {
  Rows r;
  for (int i = 0; i < static_cast<int>(kFixture.size()); ++i) r.insert(i);
  return r;
}

// Builders that keep table rows short; raw searches the whole raw line and folds case unless cs is
// set, while field searches one path and always folds.
std::optional<LevelFilter> at_least(Level l) { return LevelFilter{l, LevelMode::kAtLeast}; }
std::optional<LevelFilter> exactly(Level l) { return LevelFilter{l, LevelMode::kExactly}; }
std::optional<FieldContains> filter(std::vector<std::string> path, std::string needle) {
  return FieldContains{FieldPath(std::move(path)), std::move(needle)};
}
std::optional<SearchSpec> raw(std::string needle, bool cs = false) {
  return SearchSpec{SearchScope::full_raw(), std::move(needle), cs};
}
std::optional<SearchSpec> field(std::vector<std::string> path, std::string needle) {
  return SearchSpec{SearchScope::field(FieldPath(std::move(path))), std::move(needle), false};
}

// Each fixture line becomes a ScanLine at offset i * 1000; hits picks search_hits, the lines a
// search marks, instead of matches, the lines the view shows.
Rows rows_of(const CompiledView& view, bool hits) {
  Rows r;
  for (int i = 0; i < static_cast<int>(kFixture.size()); ++i) {
    const ScanLine line(kFixture[i], static_cast<std::uint64_t>(i) * 1000);
    if (hits ? view.search_hits(line) : view.matches(line)) r.insert(i);
  }
  return r;
}

TEST(CompiledViewTest, RowsOfEachView) {
  struct Case {
    const char* name;
    ViewSpec spec;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"empty", {}, all_rows()},
      // Levels: words in any case, numbers 10..60 only as integers, the first non-null key.
      {"WARN+", {at_least(Level::kWarn), {}, {}, false}, {0, 2, 3, 8, 12, 14, 16, 18}},
      {"=ERROR", {exactly(Level::kError), {}, {}, false}, {2, 3, 8, 18}},
      {"=INFO", {exactly(Level::kInfo), {}, {}, false}, {1, 15}},
      {"TRACE+", {at_least(Level::kTrace), {}, {}, false}, {0, 1, 2, 3, 8, 9, 12, 14, 15, 16, 18}},
      // Field filters: case-insensitive substring, nulls and malformed lines hidden.
      {"service:api", {{}, filter({"service"}, "api"), {}, false}, {0, 1}},
      {"message:boom", {{}, filter({"message"}, "BOOM"), {}, false}, {2}},
      {"message alias, folded key", {{}, filter({"Message"}, "alias hit"), {}, false}, {7}},
      {"exact null stops aliases", {{}, filter({"message"}, "shadowed"), {}, false}, {}},
      {"request.id", {{}, filter({"request", "id"}, "abc"), {}, false}, {8}},
      {"request\\.id", {{}, filter({"request.id"}, "flat"), {}, false}, {8}},
      {"a\\.b.c\\:d", {{}, filter({"a.b", "c:d"}, "escaped"), {}, false}, {9}},
      {"number as text", {{}, filter({"level"}, "35"), {}, false}, {4}},
      {"double as text", {{}, filter({"level"}, "30.0"), {}, false}, {5}},
      {"object as compact json", {{}, filter({"request"}, "{\"id\":\"abc"), {}, false}, {8}},
      {"level and field",
       {at_least(Level::kError), filter({"message"}, "numeric"), {}, false},
       {3}},
      // Paths received as JSON: the record itself, the key "", deeper than 16.
      {"empty path", {{}, filter({}, "\"id\":\"abc-123\""), {}, false}, {8}},
      {"empty segment", {{}, filter({""}, "marks"), {}, false}, {16}},
      {"deep path", {{}, filter(std::vector<std::string>(17, "a"), "x"), {}, false}, {}},
      // Searches hide nothing unless matches_only.
      {"search shows all", {{}, {}, raw("timeout"), false}, all_rows()},
      {"raw hits malformed", {{}, {}, raw("TIMEOUT"), true}, {10}},
      {"field never hits malformed", {{}, {}, field({"message"}, "timeout"), true}, {}},
      {"raw sees escapes", {{}, {}, raw("\"quote\""), true}, {}},
      {"field sees decoded text", {{}, {}, field({"message"}, "\"quote\""), true}, {13}},
      {"raw folds beyond ASCII", {{}, {}, raw("café"), true}, {12}},
      {"field folds via alias", {{}, {}, field({"message"}, "é"), true}, {12, 13}},
      {"raw case-sensitive", {{}, {}, raw("CAFÉ", true), true}, {12}},
      {"raw case-sensitive miss", {{}, {}, raw("café", true), true}, {}},
      {"raw in keys", {{}, {}, raw("severity"), true}, {2}},
      {"raw over invalid UTF-8", {{}, {}, raw("BAD"), true}, {17}},
      {"matches_only without search", {at_least(Level::kFatal), {}, {}, true}, {12, 14}},
      {"level, then search", {at_least(Level::kWarn), {}, raw("o"), true}, {0, 2, 3, 8, 18}},
  };
  // A failed compile prints its error message, so a case that stops compiling shows the reason and
  // not only an empty set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = compile_view_with(c.spec, kKeys);
    ASSERT_TRUE(view.has_value()) << view.error().message();
    EXPECT_EQ(rows_of(*view, false), c.rows);
    // The compiled view must return the spec it was built from, equal field for field.
    EXPECT_EQ(view->spec(), c.spec);
  }
}

TEST(CompiledViewTest, SearchHitsAndPredicates) {
  const ViewSpec spec{at_least(Level::kWarn), {}, raw("disk"), false};
  auto compiled = compile_view_with(spec, kKeys);
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(rows_of(*compiled, true), Rows({0}));

  auto shared = std::make_shared<const CompiledView>(*compiled);
  ViewFilter view_filter(shared);
  SearchHitFilter hit_filter(*shared);
  // page_row_filter must select exactly the rows ViewFilter selects for the same view.
  auto page = page_row_filter(*shared);
  Rows rows, hits, page_rows;
  for (int i = 0; i < static_cast<int>(kFixture.size()); ++i) {
    const ScanLine line(kFixture[i], i);
    if (view_filter.test(line)) rows.insert(i);
    if (hit_filter.test(line)) hits.insert(i);
    if (page.test(line)) page_rows.insert(i);
  }
  EXPECT_EQ(rows, Rows({0, 2, 3, 8, 12, 14, 16, 18}));
  EXPECT_EQ(page_rows, rows);
  EXPECT_EQ(hits, Rows({0}));
  EXPECT_TRUE(view_filter.call_once(ScanLine(kFixture[0], 0)));
  EXPECT_FALSE(view_filter.call(ScanLine(kFixture[0], 0)));  // released

  // A view with no search shows every line, yet its SearchHitFilter rejects every line.
  auto no_search = compile_view_with(ViewSpec{}, kKeys);
  SearchHitFilter none(*no_search);
  for (const auto& text : kFixture) EXPECT_FALSE(none.test(ScanLine(text, 0)));
}

// Role words match their role in any case and resolve to the role's whole alias list; an alias key
// itself ("msg") or a longer path that starts with a role word gets no aliases.
TEST(CompiledViewTest, RoleWordsResolveToAliases) {
  for (const char* word : {"time", "LEVEL", "Message"}) {
    EXPECT_TRUE(resolve_path(FieldPath{word}, kKeys).aliases.has_value()) << word;
  }
  EXPECT_EQ(resolve_path(FieldPath{"level"}, kKeys).aliases, kKeys.level);
  EXPECT_FALSE(resolve_path(FieldPath{"msg"}, kKeys).aliases.has_value());
  EXPECT_FALSE(resolve_path(FieldPath({"message", "x"}), kKeys).aliases.has_value());
}

TEST(CompiledViewTest, FlatLogLevelKeyBacksTheNestedLevelKey) {
  // The level role's only alias is the nested path log.level; time and message have none.
  const ViewRoleKeys keys = {{}, {FieldPath({"log", "level"})}, {}};
  struct Case {
    std::string line;
    std::optional<Level> level;
  };
  // Reading the cases: a nested value beats the flat "log.level" key, a nested null or a
  // non-object "log" falls back to the flat key, and keys that only contain the words give no
  // level.
  const Case cases[] = {
      {R"({"log.level":"error","msg":"x"})", Level::kError},
      {R"({"LOG.Level":"error"})", Level::kError},  // folded like any key
      {R"({"log":{"level":"warn"}})", Level::kWarn},
      {R"({"log.level":"error","log":{"level":"warn"}})", Level::kWarn},  // nested wins
      {R"({"log":{"level":null},"log.level":"error"})", Level::kError},
      {R"({"log":"text","log.level":"error"})", Level::kError},
      {R"({"logger":"a","level.log":"error"})", std::nullopt},
  };
  auto view = compile_view_with(ViewSpec{exactly(Level::kError), {}, {}, false}, keys);
  ASSERT_TRUE(view.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ScanLine line(c.line, 0);
    ASSERT_NE(line.object(), nullptr);
    // record_level must give the same answer with and without the raw line text, and the view
    // matches a line only when that level is exactly ERROR.
    EXPECT_EQ(view->record_level(*line.object(), c.line), c.level);
    EXPECT_EQ(view->record_level(*line.object()), c.level);
    EXPECT_EQ(view->matches(line), c.level == Level::kError);

    // The same lookup on an owned parse through level_key_value and level_of_value must agree,
    // with a null value counting as no level.
    auto owned = json::parse(c.line);
    ASSERT_TRUE(owned.has_value());
    const json::Value* value = level_key_value(FieldPath({"log", "level"}), owned->as_object());
    EXPECT_EQ(value && !value->is_null() ? level_of_value(*value) : std::nullopt, c.level);
  }

  // The level role word reaches the flat key too; a path the user writes stays nested.
  const ScanLine flat(R"({"log.level":"error"})", 0);
  // The role word "level" reaches the flat key through the alias; the written path log.level does
  // not.
  auto by_role = compile_view_with(ViewSpec{{}, filter({"level"}, "err"), {}, false}, keys);
  auto by_path = compile_view_with(ViewSpec{{}, filter({"log", "level"}, "err"), {}, false}, keys);
  ASSERT_TRUE(by_role.has_value() && by_path.has_value());
  EXPECT_TRUE(by_role->matches(flat));
  EXPECT_FALSE(by_path->matches(flat));
  auto owned = json::parse(R"({"log.level":"error"})");
  // lookup_path alone never falls back to the flat key; only the level-key lookup does.
  EXPECT_EQ(lookup_path(FieldPath({"log", "level"}), owned->as_object()), nullptr);
}

TEST(CompiledViewTest, LookupPathOnOwnedObjects) {
  // "Request" differs from the path's "request" only in case, so it is found by folding; inside
  // it, both "ID" and "id" are present.
  auto value = json::parse(R"({"Request":{"ID":7,"id":8},"x":null})");
  ASSERT_TRUE(value.has_value());
  const json::Object& object = value->as_object();
  const json::Value* id = lookup_path(FieldPath({"request", "id"}), object);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->as_int(), 8);  // exact key before the folded one
  const json::Value* x = lookup_path(FieldPath{"x"}, object);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->is_null());
  EXPECT_EQ(lookup_path(FieldPath({"x", "y"}), object), nullptr);
  // A path with no segments finds nothing on an owned object.
  EXPECT_EQ(lookup_path(FieldPath{}, object), nullptr);
}

TEST(CompiledViewTest, SearchErrorComesFirst) {
  std::string huge;
  // 400000 copies of a two-byte character go into both the field filter and the search, and the
  // test expects the search's compile error to be the one reported.
  for (int i = 0; i < 400000; ++i) huge += "é";
  const ViewSpec spec{{}, filter({"a"}, huge), raw(huge), false};
  auto view = compile_view_with(spec, kKeys);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().message(), "Compiled regex exceeds size limit of 10485760 bytes.");
}

}  // namespace
}  // namespace kesa
