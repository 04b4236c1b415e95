// Row pages: GET .../rows (the unfiltered view "all") and GET .../views/{id}/rows answer one page
// of up to 200 rows of a view, read forward or backward from a cursor or a byte offset, with
// each row's record id, cursor, physical line, parse status, level, cells, search hit and (with
// a selection session) membership, the cursors at both ends and whether more rows may lie
// beyond them.
//
// The handler checks the request on the I/O worker (the cursor check reads one byte), takes one
// of the four scan permits without waiting, and scans on the blocking pool within 32 MiB and
// 100 ms, so a sparse view answers a short page with cursors to continue from. The permit lives
// as long as the job, not the request; a client that goes away cancels the scan.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/selection.hpp"
#include "core/table/columns.hpp"
#include "core/view/view.hpp"
#include "web/api/api_match.hpp"
#include "web/http/api_error.hpp"

namespace kesa::web {

class WebState;

inline constexpr std::uint64_t DEFAULT_PAGE_ROWS = 100;
inline constexpr std::uint64_t MAX_PAGE_ROWS = 200;
inline constexpr std::size_t MAX_PAGE_COLUMNS = 64;
inline constexpr std::uint64_t PAGE_SCAN_BYTES = 32ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds PAGE_SCAN_TIME{100};

// The query string of a rows request; every field optional, other keys ignored.
struct RowsQuery {
  std::optional<std::string> cursor;
  std::optional<std::uint64_t> at;
  std::optional<std::string> direction;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> selection_id;
  std::optional<std::string> columns;
};

// Why a query number was refused.
struct QueryNumberError {
  enum class Kind : std::uint8_t {
    kEmpty,         // "cannot parse integer from empty string"
    kInvalidDigit,  // "invalid digit found in string"
    kTooLarge,      // "number too large to fit in target type"
  };
  Kind kind = Kind::kInvalidDigit;
  std::string text;

  static QueryNumberError of(Kind kind);
  const std::string& message() const { return text; }
  bool operator==(const QueryNumberError&) const = default;
};

// An unsigned decimal as the query decoder reads it: an optional "+", then digits.
std::expected<std::uint64_t, QueryNumberError> parse_query_u64(std::string_view text);

// The query; a refusal's text is the whole plain-text 400 body.
std::expected<RowsQuery, QueryStringError> read_rows_query(std::string_view query);

// The columns a page shows: the state's column list when absent or empty, else the ids between
// commas (empty pieces kept) resolved in order: over 64 is 400 TOO_MANY_COLUMNS, an unknown id
// 400 BAD_COLUMN.
std::expected<std::vector<Column>, ApiError> parse_view_columns(
    const WebState& state, const std::optional<std::string>& text);

// What the job needs, checked and captured by the handler.
struct RowsRequest {
  std::string view_id;
  CompiledViewHandle view;
  std::uint64_t start = 0;
  bool backward = false;
  std::uint64_t limit = DEFAULT_PAGE_ROWS;
  std::vector<Column> columns;
  std::optional<Selection> selection;
};

// The checks of a rows request in their order (view, limit, direction, position, columns,
// selection); the scan permit is taken after them by the handler.
std::expected<RowsRequest, ApiError> prepare_rows_request(WebState& state, std::string_view view_id,
                                                          const RowsQuery& query);

// The page scan and the JSON page (blocking; any thread). `cancel` stops the scan early.
std::expected<std::string, ApiError> build_rows_page(const WebState& state,
                                                     const RowsRequest& request,
                                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace kesa::web
