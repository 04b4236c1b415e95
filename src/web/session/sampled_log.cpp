#include "web/session/sampled_log.hpp"

#include <functional>

#include "core/table/schema_setup.hpp"

namespace kesa::web {
namespace {

// A re-sample samples once and chooses the columns from the start's names again. Views are
// compiled per request, so the re-sample sets up only the empty one, which costs nothing.
constexpr StartRules kWebResample{.settle = {}, .names = {}, .final_stays = true};

}  // namespace

SampledLog::SampledLog(SampledLogInit init)
    : source_(std::move(init.source)),
      time_format_(std::move(init.time_format)),
      default_view_(std::move(init.default_view)),
      column_names_(std::move(init.column_names)),
      schema_(std::move(init.schema)),
      columns_(std::move(init.columns)),
      sample_final_(init.sample_final) {}

void SampledLog::resample() {
  const bool final = sample_final();
  if (final) return;
  auto setup = set_up_start(
      std::cref(*source_->source), time_format_, ViewSpec{}, column_names_, kWebResample,
      Resample{.user_columns = std::nullopt, .first_column = 0, .final = final});
  if (!setup) return;  // tried again at the next request
  replace_sample(std::make_shared<const SampledSchema>(std::move(setup->schema)),
                 std::move(setup->columns), setup->final);
}

void SampledLog::replace_sample(SchemaHandle schema, std::vector<Column> columns, bool final) {
  schema_.store(std::move(schema));
  columns_.store(std::move(columns));
  if (final) sample_final_.store(true, std::memory_order_relaxed);
}

}  // namespace kesa::web
