/*
 * Turns one parsed record into the display texts of a table row. row_cells reads the level through
 * the level keys first. If the line is not a valid JSON object, it puts a tagged raw preview into
 * one target column. Otherwise it fills each column from its source: roles through role_value and
 * semantic_cell, paths through exact_path_value, and raw columns through raw_preview. The schema
 * overload only unpacks the three key sets.
 */
#include "core/cells.hpp"

#include "core/display.hpp"
#include "core/view.hpp"

namespace kesa {
namespace {

// The mark appended to a preview that was cut.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// An unrecognised level value: its text in upper case. Upper-casing comes before sanitising so
// that the escapes keep their lower-case letters (\e, \x1b).
std::string unknown_level_text(const json::Value& value) {
  const CowText text = value_text(value);
  std::string_view kept = text.view();
  std::size_t chars = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Counts characters by their lead bytes, since bytes of the form 10xxxxxx continue a
    // character. The cut falls before lead byte number kCellTextCap+1, so exactly kCellTextCap
    // characters stay and no UTF-8 sequence is split.
    if ((static_cast<unsigned char>(kept[i]) & 0xC0) != 0x80 && chars++ == kCellTextCap) {
      kept = kept.substr(0, i);
      break;
    }
  }
  return std::move(sanitize_text(to_upper_full(kept))).into_string();
}

std::string semantic_cell(Role role, const RoleKeys& keys, const json::Object& object,
                          std::optional<Level> level, const TimeFormat& format) {
  const json::Value* value = role_value(role, keys, object);
  if (value == nullptr) return {};
  switch (role) {
    case Role::kTime:
      // A time value that format_time_value cannot render falls back to its plain cell text.
      if (auto text = format_time_value(format, *value)) return std::move(*text);
      return cell_text(*value);
    case Role::kLevel:
      // Uses the level that row_cells already read from the same keys.
      if (level) return std::string(level_name(*level));
      return unknown_level_text(*value);
    case Role::kMessage:
      break;
  }
  return cell_text(*value);
}

std::size_t target_column(const std::vector<Column>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnSource& source = columns[i].source;
    // For the malformed-line preview, the search prefers the first raw or message column, then the
    // first flex column, then the last column. row_cells returns early on an empty column list, so
    // the subtraction cannot wrap.
    if (source.kind == ColumnSource::Kind::kRaw ||
        (source.kind == ColumnSource::Kind::kSemantic && source.role == Role::kMessage)) {
      return i;
    }
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].flex) return i;
  }
  return columns.size() - 1;
}

}  // namespace

const json::Value* role_value(Role role, const RoleKeys& keys, const json::Object& object) {
  for (const FieldPath& path : keys.paths) {
    const json::Value* value =
        role == Role::kLevel ? level_key_value(path, object) : lookup_path(path, object);
    // A null value counts as absent, so the next key path is tried.
    if (value != nullptr && !value->is_null()) return value;
  }
  return nullptr;
}

const json::Value* exact_path_value(const FieldPath& path, const json::Object& object) {
  const json::Object* current = &object;
  const json::Value* value = nullptr;
  for (const std::string& segment : path.segments) {
    if (current == nullptr) return nullptr;
    value = current->find(segment);
    if (value == nullptr) return nullptr;
    // Descends only through objects: a path that goes on past a non-object value yields nullptr at
    // the next segment, and an empty path yields nullptr.
    current = value->is_object() ? &value->as_object() : nullptr;
  }
  return value;
}

std::string_view malformed_tag(ParseStatus::Kind kind) {
  switch (kind) {
    case ParseStatus::kNonObject:
      return "NON-OBJECT";
    case ParseStatus::kInvalidJson:
      return "INVALID JSON";
    case ParseStatus::kOversized:
      return "OVERSIZED";
    case ParseStatus::kValidObject:
      break;
  }
  return {};
}

std::string raw_preview(const ParsedRecord& record) {
  const std::string_view raw = record.raw;
  std::string preview = sanitize_bytes(raw.substr(0, kRawPreviewBytes));
  // The mark is added both when this preview cut the line and when the reader had already
  // truncated it.
  if (raw.size() > kRawPreviewBytes || record.raw_truncated) preview.append(kEllipsis);
  return preview;
}

RowCells row_cells(const RoleKeys& time, const RoleKeys& level, const RoleKeys& message,
                   const ParsedRecord& record, const std::vector<Column>& columns,
                   const TimeFormat& format) {
  RowCells row;
  const json::Object* object =
      record.value && record.value->is_object() ? &record.value->as_object() : nullptr;
  if (object != nullptr) {
    if (const json::Value* value = role_value(Role::kLevel, level, *object))
      row.level = level_of_value(*value);
  }
  // Each column gets a cell, left empty where no value is found; the level was read before this,
  // even for an empty column list.
  row.cells.resize(columns.size());
  if (columns.empty()) return row;

  if (record.status.kind != ParseStatus::kValidObject || object == nullptr) {
    const std::size_t target = target_column(columns);
    const bool raw_target = columns[target].source.kind == ColumnSource::Kind::kRaw;
    std::string preview = raw_preview(record);
    // A line that is valid JSON but not an object goes untagged into a raw column, where the
    // preview is the cell itself. Every other case gets a "[TAG] " prefix, e.g. "[INVALID JSON]
    // {oops".
    if (record.status.kind == ParseStatus::kNonObject && raw_target) {
      row.cells[target] = std::move(preview);
    } else {
      std::string& cell = row.cells[target];
      cell.reserve(preview.size() + 16);
      cell.push_back('[');
      cell.append(malformed_tag(record.status.kind));
      cell.append("] ");
      cell.append(preview);
    }
    return row;
  }

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnSource& source = columns[i].source;
    switch (source.kind) {
      case ColumnSource::Kind::kSemantic: {
        const RoleKeys& keys = source.role == Role::kTime    ? time
                               : source.role == Role::kLevel ? level
                                                             : message;
        row.cells[i] = semantic_cell(source.role, keys, *object, row.level, format);
        break;
      }
      case ColumnSource::Kind::kPath:
        if (const json::Value* value = exact_path_value(source.path, *object)) {
          row.cells[i] = cell_text(*value);
        }
        break;
      case ColumnSource::Kind::kRaw:
        row.cells[i] = raw_preview(record);
        break;
    }
  }
  return row;
}

RowCells row_cells(const SampledSchema& schema, const ParsedRecord& record,
                   const std::vector<Column>& columns, const TimeFormat& format) {
  return row_cells(schema.time, schema.level, schema.message, record, columns, format);
}

}  // namespace kesa
