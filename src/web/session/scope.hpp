// Scopes: the record set a copy or an export acts on (one record, a view's rows, or a selection
// session's records), as the request names it, and `resolve_scope`, which fixes it into the
// core's `JobRequest` at the moment of the request.
//
// `resolve_scope` runs on the request's thread; it takes the view store's or the session store's
// lock and the schema's read lock one after the other, each briefly, and reads log data only for
// the line-start test of a record id. The result holds copies or shared immutable views, so jobs
// use it without any lock of `WebState`.
#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "core/export/export.hpp"
#include "web/http/api_error.hpp"

namespace kesa::web {

class WebState;

struct ScopeRequest {
  struct Selected {
    std::string selection_id;
    bool operator==(const Selected&) const = default;
  };
  struct Record {
    std::string id;  // a record id text
    bool operator==(const Record&) const = default;
  };
  struct View {
    std::string view_id;
    bool operator==(const View&) const = default;
  };
  std::variant<Selected, Record, View> value;

  bool operator==(const ScopeRequest&) const = default;
};

// The job request for `scope` with the caller's format and columns (kept on success, dropped on
// failure). Errors: those of the selection lookup, the record id or the view lookup, unchanged.
std::expected<JobRequest, ApiError> resolve_scope(WebState& state, ScopeRequest scope,
                                                  ExportFormat format, std::vector<Column> columns);

}  // namespace kesa::web
