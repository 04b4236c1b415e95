// Shared pieces of the copy and export tests: a log file opened as an indexed source, a schema
// with the keys time, level and msg, compiled views and requests over them, and a writer that
// collects what an export writes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/export/export.hpp"
#include "core/source/line_index.hpp"
#include "core/source/source.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"
#include "support/process.hpp"

namespace kesa::test {

// A log file in a private directory, opened and indexed.
struct LogFixture {
  explicit LogFixture(const std::string& content, const std::string& name = "app.jsonl") {
    path = dir.write(name, content);
    auto source = open_path_source(path);
    EXPECT_TRUE(source.has_value());
    indexed = IndexedSource::create(*source);
  }
  std::uint64_t generation() const { return indexed->source->generation(); }
  std::uint64_t len() const { return indexed->source->len(); }

  TempDir dir;
  std::string path;
  std::shared_ptr<IndexedSource> indexed;
};

inline std::shared_ptr<const SampledSchema> test_schema() {
  auto schema = std::make_shared<SampledSchema>();
  schema->time = RoleKeys{{FieldPath{"time"}}, true};
  schema->level = RoleKeys{{FieldPath{"level"}}, true};
  schema->message = RoleKeys{{FieldPath{"msg"}}, true};
  return schema;
}

inline CompiledViewHandle test_view(const ViewSpec& spec = {}) {
  auto schema = test_schema();
  auto view = compile_view_shared(spec, schema->time, schema->level, schema->message);
  EXPECT_TRUE(view.has_value());
  return *view;
}

inline JobRequest test_request(JobScope scope, ExportFormat format,
                               std::vector<Column> columns = {}) {
  JobRequest request;
  request.columns = std::move(columns);
  request.time_format = *TimeFormat::create("%Y-%m-%d %H:%M:%S", true);
  request.source_name = "app.jsonl";
  request.scope = std::move(scope);
  request.schema = test_schema();
  request.format = format;
  return request;
}

class StringWriter final : public ByteWriter {
 public:
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    data += bytes;
    return bytes.size();
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::string data;
};

// Runs an export into a string; the output, or the error's text.
struct ExportResult {
  std::expected<ExportSummary, ExportError> summary;
  std::string output;
};

inline ExportResult run_export(const LogFixture& log, const JobRequest& request,
                               bool cancelled = false) {
  StringWriter out;
  ExportProgress progress;
  std::atomic<bool> cancel{cancelled};
  auto summary = export_records(*log.indexed, request, out, progress, cancel);
  return {std::move(summary), std::move(out.data)};
}

}  // namespace kesa::test
