/*
 * Tests how a viewer starts on a log source. set_up_start samples the source, or takes an empty
 * schema, and reports the lines read and whether the sample is final. It resolves the requested
 * column names against that sample and compiles the view filter against the sampled level key.
 * choose_columns applies each mode's naming rules and keeps the dropped names as warnings. A
 * re-sample carries earlier user columns, the first shown column and the final flag forward by the
 * rules given.
 */
#include "core/table/schema_setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/memory_source.hpp"

namespace kesa {
namespace {

using test::MemorySource;

// Two JSON lines use "severity" as their level key and one line is not JSON. The sample still
// counts all three lines.
const std::string kLog =
    "{\"severity\":\"warn\",\"svc\":\"api\",\"msg\":\"slow\"}\n"
    "{\"severity\":\"info\",\"svc\":\"db\",\"msg\":\"ok\"}\n"
    "not json\n";

// Keeps lines whose level is warn or higher. The search and the other view parts are left empty.
ViewSpec warn_and_above() {
  return {LevelFilter{Level::kWarn, LevelMode::kAtLeast}, {}, {}, false};
}

std::vector<std::string> labels(const std::vector<Column>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.label);
  return out;
}

std::vector<std::string> ids(const std::vector<Column>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.id);
  return out;
}

// Viewer mode has no settle time; it skips blank names and gives one column the flexible width.
constexpr StartRules kViewerRules{.settle = {},
                                  .names = {.skip_blank_names = true, .flex_last = true}};

// "a..b" is not a valid field path, so it is dropped and only SVC and LEVEL remain. "level"
// resolves to the sampled "severity" key.
TEST(SchemaSetupTest, TheViewUsesTheSampledLevelKeyAndTheNamesResolveAgainstTheSample) {
  MemorySource source(kLog);
  auto setup = set_up_start(std::cref(source), TimeFormat::default_format(), warn_and_above(),
                            std::vector<std::string>{"svc", "a..b", "level"});
  ASSERT_TRUE(setup.has_value()) << setup.error().message();
  EXPECT_EQ(setup->lines, 3u);
  EXPECT_TRUE(setup->final);
  EXPECT_EQ(setup->schema.level.paths, std::vector<FieldPath>{FieldPath{"severity"}});
  EXPECT_EQ(labels(setup->columns), (std::vector<std::string>{"SVC", "LEVEL"}));
  EXPECT_TRUE(setup->named);

  ASSERT_TRUE(setup->view.has_value());
  // The first line of kLog is the warn record, so it passes the warn-and-above view.
  const std::string warn = kLog.substr(0, kLog.find('\n'));
  EXPECT_TRUE((*setup->view)->matches(ScanLine(warn, 0, false)));
  EXPECT_FALSE((*setup->view)->matches(ScanLine("{\"severity\":\"info\"}", 50, false)));
}

// With no names the columns are exactly the schema defaults, so named stays false.
TEST(SchemaSetupTest, WithoutNamesTheColumnsAreTheDefaults) {
  MemorySource source(kLog);
  auto setup = set_up_start(std::cref(source), TimeFormat::default_format(), {}, std::nullopt);
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->columns, setup->schema.default_columns);
  EXPECT_FALSE(setup->named);
  EXPECT_EQ(labels(setup->columns), (std::vector<std::string>{"LEVEL", "MESSAGE", "SVC"}));
}

// The empty schema has never seen a level key. The view then reads the standard keys, such as
// "lvl" and "log.level", and an error or warn value passes while debug does not.
TEST(SchemaSetupTest, AnEmptySchemaFiltersWithTheStandardLevelKeys) {
  auto setup =
      set_up_start(empty_schema(), TimeFormat::default_format(), warn_and_above(), std::nullopt);
  ASSERT_TRUE(setup.has_value());
  ASSERT_TRUE(setup->view.has_value());
  EXPECT_FALSE(setup->schema.level.seen);
  const CompiledView& view = **setup->view;
  EXPECT_TRUE(view.matches(ScanLine("{\"lvl\":\"error\"}", 0, false)));
  EXPECT_TRUE(view.matches(ScanLine("{\"log.level\":\"warn\"}", 0, false)));
  EXPECT_FALSE(view.matches(ScanLine("{\"lvl\":\"debug\"}", 0, false)));
  EXPECT_FALSE(setup->columns.empty());
}

