// From an opened input to what a mode shows: the sampled schema with its default columns, the
// view compiled against the schema's role keys, and the --columns names chosen against it.
// `set_up_start` is the only way a mode gets these, at start and on every re-sample, so plain
// output, the terminal viewer and browser mode find the same role keys and the same columns for
// the same input; where a mode differs, it says so through `StartRules`, what a re-sample keeps
// of the setup in use comes in as a `Resample`, and what the others would drop silently comes
// back as warnings for the mode to show or ignore.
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
  // A re-sample never takes back a final flag: once final, the setup stays final even when the
  // new sample is not.
  bool final_stays = false;
};

// What a re-sample carries over from the setup in use.
struct Resample {
  // The columns the user chose, kept as they are; without them the columns are chosen again,
  // from the names or else the new defaults.
  std::optional<std::vector<Column>> user_columns;
  // The first column shown: kept with the user's columns, otherwise clamped to the last of the
  // columns chosen again.
  std::uint64_t first_column = 0;
  bool final = false;  // the sample in use is final
};

struct SchemaSetup {
  SampledSchema schema;
  // `spec` compiled against `schema`, or why it does not compile; the mode decides whether that
  // ends its start.
  std::expected<CompiledViewHandle, ViewError> view;
  // The kept user's columns, else the named columns; the schema's defaults when none resolved.
  std::vector<Column> columns;
  bool named = false;  // `columns` are the user's or come from the names, not the defaults
  std::uint64_t first_column = 0;       // within `columns` (0 at start)
  std::vector<ColumnWarning> warnings;  // in the order of the names
  std::uint64_t lines = 0;              // lines that went into the sample
  bool final = false;                   // the sample will not change unless the source does
};

// The schema of an empty sample: the standard role keys and their default columns.
SampledSchema empty_schema();

// Compiles `spec` against the role keys of `schema`.
std::expected<CompiledViewHandle, ViewError> compile_for_schema(const ViewSpec& spec,
                                                                const SampledSchema& schema);

// Where the schema comes from: a source to sample, the statistics of a stream's head the mode
// read itself, or a schema it already has (`empty_schema` when it reads no sample).
using StartInput = std::variant<std::reference_wrapper<const Source>, SampleStats, SampledSchema>;

// Samples (or takes) the schema, compiles `spec` against it and chooses the columns; with
// `resample`, keeps of the setup in use what that says. Fails only when sampling the source
// fails.
std::expected<SchemaSetup, RecordError> set_up_start(
    StartInput input, const TimeFormat& time_format, const ViewSpec& spec,
    const std::optional<std::vector<std::string>>& column_names, const StartRules& rules = {},
    std::optional<Resample> resample = std::nullopt);

}  // namespace kesa
