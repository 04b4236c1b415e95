// Unit: sampled_log (`SampledLog`: the re-sample's order and flag).
#include "web/session/sampled_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/memory_source.hpp"
#include "core/table/sample.hpp"

namespace kesa::web {
namespace {

// A schema and a column list both marked with the re-sample `n` they came from.
SchemaHandle schema_of(std::uint64_t n) {
  auto schema = std::make_shared<SampledSchema>();
  schema->objects = n;
  return schema;
}
std::vector<Column> columns_of(std::uint64_t n) {
  Column column = raw_column();
  column.width = n;
  return {std::move(column)};
}

SampledLog make_log(std::string data, bool complete) {
  auto memory = std::make_shared<kesa::test::MemorySource>(std::move(data), 7, complete);
  auto sampled = sample_source(*memory, TimeFormat());
  EXPECT_TRUE(sampled.has_value());
  SampledLogInit init;
  init.source = IndexedSource::create(memory);
  init.columns = resolve_columns(sampled->schema, std::nullopt);
  init.schema = std::make_shared<const SampledSchema>(std::move(sampled->schema));
  init.sample_final = sampled->final;
  return SampledLog(std::move(init));
}

// A reader that takes the column list and then the schema, as a page of rows does, never finds
// columns from a newer re-sample than its schema while re-samples replace both.
TEST(SampledLog, AReaderOfColumnsThenSchemaNeverSeesColumnsNewerThanTheSchema) {
  SampledLog log(SampledLogInit{.source = nullptr,
                                .time_format = TimeFormat(),
                                .default_view = {},
                                .column_names = std::nullopt,
                                .schema = schema_of(0),
                                .columns = columns_of(0),
                                .sample_final = false});
  constexpr std::uint64_t kSamples = 20000;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> ahead{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::uint64_t columns = log.columns().front().width;
      const std::uint64_t schema = log.schema()->objects;
      if (columns > schema) ahead.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  // Both sides run for a while together, so a wrong order has many chances to show.
  while (reads.load() == 0) std::this_thread::yield();
  for (std::uint64_t n = 1; n <= kSamples; ++n)
    log.replace_sample(schema_of(n), columns_of(n), false);
  done.store(true);
  reader.join();
  EXPECT_EQ(ahead.load(), 0u);
  EXPECT_EQ(log.schema()->objects, kSamples);
  EXPECT_EQ(log.columns().front().width, kSamples);
}

// The flag only ever goes from false to true, and once it is set a re-sample leaves the sample
// as it is.
TEST(SampledLog, AFinalSampleStaysFinal) {
  SampledLog log = make_log("{\"msg\":\"a\"}\n", false);
  ASSERT_FALSE(log.sample_final());
  log.replace_sample(schema_of(1), columns_of(1), true);
  EXPECT_TRUE(log.sample_final());
  log.replace_sample(schema_of(2), columns_of(2), false);  // a slower, non-final re-sample
  EXPECT_TRUE(log.sample_final());
  EXPECT_EQ(log.schema()->objects, 2u);

  const SchemaHandle before = log.schema();
  log.resample();
  EXPECT_EQ(log.schema(), before);
  EXPECT_EQ(log.columns(), columns_of(2));
}

// While the input still grows, a re-sample replaces both the schema and the columns from the
// log as it is now.
TEST(SampledLog, AResampleOfAGrowingLogReplacesSchemaAndColumns) {
  SampledLog log = make_log("{\"time\":\"2024-01-02T03:04:05Z\",\"msg\":\"a\"}\n", false);
  ASSERT_FALSE(log.sample_final());
  log.replace_sample(schema_of(0), {}, false);
  log.resample();
  EXPECT_EQ(log.schema()->objects, 1u);
  ASSERT_FALSE(log.columns().empty());
  EXPECT_EQ(log.columns().front().id, "time");
}

}  // namespace
}  // namespace kesa::web
