// From a sample to what a mode shows: the sampled schema with its default columns, the view
// compiled against the schema's role keys, and the --columns names resolved against it. Plain
// output, the terminal viewer and browser mode all take these steps in this order, so they find
// the same role keys and the same columns for the same input.
//
// Plain values and pure steps apart from `sample_and_set_up`, which reads the source through its
// thread-safe operations on the caller's thread. The compiled view is shared read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/record/record.hpp"
#include "core/table/columns.hpp"
#include "core/table/sample.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"

namespace kesa {

struct SchemaSetup {
  SampledSchema schema;
  CompiledViewHandle view;      // the spec compiled against `schema`'s role keys
  std::vector<Column> columns;  // `resolve_columns` of the names; the defaults without names
  std::uint64_t lines = 0;      // lines that went into the sample
  bool final = false;           // the sample will not change unless the source does
};

// Why `sample_and_set_up` failed: the sample's read error, or the view's compile error.
struct SchemaSetupError {
  enum Kind : std::uint8_t { kSample, kView };
  Kind kind = kSample;
  RecordError sample;  // for kSample
  ViewError view;      // for kView

  std::string message() const { return kind == kSample ? sample.message() : view.message(); }
};

// The schema of an empty sample: the standard role keys and their default columns.
SampledSchema empty_schema();

// Compiles `spec` against the role keys of `schema`.
std::expected<CompiledViewHandle, ViewError> compile_for_schema(const ViewSpec& spec,
                                                                const SampledSchema& schema);

// Compiles the view and resolves the columns for a schema already chosen (from a source's
// sample, a stream's head or `empty_schema`). Fails only when the view does not compile.
std::expected<SchemaSetup, ViewError> set_up_schema(
    SampledSchema schema, const ViewSpec& spec,
    const std::optional<std::vector<std::string>>& column_names);

// `sample_source`, then `set_up_schema` on its schema; the sample's line count and final flag
// are kept.
std::expected<SchemaSetup, SchemaSetupError> sample_and_set_up(
    const Source& source, const TimeFormat& time_format, const ViewSpec& spec,
    const std::optional<std::vector<std::string>>& column_names);

}  // namespace kesa
