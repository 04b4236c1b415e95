/*
 * Turns a request's scope, which is a selection id, a record id or a view id, into a job scope. It
 * then fills the core's job request with the caller's columns and format and the log's time
 * format, source name and current schema. Selections and views come from their stores, while a
 * record id becomes a fresh one-record selection.
 */
#include "web/session/scope.hpp"

#include <utility>

#include "web/session/selection_store.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"
#include "web/session/view_store.hpp"

namespace kesa::web {
namespace {

std::expected<JobScope, ApiError> scope_of(WebState& state, ScopeRequest& request) {
  const Source& source = *state.log().source()->source;
  if (auto* selected = std::get_if<ScopeRequest::Selected>(&request.value)) {
    auto selection = lookup_selection(state, selected->selection_id);
    if (!selection) return std::unexpected(std::move(selection.error()));
    return JobScope::of_selection(std::move(*selection));
  }
  if (auto* record = std::get_if<ScopeRequest::Record>(&request.value)) {
    // Yields the record's generation and byte offset, or the parse error unchanged.
    auto ref = parse_record_id(source, record->id);
    if (!ref) return std::unexpected(std::move(ref.error()));
    Selection one(ref->generation);
    // A fresh selection holds nothing, so toggling the offset marks it; the line itself is not
    // read here (a selection only needs its offset to hold a mark).
    auto marked = one.toggle_mark(ref->generation, ScanLine(std::string_view(), ref->offset));
    // Marking an offset in a fresh selection is not expected to fail, so a failure is reported as
    // an internal error.
    if (!marked) return std::unexpected(internal_error());
    return JobScope::of_selection(std::move(one));
  }
  // The other two alternatives returned above, so this get cannot throw.
  const auto& view = std::get<ScopeRequest::View>(request.value);
  auto compiled = lookup_view(state, view.view_id);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // The view scope takes the source's length as it is at this moment.
  return JobScope::of_view(std::move(*compiled), source.len());
}

}  // namespace

std::expected<JobRequest, ApiError> resolve_scope(WebState& state, ScopeRequest scope,
                                                  ExportFormat format,
                                                  std::vector<Column> columns) {
  auto job_scope = scope_of(state, scope);
  if (!job_scope) return std::unexpected(std::move(job_scope.error()));
  JobRequest request;
  request.columns = std::move(columns);
  request.time_format = state.log().time_format();
  request.source_name = state.log().source()->source->display_name();
  request.scope = std::move(*job_scope);
  // A copy of the current schema handle, so a later re-sample does not change the schema this job
  // uses.
  request.schema = state.log().schema();
  request.format = format;
  return request;
}

}  // namespace kesa::web
