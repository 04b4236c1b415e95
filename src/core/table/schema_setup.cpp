/*
 * Builds what a mode starts with. `set_up_start` gets a schema from one of three inputs: it
 * samples a source, turns a stream head's statistics into default columns, or takes a schema as
 * given. It then compiles the view against that schema's role keys. Last, it either keeps a
 * re-sample's user columns or chooses columns from the names. A source still arriving is sampled
 * again by `settled_sample` until a sample is final or the settle time runs out.
 */
#include "core/table/schema_setup.hpp"

#include <algorithm>
#include <utility>

#include "core/table/default_columns.hpp"

namespace kesa {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kGrowthWait{100};

// A complete source is sampled once. One still arriving is sampled again, after waiting for
// more of it, until a sample is final or `settle` has passed; then the last sample is used.
std::expected<SampleResult, RecordError> settled_sample(const Source& source,
                                                        const TimeFormat& format,
                                                        std::chrono::milliseconds settle) {
  const auto deadline = Clock::now() + settle;
  for (;;) {
    auto sample = sample_source(source, format);
    // A failed sample returns at once. With a settle of zero the deadline is already reached, so
    // one non-final sample is returned after a single pass.
    if (!sample || sample->final || Clock::now() >= deadline) return sample;
    source.wait_for_growth(source.len(), kGrowthWait);
  }
}

}  // namespace

SampledSchema empty_schema() { return choose_default_columns(SampleStats(std::nullopt)); }

std::expected<CompiledViewHandle, ViewError> compile_for_schema(const ViewSpec& spec,
                                                                const SampledSchema& schema) {
  return compile_view_shared(spec, schema.time, schema.level, schema.message);
}

std::expected<SchemaSetup, RecordError> set_up_start(
    StartInput input, const TimeFormat& time_format, const ViewSpec& spec,
    const std::optional<std::vector<std::string>>& column_names, const StartRules& rules,
    std::optional<Resample> resample) {
  SchemaSetup setup;
  if (auto* source = std::get_if<std::reference_wrapper<const Source>>(&input)) {
    auto sampled = settled_sample(source->get(), time_format, rules.settle);
    if (!sampled) return std::unexpected(std::move(sampled.error()));
    setup.schema = std::move(sampled->schema);
    setup.lines = sampled->lines;
    setup.final = sampled->final;
  } else if (auto* stats = std::get_if<SampleStats>(&input)) {
    setup.schema = choose_default_columns(std::move(*stats));
  } else {
    setup.schema = std::move(std::get<SampledSchema>(input));
  }
  setup.view = compile_for_schema(spec, setup.schema);
  // With `final_stays`, a final flag from the setup in use stays set even when the new sample is
  // not final.
  if (resample && rules.final_stays) setup.final = setup.final || resample->final;
  if (resample && resample->user_columns) {
    setup.columns = std::move(*resample->user_columns);
    setup.named = true;
    setup.first_column = resample->first_column;
    return setup;
  }
  ChosenColumns chosen = choose_columns(setup.schema, column_names, rules.names);
  setup.columns = std::move(chosen.columns);
  setup.named = chosen.named;
  setup.warnings = std::move(chosen.warnings);
  if (resample && !setup.columns.empty()) {
    // Clamps the carried-over first column, e.g. 5 with 3 chosen columns gives 2. It is skipped
    // when no columns are chosen, where size() - 1 would wrap.
    setup.first_column = std::min<std::uint64_t>(resample->first_column, setup.columns.size() - 1);
  }
  return setup;
}

}  // namespace kesa
