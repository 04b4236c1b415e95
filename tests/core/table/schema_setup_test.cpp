#include "core/table/schema_setup.hpp"

#include <gtest/gtest.h>

#include "core/memory_source.hpp"

namespace kesa {
namespace {

using test::MemorySource;

const std::string kLog =
    "{\"severity\":\"warn\",\"svc\":\"api\",\"msg\":\"slow\"}\n"
    "{\"severity\":\"info\",\"svc\":\"db\",\"msg\":\"ok\"}\n"
    "not json\n";

ViewSpec warn_and_above() {
  return {LevelFilter{Level::kWarn, LevelMode::kAtLeast}, {}, {}, false};
}

std::vector<std::string> labels(const std::vector<Column>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.label);
  return out;
}

TEST(SchemaSetupTest, TheViewUsesTheSampledLevelKeyAndTheNamesResolveAgainstTheSample) {
  MemorySource source(kLog);
  auto setup = sample_and_set_up(source, TimeFormat::default_format(), warn_and_above(),
                                 std::vector<std::string>{"svc", "a..b", "level"});
  ASSERT_TRUE(setup.has_value()) << setup.error().message();
  EXPECT_EQ(setup->lines, 3u);
  EXPECT_TRUE(setup->final);
  EXPECT_EQ(setup->schema.level.paths, std::vector<FieldPath>{FieldPath{"severity"}});
  EXPECT_EQ(labels(setup->columns), (std::vector<std::string>{"SVC", "LEVEL"}));

  const std::string warn = kLog.substr(0, kLog.find('\n'));
  EXPECT_TRUE(setup->view->matches(ScanLine(warn, 0, false)));
  EXPECT_FALSE(setup->view->matches(ScanLine("{\"severity\":\"info\"}", 50, false)));
}

TEST(SchemaSetupTest, WithoutNamesTheColumnsAreTheDefaults) {
  MemorySource source(kLog);
  auto setup = sample_and_set_up(source, TimeFormat::default_format(), {}, std::nullopt);
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->columns, setup->schema.default_columns);
  EXPECT_EQ(labels(setup->columns), (std::vector<std::string>{"LEVEL", "MESSAGE", "SVC"}));
}

TEST(SchemaSetupTest, AnEmptySchemaFiltersWithTheStandardLevelKeys) {
  auto setup = set_up_schema(empty_schema(), warn_and_above(), std::nullopt);
  ASSERT_TRUE(setup.has_value());
  EXPECT_FALSE(setup->schema.level.seen);
  EXPECT_TRUE(setup->view->matches(ScanLine("{\"lvl\":\"error\"}", 0, false)));
  EXPECT_TRUE(setup->view->matches(ScanLine("{\"log.level\":\"warn\"}", 0, false)));
  EXPECT_FALSE(setup->view->matches(ScanLine("{\"lvl\":\"debug\"}", 0, false)));
  EXPECT_FALSE(setup->columns.empty());
}

TEST(SchemaSetupTest, FailuresSayWhichStepFailed) {
  MemorySource failing(kLog);
  failing.fail_from(0);
  auto sampled = sample_and_set_up(failing, TimeFormat::default_format(), {}, std::nullopt);
  ASSERT_FALSE(sampled.has_value());
  EXPECT_EQ(sampled.error().kind, SchemaSetupError::kSample);
  EXPECT_EQ(sampled.error().message(), "read error: injected failure");

  std::string huge;
  for (int i = 0; i < 400000; ++i) huge += "é";
  const ViewSpec refused{{}, {}, SearchSpec{SearchScope::full_raw(), huge, false}, false};
  MemorySource source(kLog);
  auto compiled = sample_and_set_up(source, TimeFormat::default_format(), refused, std::nullopt);
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error().kind, SchemaSetupError::kView);
  EXPECT_EQ(compiled.error().message(), "Compiled regex exceeds size limit of 10485760 bytes.");
}

}  // namespace
}  // namespace kesa