// The shared rule drops what does not resolve; the viewer's rules also skip blank names, make
// the last column flexible and keep what was dropped as warnings either way.
TEST(SchemaSetupTest, ColumnNamesByEachModesRules) {
  MemorySource source(kLog);
  auto sampled = sample_source(source, TimeFormat::default_format());
  ASSERT_TRUE(sampled.has_value());
  const SampledSchema& schema = sampled->schema;
  // Shared mode reports a bad path with this error text.
  const QueryError bad_path{"invalid field path 'a..b'"};
  // A name of only spaces gives the same error as an empty name, so names are trimmed before
  // parsing.
  const QueryError blank{"invalid field path ''"};
  using W = ColumnWarning;
  struct Case {
    std::vector<std::string> names;
    bool viewer;
    std::vector<std::string> ids;
    std::optional<std::size_t> flex;  // the one flexible column; none for no flexible column
    std::vector<W> warnings;
  };
  // In these cases the flexible column is the message column when one is chosen, else the last
  // column. " Message " is trimmed and matches the message column, so flex is 0. In viewer mode,
  // blank names vanish without warnings. "a..b" alone leaves nothing, so the defaults return with
  // flex on message at index 1. " time " resolves to the time column but is warned as unseen.
  const std::vector<Case> cases = {
      {{"svc", "level"}, false, {"field:svc", "level"}, std::nullopt, {}},
      {{"svc", "level"}, true, {"field:svc", "level"}, 1, {}},
      {{" Message ", "svc"}, true, {"message", "field:svc"}, 0, {}},
      {{"svc", "a..b", "nope"},
       false,
       {"field:svc", "field:nope"},
       std::nullopt,
       {{W::kBadName, "a..b", bad_path}, {W::kUnseen, "nope", std::nullopt}}},
      {{"", "svc", " "},
       false,
       {"field:svc"},
       std::nullopt,
       {{W::kBadName, "", blank}, {W::kBadName, " ", blank}}},
      {{"", "svc", " "}, true, {"field:svc"}, 0, {}},
      {{"a..b"}, true, {"level", "message", "field:svc"}, 1, {{W::kBadName, "a..b", bad_path}}},
      {{" time "}, true, {"time"}, 0, {{W::kUnseen, " time ", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names) + (c.viewer ? " viewer" : " shared"));
    // Shared mode uses the default rules: blanks are not skipped and no column is flexible.
    const ColumnNameRules rules = c.viewer ? kViewerRules.names : ColumnNameRules{};
    const ChosenColumns chosen = choose_columns(schema, c.names, rules);
    EXPECT_EQ(ids(chosen.columns), c.ids);
    // named means only that the result differs from the defaults. So a viewer list that falls back
    // to the defaults counts as unnamed.
    EXPECT_EQ(chosen.named, chosen.columns != schema.default_columns);
    std::optional<std::size_t> flex;
    for (std::size_t i = 0; i < chosen.columns.size(); ++i) {
      if (chosen.columns[i].flex) flex = i;
    }
    EXPECT_EQ(flex, c.flex);
    EXPECT_EQ(chosen.warnings, c.warnings);
    if (!c.viewer) {
      // In shared mode choose_columns must give the same columns as resolve_columns.
      EXPECT_EQ(chosen.columns, resolve_columns(schema, c.names));
    }
  }
}

TEST(SchemaSetupTest, SamplingFailsAndAViewThatDoesNotCompileIsKeptAsItsError) {
  MemorySource failing(kLog);
  // The read fails from offset 0, so sampling fails and set_up_start returns the read error, not a
  // setup.
  failing.fail_from(0);
  auto sampled = set_up_start(std::cref(failing), TimeFormat::default_format(), {}, std::nullopt);
  ASSERT_FALSE(sampled.has_value());
  EXPECT_EQ(sampled.error().message(), "read error: injected failure");

  std::string huge;
  // 400000 copies of the two-byte "é" make an 800000-byte search text. The regex compiled from it
  // passes the size limit shown in the message.
  for (int i = 0; i < 400000; ++i) huge += "é";
  const ViewSpec refused{{}, {}, SearchSpec{SearchScope::full_raw(), huge, false}, false};
  MemorySource source(kLog);
  auto compiled = set_up_start(std::cref(source), TimeFormat::default_format(), refused,
                               std::vector<std::string>{"svc"});
  // A view that fails to compile does not fail the setup. Its error is kept in view, and the
  // columns are still resolved.
  ASSERT_TRUE(compiled.has_value());
  ASSERT_FALSE(compiled->view.has_value());
  EXPECT_EQ(compiled->view.error().message(),
            "Compiled regex exceeds size limit of 10485760 bytes.");
  EXPECT_EQ(labels(compiled->columns), std::vector<std::string>{"SVC"});
}

// A complete source is sampled once; one still arriving is sampled until the settle time ends.
// Whether it waited is told by the source's count of waits for growth, not by the time taken:
// on a loaded machine one sample alone may take longer than the settle time.
TEST(SchemaSetupTest, InputStillArrivingIsSampledUntilTheSettleTimeEnds) {
  using namespace std::chrono_literals;
  struct Case {
    bool complete;
    std::chrono::milliseconds settle;
    bool final;
    bool waits;
  };
  // A complete source is final without waiting. An incomplete source with no settle time returns
  // at once, not final. With 150ms it waits for growth and is still not final.
  for (const Case c : {Case{true, 150ms, true, false}, Case{false, 0ms, false, false},
                       Case{false, 150ms, false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.complete << " " << c.settle.count());
    MemorySource source(kLog, 42, c.complete);
    const auto start = std::chrono::steady_clock::now();
    auto setup = set_up_start(std::cref(source), TimeFormat::default_format(), {}, std::nullopt,
                              StartRules{.settle = c.settle, .names = {}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->final, c.final);
    EXPECT_EQ(source.growth_waits() > 0, c.waits);
    if (c.waits) {
      // Elapsed time is checked only as a lower bound, because a slow machine may take longer.
      EXPECT_GE(took, c.settle);
    }
  }
}

// A re-sample keeps the user's columns and the first column shown with them; otherwise the
// columns are chosen again (from the names, else the defaults) and the first column is clamped
// to them. A final flag is taken back only where the mode allows it.
TEST(SchemaSetupTest, AResampleKeepsWhatItsRulesKeep) {
  const Column svc = field_column(FieldPath{"svc"}, {});
  const Column raw = raw_column();
  struct Case {
    std::string name;
    bool complete;  // the source's input has ended
    Resample current;
    std::optional<std::vector<std::string>> names;
    bool final_stays;
    std::vector<std::string> ids;
    bool named;
    std::uint64_t first_column;
    bool final;
  };
  // Clamping goes to the last index. With 7 and three default columns the result is 2; with 3 and
  // the single svc column it is 0. A complete source always ends final. Otherwise final stays true
  // only when final_stays holds and the current flag was final.
  const std::vector<Case> cases = {
      {"user columns kept over the names",
       true,
       Resample{.user_columns = std::vector<Column>{raw, svc}, .first_column = 1, .final = false},
       std::vector<std::string>{"level"},
       false,
       {"raw", "field:svc"},
       true,
       1,
       true},
      {"defaults replace, first column clamped",
       true,
       Resample{.user_columns = std::nullopt, .first_column = 7, .final = false},
       std::nullopt,
       false,
       {"level", "message", "field:svc"},
       false,
       2,
       true},
      {"defaults replace, first column within them kept",
       true,
       Resample{.user_columns = std::nullopt, .first_column = 1, .final = false},
       std::nullopt,
       false,
       {"level", "message", "field:svc"},
       false,
       1,
       true},
      {"names chosen again, first column clamped",
       true,
       Resample{.user_columns = std::nullopt, .first_column = 3, .final = false},
       std::vector<std::string>{"svc"},
       false,
       {"field:svc"},
       true,
       0,
       true},
      {"a final flag stays final",
       false,
       Resample{.user_columns = std::nullopt, .first_column = 0, .final = true},
       std::nullopt,
       true,
       {"level", "message", "field:svc"},
       false,
       0,
       true},
      {"a final flag follows the new sample",
       false,
       Resample{.user_columns = std::nullopt, .first_column = 0, .final = true},
       std::nullopt,
       false,
       {"level", "message", "field:svc"},
       false,
       0,
       false},
      {"a flag that is not final follows the new sample",
       false,
       Resample{.user_columns = std::nullopt, .first_column = 0, .final = false},
       std::nullopt,
       true,
       {"level", "message", "field:svc"},
       false,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(kLog, 42, c.complete);
    // Only final_stays varies; there is no settle time and no naming rule.
    const StartRules rules{.settle = {}, .names = {}, .final_stays = c.final_stays};
    auto setup = set_up_start(std::cref(source), TimeFormat::default_format(), warn_and_above(),
                              c.names, rules, c.current);
    ASSERT_TRUE(setup.has_value()) << setup.error().message();
    EXPECT_EQ(ids(setup->columns), c.ids);
    EXPECT_EQ(setup->named, c.named);
    EXPECT_EQ(setup->first_column, c.first_column);
    EXPECT_EQ(setup->final, c.final);
    // Kept user columns must come back unchanged, in their order, even when names are given.
    if (c.current.user_columns) {
      EXPECT_EQ(setup->columns, *c.current.user_columns);
    }
    // The view is compiled against the new sample whatever is kept.
    ASSERT_TRUE(setup->view.has_value());
    EXPECT_TRUE((*setup->view)->matches(ScanLine("{\"severity\":\"error\"}", 0, false)));
  }
}

}  // namespace
}  // namespace kesa
