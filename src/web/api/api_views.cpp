/*
 * Provides the view steps that other endpoints share: query-length checks, column-id resolution,
 * and turning a view id into a compiled view. It also provides the POST handler that compiles and
 * stores a new view. create_view goes in a fixed order: body parse, query lengths, then
 * compilation against the current schema. Only after all of these does it draw an id, so a
 * rejected spec uses no id.
 */
#include "web/api/api_views.hpp"

#include <fmt/format.h>

#include "core/json/json_object_writer.hpp"
#include "core/table/schema_setup.hpp"
#include "web/api/handlers.hpp"
#include "web/api/request_json.hpp"
#include "web/api/view_spec_json.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"

namespace kesa::web {
namespace {

// Every compile failure is answered as 400 BAD_VIEW carrying the view error's own message.
ApiError bad_view(const ViewError& error) { return bad_request("BAD_VIEW", error.message()); }

}  // namespace

std::expected<void, ApiError> check_query_lengths(const ViewSpec& spec) {
  // Both needles are tested in one expression, so the answer does not say which one was too long.
  // Lengths are in bytes; the message states the limit in KiB by dividing by 1024.
  const bool too_long = (spec.search && spec.search->needle.size() > MAX_QUERY_BYTES) ||
                        (spec.field_filter && spec.field_filter->needle.size() > MAX_QUERY_BYTES);
  if (too_long) {
    return std::unexpected(
        ApiError{413, "QUERY_TOO_LONG",
                 fmt::format("query text is limited to {} KiB", MAX_QUERY_BYTES / 1024)});
  }
  return {};
}

std::expected<std::vector<Column>, ApiError> resolve_column_id(const SampledSchema& schema,
                                                               std::span<const std::string> ids) {
  std::vector<Column> columns;
  columns.reserve(ids.size());
  for (const std::string& id : ids) {
    std::optional<Column> column = column_from_id(schema, id);
    if (!column) return std::unexpected(bad_request("BAD_COLUMN", "unknown column id"));
    columns.push_back(std::move(*column));
  }
  return columns;
}

std::expected<CompiledViewHandle, ApiError> lookup_view(WebState& state, std::string_view id) {
  // "all" is matched before the store is asked. Its empty spec is compiled against the schema each
  // time, and a failure there is answered as 400 BAD_VIEW too.
  if (id == "all") {
    const SchemaHandle schema = state.log().schema();
    auto view = compile_for_schema(ViewSpec{}, *schema);
    if (!view) return std::unexpected(bad_view(view.error()));
    return std::move(*view);
  }
  auto found = state.views().find(id);
  if (found) return std::move(*found);
  // The store tells an expired view from one it never held, so the client is told to create it
  // again rather than that the id is wrong.
  if (found.error() == ViewStore::Miss::kExpired) {
    return std::unexpected(ApiError{404, "VIEW_EXPIRED", "view expired; create it again"});
  }
  return std::unexpected(ApiError{404, "UNKNOWN_VIEW", "unknown view"});
}

void create_view(const StateHandle& state, HttpRequest request, Respond respond) {
  auto spec = read_json_body(request, read_view_spec);
  if (!spec) {
    respond(spec.error().response());
    return;
  }
  if (auto ok = check_query_lengths(*spec); !ok) {
    respond_error(respond, ok.error());
    return;
  }
  const SchemaHandle schema = state->log().schema();
  auto view = compile_for_schema(*spec, *schema);
  if (!view) {
    respond_error(respond, bad_view(view.error()));
    return;
  }
  // The number comes from the same counter given to selection creation, and is drawn only after
  // compilation has succeeded.
  std::string id = "v" + std::to_string(state->ids().take());
  state->views().insert(id, std::move(*view));
  std::string out;
  json::ObjectWriter w(out);
  w.field("view_id", id);
  w.field("generation", format_generation(state->log().source()->source->generation()));
  w.finish();
  respond(json_response(std::move(out)));
}

}  // namespace kesa::web
