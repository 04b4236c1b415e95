/*
 * Builds the session metadata answer and the constant health answer. `meta_json` first takes
 * snapshots of the index progress, schema, columns and source. It then writes them, the default
 * view, the handlers' limits and the browser key bindings into one compact object. `get_meta` runs
 * on a blocking job and re-samples the log before building, so each meta request is also a chance
 * to refresh the sample. `write_api_column` is the column descriptor that all three column lists
 * share.
 */
#include "web/api/api_meta.hpp"

#include <array>
#include <memory>

#include "core/export/copy_text.hpp"
#include "core/json/json_object_writer.hpp"
#include "core/text/display.hpp"
#include "core/view/query.hpp"
#include "key_bindings.hpp"
#include "web/api/api_selection_actions.hpp"
#include "web/api/api_views.hpp"
#include "web/api/api_views_rows.hpp"
#include "web/api/handlers.hpp"
#include "web/api/view_spec_json.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"

namespace kesa::web {
namespace {

std::string_view role_name(Role role) {
  switch (role) {
    case Role::kTime:
      return "time";
    case Role::kLevel:
      return "level";
    case Role::kMessage:
      return "message";
  }
  // Reached only for a value outside the three listed roles.
  return "time";
}

void write_columns(json::ObjectWriter& w, json::Name key, const std::vector<Column>& columns) {
  w.begin_array(key);
  for (const Column& column : columns) write_api_column(w, column);
  w.end_array();
}

}  // namespace

// The id and label go through `write_json_text`. The kind then decides the extra field: "role" for
// semantic columns, "path" for path columns, none for raw.
void write_api_column(json::ObjectWriter& w, const Column& column) {
  w.begin_object();
  write_json_text(w.key("id"), column.id);
  write_json_text(w.key("label"), column.label);
  switch (column.source.kind) {
    case ColumnSource::Kind::kSemantic:
      w.field("kind", "semantic").field("role", role_name(column.source.role));
      break;
    case ColumnSource::Kind::kPath:
      w.field("kind", "path");
      write_json_text(w.key("path"), column.source.path.fmt());
      break;
    case ColumnSource::Kind::kRaw:
      w.field("kind", "raw");
      break;
  }
  w.field("width", column.width).field("flex", column.flex);
  w.end_object();
}

std::string meta_json(const WebState& state) {
  // The index before the source's length, so "scanned_bytes" never exceeds "size_bytes".
  const IndexProgress progress = state.log().source()->index->progress();
  const SchemaHandle schema = state.log().schema();
  // The column list is held as a local vector for the rest of the build.
  const std::vector<Column> columns = state.log().columns();
  const Source& source = *state.log().source()->source;

  std::string out;
  out.reserve(4096);
  json::ObjectWriter w(out);
  w.field("api_version", API_VERSION);
  w.field("generation", format_generation(source.generation()));
  w.begin_object("source");
  w.field("display_name", sanitize_bytes(source.display_name()));
  w.field("size_bytes", source.len());
  // Both size fields carry the same length taken from the source.
  w.field("bytes_available", source.len());
  w.field("complete", source.is_complete());
  w.end_object();
  w.begin_object("index");
  w.field("scanned_bytes", progress.bytes_indexed);
  // "total_physical_lines" stays unset until indexing finishes, matching the "complete" flag
  // beside it.
  w.field("total_physical_lines", progress.total_lines);
  w.field("complete", progress.total_lines.has_value());
  w.end_object();
  write_columns(w, "columns", columns);
  // The choosable columns are derived from the schema snapshot, not from the current column list.
  write_columns(w, "all_columns", all_field_columns(*schema));
  w.begin_object("initial_view");
  write_view_spec_fields(w, state.log().default_view());
  w.end_object();
  // The limits the handlers enforce, each their own constant.
  w.begin_object("limits");
  w.field("max_page_size", MAX_PAGE_ROWS);
  w.field("max_copy_bytes", std::uint64_t{COPY_LIMIT_BYTES});
  w.field("max_query_bytes", MAX_QUERY_BYTES);
  w.field("max_selection_actions", std::uint64_t{MAX_BATCH_WEIGHT});
  w.end_object();
  w.begin_array("keys");
  // Only the browser section of the key bindings is listed.
  for (const cli::KeyBinding& row : cli::key_bindings_of(cli::KeySection::kBrowser)) {
    w.begin_object().field("keys", row.keys).field("action", row.action).end_object();
  }
  w.end_array();
  w.finish();
  return out;
}

void get_meta(const StateHandle& state, HttpRequest request, Respond respond) {
  run_blocking(*state, request.client_gone, std::move(respond), [state] {
    // The re-sample happens before the snapshot, so this answer already reflects any new sample.
    state->log().resample();
    return json_response(meta_json(*state));
  });
}

void get_health(const StateHandle&, HttpRequest, Respond respond) {
  // Answers without touching the state, so it works whatever the session is doing.
  respond(json_response("{\"ok\":true}"));
}

}  // namespace kesa::web
