// Views as the browser names them: POST .../views compiles a view spec (`ViewSpec`) against the
// current schema and stores it under a new id ("v" + number); `lookup_view` turns an id from a
// request back into the compiled view ("all" is the unfiltered view, compiled afresh against the
// current schema and never stored); `resolve_column_id` turns column ids into columns.
//
// Runs on the I/O workers: compiling and the store's bookkeeping are short and read no log. The
// schema's read lock is released before the store's mutex is taken.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/table/columns.hpp"
#include "core/view/query.hpp"
#include "core/view/view.hpp"
#include "web/http/api_error.hpp"

namespace kesa::web {

// 413 QUERY_TOO_LONG when the search needle, then the field-filter needle, is longer than
// MAX_QUERY_BYTES (the prompts' limit, query.hpp).
std::expected<void, ApiError> check_query_lengths(const ViewSpec& spec);

// One column per id, in order, duplicates kept; the first id that names no column ends it with
// 400 BAD_COLUMN "unknown column id".
std::expected<std::vector<Column>, ApiError> resolve_column_id(const SampledSchema& schema,
                                                               std::span<const std::string> ids);

}  // namespace kesa::web
