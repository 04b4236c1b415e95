// The view state: the search matcher that follows the view, columns across samples (the
// defaults until the user chooses, the first column kept inside them), and the row cache.
#include "tui/view_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/table/schema_setup.hpp"
#include "core/view/query.hpp"

namespace kesa::tui {
namespace {

ViewState fresh() {
  return ViewState::create(TimeFormat::create("%Y-%m-%d %H:%M:%S", true).value(), empty_schema());
}

// A schema whose default columns are fields with these names.
SampledSchema with_columns(const std::vector<std::string>& names) {
  SampledSchema schema = empty_schema();
  schema.default_columns.clear();
  for (const std::string& name : names) {
    schema.default_columns.push_back(field_column(FieldPath{name}, {}));
  }
  return schema;
}

std::vector<std::string> column_ids(const ViewState& state) {
  std::vector<std::string> ids;
  for (const Column& column : state.columns()) ids.push_back(column.id);
  return ids;
}

void use(ViewState& state, const ViewSpec& spec) {
  auto compiled = state.compile(spec);
  ASSERT_TRUE(compiled) << compiled.error().message();
  state.use_view(spec.clone(), std::move(*compiled));
}

TEST(ViewState, TheSearchMatcherFollowsTheView) {
  const struct Case {
    const char* search;  // the search prompt's text; empty: none
    std::optional<std::string> needle;
  } cases[] = {
      {"", std::nullopt},
      {"Timeout", "Timeout"},
      {"msg:line 2", "line 2"},  // a field search marks its needle too
      {"", std::nullopt},        // cleared again after one
  };
  ViewState state = fresh();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    ViewSpec spec;
    if (auto search = parse_search(c.search).value()) spec.search = std::move(*search);
    use(state, spec);
    ASSERT_EQ(state.search_matcher().has_value(), c.needle.has_value());
    if (c.needle) {
      EXPECT_EQ(state.search_matcher()->needle(), *c.needle);
    }
  }
  // A new sample compiles the view again and keeps its matcher.
  state.adopt_schema(with_columns({"a"}));
  use(state, ViewSpec{});
  ViewSpec searching;
  searching.search = *parse_search("x").value();
  use(state, searching);
  state.adopt_schema(with_columns({"b"}));
  ASSERT_TRUE(state.search_matcher());
  EXPECT_EQ(state.search_matcher()->needle(), "x");
  EXPECT_EQ(state.spec().search, searching.search);
}

TEST(ViewState, DefaultColumnsFollowSamplesUntilTheUserChooses) {
  ViewState state = fresh();
  EXPECT_TRUE(state.columns().empty());  // nothing until the first sample
  state.scroll_right();
  EXPECT_EQ(state.first_column(), 0u);

  state.adopt_schema(with_columns({"a", "b", "c", "d"}));
  for (int i = 0; i < 10; ++i) state.scroll_right();
  EXPECT_EQ(state.first_column(), 3u);  // the last column, not past it
  state.cache_row(7, CachedRow{});

  // Fewer defaults: the first column comes back inside them; cached rows are forgotten.
  state.adopt_schema(with_columns({"a", "b"}));
  EXPECT_EQ(column_ids(state), (std::vector<std::string>{"field:a", "field:b"}));
  EXPECT_EQ(state.first_column(), 1u);
  EXPECT_EQ(state.cached_rows(), 0u);

  // The user's columns stay across samples.
  state.choose_columns({field_column(FieldPath{"z"}, {})});
  EXPECT_TRUE(state.user_columns());
  EXPECT_EQ(state.first_column(), 0u);
  state.adopt_schema(with_columns({"a", "b", "c"}));
  EXPECT_EQ(column_ids(state), (std::vector<std::string>{"field:z"}));
  state.scroll_left();
  EXPECT_EQ(state.first_column(), 0u);
}

TEST(ViewState, RowCacheEmptiesAtItsLimitAndOnEveryChangeOfWhatRowsShow) {
  ViewState state = fresh();
  for (std::uint64_t offset = 0; offset < kRowCacheLimit; ++offset) {
    CachedRow row;
    row.line = offset + 1;
    state.cache_row(offset, std::move(row));
  }
  EXPECT_EQ(state.cached_rows(), kRowCacheLimit);
  ASSERT_TRUE(state.cached_row(5));
  EXPECT_EQ(state.cached_row(5)->line, 6u);
  // One more: the cache starts again from it rather than growing.
  EXPECT_EQ(state.cache_row(kRowCacheLimit, CachedRow{}).line, std::nullopt);
  EXPECT_EQ(state.cached_rows(), 1u);
  EXPECT_FALSE(state.cached_row(5));

  const struct Change {
    const char* name;
    void (*apply)(ViewState&);
  } changes[] = {
      {"a view", [](ViewState& s) { use(s, ViewSpec{}); }},
      {"a sample", [](ViewState& s) { s.adopt_schema(with_columns({"a"})); }},
      {"columns", [](ViewState& s) { s.choose_columns({field_column(FieldPath{"a"}, {})}); }},
      {"the selection", [](ViewState& s) { s.forget_rows(); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    state.cache_row(1, CachedRow{});
    change.apply(state);
    EXPECT_EQ(state.cached_rows(), 0u);
  }
}

}  // namespace
}  // namespace kesa::tui
