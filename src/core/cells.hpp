// Row cells: the one place where a record becomes the display texts of a table row.
//
// The terminal table, the aligned plain table, HTML exports and browser-mode pages all call
// `row_cells`, so they show the same cells for the same record and columns: times formatted with
// the user's pattern, levels normalised, every record text sanitised, and lines that are not JSON
// objects shown with their tag and a capped preview in one target column. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/columns.hpp"
#include "core/level.hpp"
#include "core/record.hpp"
#include "core/timefmt.hpp"

namespace kesa {

// Bytes of a raw line shown in a preview; more are marked with "…".
inline constexpr std::size_t kRawPreviewBytes = 4096;

struct RowCells {
  std::vector<std::string> cells;  // one per column, in column order
  std::optional<Level> level;
};

// "NON-OBJECT", "INVALID JSON", "OVERSIZED"; empty for a valid object.
std::string_view malformed_tag(ParseStatus::Kind kind);

// The first kRawPreviewBytes of the raw line, lossily decoded and sanitised, then "…" when the
// line was longer (or read truncated).
std::string raw_preview(const ParsedRecord& record);

// The first of the role's key paths whose value is present and not null (keys fold ASCII case
// as in `lookup_path`; level keys are read with `level_key_value`); nullptr when there is none.
const json::Value* role_value(Role role, const RoleKeys& keys, const json::Object& object);
// The value under the path, walked through objects with exact keys only; nullptr when absent.
const json::Value* exact_path_value(const FieldPath& path, const json::Object& object);

RowCells row_cells(const RoleKeys& time, const RoleKeys& level, const RoleKeys& message,
                   const ParsedRecord& record, const std::vector<Column>& columns,
                   const TimeFormat& format);
RowCells row_cells(const SampledSchema& schema, const ParsedRecord& record,
                   const std::vector<Column>& columns, const TimeFormat& format);

}  // namespace kesa
