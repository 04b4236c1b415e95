// Exports in two requests. POST .../exports (`create_export`) checks and resolves everything an
// export needs at that moment (columns, the scope fixed into a record set, the format), picks
// the download file name and keeps the result under a fresh one-time ticket (at most 16 pending,
// 60 s each). GET .../exports/{ticket}/download (`download_export`) takes the ticket, admits at
// most two downloads at once and answers 200 at once with a body that a blocking job writes
// while the browser reads it (web/export_stream.hpp).
//
// Both handlers run on an I/O thread and never block: the ticket store's mutex is held only to
// purge, count, insert or take; the schema and column list are copied under their read locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/table/columns.hpp"
#include "web/api/selection_request_json.hpp"
#include "web/http/api_error.hpp"

namespace kesa::web {

class WebState;

inline constexpr std::size_t MAX_EXPORT_COLUMNS = 256;

// The columns an export writes: none given -> the session's current columns; "all" -> every
// discovered column; a list -> each id in order (400 TOO_MANY_COLUMNS over 256, checked first;
// 400 BAD_COLUMN at the first unknown id); any other text -> 400 BAD_COLUMNS.
std::expected<std::vector<Column>, ApiError> resolve_export_columns(
    const WebState& state, const SampledSchema& schema,
    const std::optional<ColumnsRequest>& columns);

// {"ticket":...,"filename":...,"expires_in_seconds":...}, the lifetime of a ticket in seconds.
std::string export_ticket_json(const std::string& ticket, const std::string& file_name);

}  // namespace kesa::web
