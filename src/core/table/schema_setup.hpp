// From an opened input to what a mode starts with: the sampled schema with its default columns,
// the start view compiled against the schema's role keys, and the --columns names chosen
// against it. `set_up_start` is the only way a mode gets these, so plain output, the terminal
// viewer and browser mode find the same role keys and the same columns for the same input;
// where a mode's start differs, it says so through `StartRules`, and what the others would
// drop silently comes back as warnings for the mode to show or ignore.
//
// Plain values and pure steps, apart from sampling a `Source`, which uses only its thread-safe
// operations on the caller's thread (and may wait for growth, see `StartRules::settle`). The
// compiled view is shared read-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/record/record.hpp"
#include "core/table/columns.hpp"
#include "core/table/sample.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"

namespace kesa {

// How one mode's start differs from the shared steps. The default is plain output's.
struct StartRules {
  // Input still arriving is sampled again, after waiting up to 100 ms for more of it, until a
  // sample is final or this much time has passed since the first; zero samples once.
  std::chrono::milliseconds settle{0};
  ColumnNameRules names;
};

struct SchemaSetup {
  SampledSchema schema;
  // The start view compiled against `schema`, or why it does not compile; the mode decides
  // whether that ends its start.
  std::expected<CompiledViewHandle, ViewError> view;
  std::vector<Column> columns;  // the named columns; the schema's defaults when none resolved
  bool named = false;           // `columns` come from the names, not the defaults
  std::vector<ColumnWarning> warnings;  // in the order of the names
  std::uint64_t lines = 0;              // lines that went into the sample
  bool final = false;                   // the sample will not change unless the source does
};

// The schema of an empty sample: the standard role keys and their default columns.
SampledSchema empty_schema();

// Compiles `spec` against the role keys of `schema`.
std::expected<CompiledViewHandle, ViewError> compile_for_schema(const ViewSpec& spec,
                                                                const SampledSchema& schema);

// Where the schema comes from: a source to sample, or one the mode already made (from a
// stream's head, or `empty_schema` when it reads no sample).
using StartInput = std::variant<std::reference_wrapper<const Source>, SampledSchema>;

// Samples (or takes) the schema, compiles `spec` against it and chooses the columns. Fails only
// when sampling the source fails.
std::expected<SchemaSetup, RecordError> set_up_start(
    StartInput input, const TimeFormat& time_format, const ViewSpec& spec,
    const std::optional<std::vector<std::string>>& column_names, const StartRules& rules = {});

}  // namespace kesa
