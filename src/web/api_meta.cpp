/*
 * Builds the JSON answer for the meta route. `get_meta` runs as a blocking job: it first calls
 * `resample_columns` to refresh the shared schema and column list, then `meta_json` writes the
 * source, index progress, columns, initial view, limits and browser key bindings as one compact
 * object. `append_api_column` renders each column, both for the configured columns and for every
 * field column of the sampled schema. `meta_json` loads the shared schema and columns once each
 * into locals, so the whole body is written from a single value of each.
 */
#include "web/api_meta.hpp"

#include <array>
#include <memory>

#include "core/export/copy_text.hpp"
#include "core/json/json_writer.hpp"
#include "core/table/sample.hpp"
#include "core/text/display.hpp"
#include "core/view/query.hpp"
#include "key_bindings.hpp"
#include "web/api_views.hpp"
#include "web/api_views_rows.hpp"
#include "web/handlers.hpp"
#include "web/state.hpp"
#include "web/text_forms.hpp"
#include "web/view_spec_json.hpp"

namespace kesa::web {
namespace {

// Reported to the client as "max_copy_bytes" in the limits object.
constexpr std::uint64_t kMaxCopyBytes = COPY_LIMIT_BYTES;
constexpr std::uint64_t kMaxSelectionActions = 1000;

// The fallback after the switch gives a role value outside the three cases the name "time", so the
// output always carries a role string.
std::string_view role_name(Role role) {
  switch (role) {
    case Role::kTime:
      return "time";
    case Role::kLevel:
      return "level";
    case Role::kMessage:
      return "message";
  }
  return "time";
}

// Writes a JSON array with a comma before every element but the first; an empty vector gives "[]".
void append_columns(std::string& out, const std::vector<Column>& columns) {
  out += '[';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    append_api_column(out, columns[i]);
  }
  out += ']';
}

}  // namespace

// Key order is id, label, kind, then role or path depending on the kind, then width and flex. For
// example, a semantic level column of width 8 that is not flex gives
// {"id":…,"label":…,"kind":"semantic","role":"level","width":8,"flex":false}. Id and label go
// through `append_json_text`, so ill-formed UTF-8 in them is replaced; role names are fixed text
// and are only quoted.
void append_api_column(std::string& out, const Column& column) {
  out += R"({"id":)";
  append_json_text(out, column.id);
  out += R"(,"label":)";
  append_json_text(out, column.label);
  switch (column.source.kind) {
    case ColumnSource::Kind::kSemantic:
      out += R"(,"kind":"semantic","role":)";
      json::append_quoted(out, role_name(column.source.role));
      break;
    case ColumnSource::Kind::kPath:
      out += R"(,"kind":"path","path":)";
      // The path comes from the data, so its formatted text is written through `append_json_text`
      // rather than plain quoting.
      append_json_text(out, column.source.path.fmt());
      break;
    case ColumnSource::Kind::kRaw:
      out += R"(,"kind":"raw")";
      break;
  }
  out += R"(,"width":)";
  json::append_uint(out, column.width);
  // The closing brace of the column object is part of these literals.
  out += column.flex ? R"(,"flex":true})" : R"(,"flex":false})";
}

// Once a final sample has been stored, this returns at once. A failed sample leaves the schema and
// columns as they were.
void resample_columns(WebState& state) {
  if (state.sample_final.load(std::memory_order_relaxed)) return;
  auto sample = sample_source(*state.source->source, state.time_format);
  if (!sample) return;  // tried again at the next request
  std::vector<Column> columns = resolve_columns(sample->schema, state.column_names);
  // The schema is stored before the columns resolved from it.
  state.schema.store(std::make_shared<const SampledSchema>(std::move(sample->schema)));
  state.columns.store(std::move(columns));
  // Only ever from false to true: a concurrent non-final sample never undoes a final one.
  if (sample->final) state.sample_final.store(true, std::memory_order_relaxed);
}

std::string meta_json(const WebState& state) {
  // The index before the source's length, so "scanned_bytes" never exceeds "size_bytes".
  const IndexProgress progress = state.source->index->progress();
  const SchemaHandle schema = state.schema.load();
  const std::vector<Column> columns = state.columns.load();
  const Source& source = *state.source->source;

  std::string out;
  out.reserve(4096);
  out += R"({"api_version":)";
  json::append_uint(out, API_VERSION);
  out += R"(,"generation":)";
  json::append_quoted(out, format_generation(source.generation()));
  out += R"(,"source":{"display_name":)";
  json::append_quoted(out, sanitize_bytes(source.display_name()));
  out += R"(,"size_bytes":)";
  json::append_uint(out, source.len());
  out += R"(,"bytes_available":)";
  json::append_uint(out, source.len());
  out += R"(,"complete":)";
  out += source.is_complete() ? "true" : "false";
  out += R"(},"index":{"scanned_bytes":)";
  json::append_uint(out, progress.bytes_indexed);
  out += R"(,"total_physical_lines":)";
  // "total_physical_lines" is null until the index knows the total; "complete" below is taken from
  // the same optional, so the two always agree.
  if (progress.total_lines) {
    json::append_uint(out, *progress.total_lines);
  } else {
    out += "null";
  }
  out += R"(,"complete":)";
  out += progress.total_lines ? "true" : "false";
  out += R"(},"columns":)";
  append_columns(out, columns);
  out += R"(,"all_columns":)";
  append_columns(out, all_field_columns(*schema));
  out += R"(,"initial_view":)";
  append_view_spec_json(out, state.default_view);
  out += R"(,"limits":{"max_page_size":)";
  json::append_uint(out, MAX_PAGE_ROWS);
  out += R"(,"max_copy_bytes":)";
  json::append_uint(out, kMaxCopyBytes);
  out += R"(,"max_query_bytes":)";
  json::append_uint(out, MAX_QUERY_BYTES);
  out += R"(,"max_selection_actions":)";
  json::append_uint(out, kMaxSelectionActions);
  out += R"(},"keys":[)";
  bool first = true;
  // Bindings of the browser section are written in the order they are returned; `first` keeps the
  // commas between entries.
  for (const cli::KeyBinding& row : cli::key_bindings_of(cli::KeySection::kBrowser)) {
    if (!first) out += ',';
    first = false;
    out += R"({"keys":)";
    json::append_quoted(out, row.keys);
    out += R"(,"action":)";
    json::append_quoted(out, row.action);
    out += '}';
  }
  out += "]}";
  return out;
}

void get_meta(const StateHandle& state, HttpRequest, Respond respond) {
  // The state handle is captured by value, so the state stays alive for the blocking job.
  run_blocking(*state, std::move(respond), [state] {
    resample_columns(*state);
    return json_response(meta_json(*state));
  });
}

}  // namespace kesa::web
