#include "core/table/schema_setup.hpp"

#include <memory>
#include <utility>

#include "core/table/default_columns.hpp"

namespace kesa {

SampledSchema empty_schema() { return choose_default_columns(SampleStats(std::nullopt)); }

std::expected<CompiledViewHandle, ViewError> compile_for_schema(const ViewSpec& spec,
                                                                const SampledSchema& schema) {
  return compile_view_shared(spec, schema.time, schema.level, schema.message);
}

std::expected<SchemaSetup, ViewError> set_up_schema(
    SampledSchema schema, const ViewSpec& spec,
    const std::optional<std::vector<std::string>>& column_names) {
  auto view = compile_for_schema(spec, schema);
  if (!view) return std::unexpected(std::move(view.error()));
  SchemaSetup setup;
  setup.columns = resolve_columns(schema, column_names);
  setup.view = std::move(*view);
  setup.schema = std::move(schema);
  return setup;
}

std::expected<SchemaSetup, SchemaSetupError> sample_and_set_up(
    const Source& source, const TimeFormat& time_format, const ViewSpec& spec,
    const std::optional<std::vector<std::string>>& column_names) {
  auto sampled = sample_source(source, time_format);
  if (!sampled) {
    SchemaSetupError error;
    error.sample = std::move(sampled.error());
    return std::unexpected(std::move(error));
  }
  auto setup = set_up_schema(std::move(sampled->schema), spec, column_names);
  if (!setup) {
    SchemaSetupError error;
    error.kind = SchemaSetupError::kView;
    error.view = std::move(setup.error());
    return std::unexpected(std::move(error));
  }
  setup->lines = sampled->lines;
  setup->final = sampled->final;
  return std::move(*setup);
}

}  // namespace kesa
