/*
 * Turns parsed records into a table row's cell texts and its level. A RowCellsPlan is built once
 * from the role keys and columns: it collects the distinct first keys of every path, groups them
 * by byte length with a first-byte bitmask per group, and picks the target column for malformed
 * lines. For each object row, index_members reads the members and then reuses or fills a
 * remembered shape of key positions. After that, role_value and path_value read values through
 * those positions for object_cells or object_values. index_members must run before any lookup for
 * a row, because every lookup reads members_ and shape_.
 */
#include "core/table/cells.hpp"

#include <algorithm>
#include <cstring>

#include "core/table/value_text.hpp"
#include "core/text/ascii.hpp"
#include "core/text/display.hpp"
#include "core/text/same_bytes.hpp"
#include "core/view/view.hpp"

namespace kesa {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// An unrecognised level value: its text in upper case. Upper-casing comes before sanitising so
// that the escapes keep their lower-case letters (\e, \x1b).
void append_unknown_level_text(std::string& out, const json::FieldRef& value) {
  std::string text;
  value.append_text(text);
  const std::string_view kept =
      std::string_view(text).substr(0, prefix_of_chars(text, kCellTextCap));
  out.append(sanitize_text(to_upper_full(kept)).view());
}

// Whether two keys of one length can be equal under ASCII case folding: their first bytes
// agree apart from the case bit. A cheap test before comparing.
bool may_fold_equal(std::string_view a, std::string_view b) {
  // An empty a means both keys are empty, since callers pass keys of one length, so they match.
  // Example: 'L' (0x4C) and 'l' (0x6C) differ only in 0x20, so the masked xor is zero. Bytes such
  // as '@' and '`' also pass, which is why ascii_iequals still decides.
  return a.empty() ||
         ((static_cast<unsigned char>(a[0]) ^ static_cast<unsigned char>(b[0])) & ~0x20u) == 0;
}

// The bit of a key's first byte, case bit set, modulo 64: keys that may_fold_equal share it.
std::uint64_t first_byte_bit(std::string_view key) {
  // Precondition: key is not empty, and callers check this. Example: 'L' | 0x20 = 0x6C = 108, and
  // 108 & 63 = 44, so 'L' and 'l' both set bit 44. Other first bytes can share a bit, so a set bit
  // only means a match is possible.
  return std::uint64_t{1} << ((static_cast<unsigned char>(key[0]) | 0x20u) & 63u);
}

// The preview is cut at kRawPreviewBytes bytes before sanitising. The mark is appended when bytes
// were cut here or the reader had already cut the line.
void append_raw_preview(std::string& out, std::string_view raw, bool truncated) {
  out.append(sanitize_bytes(raw.substr(0, kRawPreviewBytes)));
  if (raw.size() > kRawPreviewBytes || truncated) out.append(kEllipsis);
}

// The column for a malformed line's tag is the first raw or message column, else the first
// flexible column, else the last. Precondition: columns is not empty, since size() - 1 would wrap;
// the constructor only calls this then.
std::size_t target_column(const std::vector<Column>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnSource& source = columns[i].source;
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

// Paths are tried in order: level paths through level_key_value, the others through lookup_path. A
// null value is skipped like an absent one, so the next path still gets its chance.
const json::Value* role_value(Role role, const RoleKeys& keys, const json::Object& object) {
  for (const FieldPath& path : keys.paths) {
    const json::Value* value =
        role == Role::kLevel ? level_key_value(path, object) : lookup_path(path, object);
    if (value != nullptr && !value->is_null()) return value;
  }
  return nullptr;
}

// A value reached that is not an object clears current, so any further segment gives null. A path
// with no segments also gives null, because value stays null.
const json::Value* exact_path_value(const FieldPath& path, const json::Object& object) {
  const json::Object* current = &object;
  const json::Value* value = nullptr;
  for (const std::string& segment : path.segments) {
    if (current == nullptr) return nullptr;
    value = current->find(segment);
    if (value == nullptr) return nullptr;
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
  // A valid object has no tag: the empty view.
  return {};
}

std::string raw_preview(const ParsedRecord& record) {
  std::string preview;
  append_raw_preview(preview, record.raw, record.raw_truncated);
  return preview;
}

// ---- RowCellsPlan

void detail::KeyMatch::see(
    std::uint32_t at, std::string_view key, std::string_view name,
    const std::vector<std::pair<std::string_view, json::FieldRef>>& members) {
  // An exact match always overwrites, so exact ends at the last member with this key. The folded
  // index is set once by the first case-folded match. After that, only members whose key equals
  // that member's key byte for byte move it. Example: members 'Level', 'LEVEL', 'Level' for the
  // name 'level' set folded to 0, keep it at 0, then set it to 2.
  if (key == name) {
    exact = at;
  } else if (folded == kNone) {
    if (ascii_iequals(key, name)) folded = at;
  } else if (key == members[folded].first) {
    folded = at;  // a repeat of the folded key: its last value counts
  }
}

RowCellsPlan::RowCellsPlan(const RoleKeys& time, const RoleKeys& level, const RoleKeys& message,
                           const std::vector<Column>& columns) {
  // Each path adds its first key to firsts_ through path_ref. Level paths may also add the flat
  // key.
  for (const FieldPath& path : time.paths) time_.push_back(path_ref(path, false));
  for (const FieldPath& path : level.paths) level_.push_back(path_ref(path, true));
  for (const FieldPath& path : message.paths) message_.push_back(path_ref(path, false));
  columns_.reserve(columns.size());
  for (const Column& column : columns) {
    ColumnPlan plan;
    plan.kind = column.source.kind;
    plan.role = column.source.role;
    if (plan.kind == ColumnSource::Kind::kPath) plan.path = path_ref(column.source.path, false);
    columns_.push_back(plan);
  }
  // With no columns, target_ stays 0; record_cells returns before using it then.
  if (!columns.empty()) target_ = target_column(columns);

  // Group the first keys by length for the member pass.
  std::uint32_t counts[kLengthBuckets] = {};
  // This is a counting sort by length: keys of kLengthBuckets - 1 bytes or more share the last
  // bucket. Example: firsts 'time', 'ts', 'msg' give bucket_start_ 0,0,0,1,2,3… and by_length_
  // 1,2,0, that is 'ts', 'msg', 'time'.
  for (std::string_view key : firsts_) ++counts[std::min(key.size(), kLengthBuckets - 1)];
  bucket_start_[0] = 0;
  for (std::size_t b = 0; b < kLengthBuckets; ++b)
    bucket_start_[b + 1] = bucket_start_[b] + counts[b];
  by_length_.assign(firsts_.size(), 0);
  std::uint32_t next[kLengthBuckets];
  std::copy(bucket_start_, bucket_start_ + kLengthBuckets, next);
  for (std::uint32_t j = 0; j < firsts_.size(); ++j) {
    const std::string_view key = firsts_[j];
    const std::size_t bucket = std::min(key.size(), kLengthBuckets - 1);
    by_length_[next[bucket]++] = j;
    // Empty keys set no bit. wanted_key skips the bitmask test for an empty key, so such keys are
    // still found.
    if (!key.empty()) bucket_firsts_[bucket] |= first_byte_bit(key);
  }
}

// A linear search keeps firsts_ free of duplicates, so paths that share a first segment share one
// KeyMatch. The views point into the borrowed paths' strings.
std::uint32_t RowCellsPlan::add_first(std::string_view key) {
  for (std::uint32_t j = 0; j < firsts_.size(); ++j) {
    if (firsts_[j] == key) return j;
  }
  firsts_.push_back(key);
  return static_cast<std::uint32_t>(firsts_.size() - 1);
}

// A path with no segments keeps first at kNone and so never finds a value. The flat key is added
// only for level paths that is_log_level_path accepts.
RowCellsPlan::PathRef RowCellsPlan::path_ref(const FieldPath& path, bool level_key) {
  PathRef ref;
  ref.path = &path;
  if (!path.segments.empty()) ref.first = add_first(path.segments[0]);
  if (level_key && is_log_level_path(path)) ref.flat = add_first(kFlatLogLevelKey);
  return ref;
}

// Each member is compared only with the first keys in its length bucket. The last bucket mixes
// lengths, so the size check is still needed.
void RowCellsPlan::match_members(Shape& shape, bool list) const {
  shape.matches.assign(firsts_.size(), detail::KeyMatch{});
  for (std::uint32_t at = 0; at < members_.size(); ++at) {
    const std::string_view key = members_[at].first;
    const std::size_t bucket = std::min(key.size(), kLengthBuckets - 1);
    for (std::uint32_t k = bucket_start_[bucket]; k < bucket_start_[bucket + 1]; ++k) {
      const std::uint32_t j = by_length_[k];
      const std::string_view name = firsts_[j];
      if (name.size() == key.size() && may_fold_equal(key, name)) {
        shape.matches[j].see(at, key, name, members_);
      }
    }
  }
  // Role lists are only filled for remembered shapes. For unshaped_ they stay empty, and present()
  // returns null for it, so role_value tries every path.
  if (!list) return;
  // The role keys that can give a value: their first key, or the flat level key, is there.
  const auto present = [&](const std::vector<PathRef>& keys, std::vector<std::uint32_t>& out) {
    out.clear();
    for (std::uint32_t k = 0; k < keys.size(); ++k) {
      const PathRef& key = keys[k];
      // found(true) accepts a folded match, as role_value reads role paths with folding.
      const bool first =
          key.first != kNone && shape.matches[key.first].found(true) != detail::KeyMatch::kNone;
      const bool flat =
          key.flat != kNone && shape.matches[key.flat].found(true) != detail::KeyMatch::kNone;
      if (first || flat) out.push_back(k);
    }
  };
  present(time_, shape.time);
  present(level_, shape.level);
  present(message_, shape.message);
}

bool RowCellsPlan::same_keys(const Shape& shape, std::uint64_t hash) const {
  // The hash and member count reject most other shapes cheaply. Each key's length and bytes are
  // then compared, so a hash collision cannot reuse wrong positions.
  if (!shape.filled || shape.hash != hash || shape.key_ends.size() != members_.size()) {
    return false;
  }
  std::uint32_t start = 0;
  for (std::size_t at = 0; at < members_.size(); ++at) {
    const std::string_view key = members_[at].first;
    const std::uint32_t end = shape.key_ends[at];
    // key_ends are cumulative. Example: the keys 'ts' and 'msg' are stored as 'tsmsg' with ends 2
    // and 5.
    if (end - start != key.size() ||
        !same_bytes(key.data(), shape.keys.data() + start, key.size())) {
      return false;
    }
    start = end;
  }
  return true;
}

// The function is static and takes the plan as a void pointer so that written_members can take it
// as a plain filter callback. The bitmask rejects most unwanted keys with one AND, before any
// string comparison.
bool RowCellsPlan::wanted_key(const void* plan, std::string_view key) {
  const RowCellsPlan& self = *static_cast<const RowCellsPlan*>(plan);
  const std::size_t bucket = std::min(key.size(), kLengthBuckets - 1);
  if (!key.empty() && (self.bucket_firsts_[bucket] & first_byte_bit(key)) == 0) return false;
  for (std::uint32_t k = self.bucket_start_[bucket]; k < self.bucket_start_[bucket + 1]; ++k) {
    const std::string_view name = self.firsts_[self.by_length_[k]];
    if (name.size() == key.size() && may_fold_equal(key, name) && ascii_iequals(key, name)) {
      return true;
    }
  }
  return false;
}

void RowCellsPlan::index_members(json::ObjectRef object) const {
  // A plan's first row, and objects too wide to remember, keep only the members whose keys
  // some path reads: the member pass below looks at no other.
  if (first_row_ || !object.written_members(members_, kShapeMembers)) {
    first_row_ = false;
    object.written_members(members_, &RowCellsPlan::wanted_key, this);
    match_members(unshaped_, false);
    shape_ = &unshaped_;
    return;
  }
  std::size_t key_bytes = 0;
  // The hash mixes the member count with each key's length and first byte. It only finds a place;
  // same_keys checks the bytes.
  std::uint64_t hash = members_.size();
  for (const auto& [key, value] : members_) {
    key_bytes += key.size();
    const std::uint64_t first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    hash = (hash ^ (key.size() << 8 | first)) * 0x9E3779B97F4A7C15ull;
  }
  // Key text beyond kShapeKeyBytes is not stored. Such rows take the pass into unshaped_ with all
  // their members kept.
  if (key_bytes > kShapeKeyBytes) {
    match_members(unshaped_, false);
    shape_ = &unshaped_;
    return;
  }
  // Shapes are allocated on the first row that can be remembered, so a single-row plan never
  // allocates them.
  if (shapes_.empty()) shapes_.resize(kShapes);
  // Two places per hash: the shape there, or the one less recently used is replaced.
  const std::size_t place = (hash >> 32) % kShapes;
  Shape* const places[2] = {&shapes_[place], &shapes_[place ^ 1]};
  // uses_ grows once per remembered lookup and serves as the clock for replacement.
  ++uses_;
  for (Shape* candidate : places) {
    if (same_keys(*candidate, hash)) {
      candidate->used = uses_;
      shape_ = candidate;
      return;
    }
  }
  // On a miss, the place with the lower used value is overwritten; an unfilled shape has 0. Ties
  // go to the first place.
  Shape& shape = places[0]->used <= places[1]->used ? *places[0] : *places[1];
  shape.used = uses_;
  shape.filled = true;
  shape.hash = hash;
  shape.keys.clear();
  shape.key_ends.clear();
  for (const auto& [key, value] : members_) {
    shape.keys.append(key);
    shape.key_ends.push_back(static_cast<std::uint32_t>(shape.keys.size()));
  }
  match_members(shape, true);
  shape_ = &shape;
}

const json::FieldRef* RowCellsPlan::first_value(std::uint32_t first, bool fold) const {
  if (first == kNone) return nullptr;
  // With fold false, found returns only an exact match.
  const std::uint32_t found = shape_->matches[first].found(fold);
  return found == detail::KeyMatch::kNone ? nullptr : &members_[found].second;
}

const json::FieldRef* RowCellsPlan::path_value(const PathRef& path, bool fold) const {
  // Most keys are not in the row at all: only a path whose first member is there is walked.
  const json::FieldRef* first = first_value(path.first, fold);
  const std::vector<std::string>& segments = path.path->segments;
  // A one-segment path ends at the member itself. Deeper paths need that member to be an object.
  if (first == nullptr || segments.size() == 1) return first;
  if (!first->is_object()) return nullptr;
  // Deeper levels use find_key with the same fold flag. The result lives in nested_ so a pointer
  // can be returned, and the next path_value call overwrites it.
  nested_ = find_key(first->as_object(), segments[1], fold);
  for (std::size_t i = 2; nested_ && i < segments.size(); ++i) {
    if (!nested_->is_object()) return nullptr;
    nested_ = find_key(nested_->as_object(), segments[i], fold);
  }
  return nested_ ? &*nested_ : nullptr;
}

const json::FieldRef* RowCellsPlan::role_value(const std::vector<PathRef>& keys,
                                               const std::vector<std::uint32_t>* present) const {
  // With a present list, only the listed path indices are tried, in their original order; without
  // one, every path is tried.
  const std::size_t count = present != nullptr ? present->size() : keys.size();
  for (std::size_t i = 0; i < count; ++i) {
    const PathRef& key = keys[present != nullptr ? (*present)[i] : i];
    const json::FieldRef* value = path_value(key, true);
    // Level keys log -> level fall back to the flat key "log.level" (see `level_key_value`).
    if ((value == nullptr || value->is_null()) && key.flat != kNone) {
      if (const json::FieldRef* flat = first_value(key.flat, true)) value = flat;
    }
    if (value != nullptr && !value->is_null()) return value;
  }
  return nullptr;
}

void RowCellsPlan::object_cells(json::ObjectRef object, std::string_view raw,
                                const TimeFormat& format, RowCells& row) const {
  // This call must come first, since every lookup below reads members_ and shape_.
  index_members(object);
  // The reset keeps a row with no level value from inheriting the previous row's level.
  row.level.reset();
  // An unrecognised level's value, kept for its column: the lookups below may replace what
  // `role_value` pointed to.
  std::optional<json::FieldRef> unknown_level;
  if (const json::FieldRef* level = role_value(level_, present(shape_->level))) {
    row.level = level_of_value(*level);
    if (!row.level) unknown_level = *level;
  }
  // resize keeps the existing strings and their storage; each cell is cleared before it is filled.
  row.cells.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ColumnPlan& column = columns_[i];
    std::string& cell = row.cells[i];
    cell.clear();
    switch (column.kind) {
      case ColumnSource::Kind::kSemantic:
        switch (column.role) {
          case Role::kTime:
            if (const json::FieldRef* value = role_value(time_, present(shape_->time))) {
              // A time value that append_time_value cannot format is shown as its plain cell text.
              if (!append_time_value(cell, format, *value, &offsets_)) {
                append_cell_text(cell, *value);
              }
            }
            break;
          case Role::kLevel:
            if (row.level) {
              cell.append(level_name(*row.level));
            } else if (unknown_level) {
              append_unknown_level_text(cell, *unknown_level);
            }
            break;
          case Role::kMessage:
            if (const json::FieldRef* value = role_value(message_, present(shape_->message))) {
              append_cell_text(cell, *value);
            }
            break;
        }
        break;
      case ColumnSource::Kind::kPath:
        // Field columns match exact keys (fold false), as exact_path_value does, while role paths
        // fold ASCII case.
        if (const json::FieldRef* value = path_value(column.path, false)) {
          append_cell_text(cell, *value);
        }
        break;
      case ColumnSource::Kind::kRaw:
        // Object rows pass false, so the mark appears only when raw exceeds kRawPreviewBytes.
        append_raw_preview(cell, raw, false);
        break;
    }
  }
}

void RowCellsPlan::object_values(json::ObjectRef object,
                                 std::vector<std::optional<json::FieldRef>>& values) const {
  index_members(object);
  values.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ColumnPlan& column = columns_[i];
    std::optional<json::FieldRef>& value = values[i];
    value.reset();
    switch (column.kind) {
      case ColumnSource::Kind::kSemantic:
        // Level values come straight from role_value, not through level_of_value, so an
        // unrecognised level is still returned.
        if (const json::FieldRef* found =
                column.role == Role::kTime    ? role_value(time_, present(shape_->time))
                : column.role == Role::kLevel ? role_value(level_, present(shape_->level))
                                              : role_value(message_, present(shape_->message))) {
          // The FieldRef is copied into the optional, so a nested value survives later calls that
          // replace nested_.
          value = *found;
        }
        break;
      case ColumnSource::Kind::kPath:
        if (const json::FieldRef* found = path_value(column.path, false)) value = *found;
        break;
      case ColumnSource::Kind::kRaw:
        break;
    }
  }
}

void RowCellsPlan::record_cells(const ParsedRecord& record, const TimeFormat& format,
                                RowCells& row) const {
  if (const auto object = record.object()) {
    object_cells(*object, record.raw, format, row);
    return;
  }
  // Only objects have a level.
  row.level.reset();
  row.cells.resize(columns_.size());
  for (std::string& cell : row.cells) cell.clear();
  // With no columns there is no target cell, so the row stays empty.
  if (columns_.empty()) return;
  std::string& cell = row.cells[target_];
  // A non-object line under a raw target shows only its preview. Other malformed lines get a
  // bracketed tag first. Example: invalid JSON under a message column becomes '[INVALID JSON] '
  // followed by the preview.
  if (record.status.kind == ParseStatus::kNonObject &&
      columns_[target_].kind == ColumnSource::Kind::kRaw) {
    append_raw_preview(cell, record.raw, record.raw_truncated);
    return;
  }
  cell.push_back('[');
  cell.append(malformed_tag(record.status.kind));
  cell.append("] ");
  append_raw_preview(cell, record.raw, record.raw_truncated);
}

RowCells row_cells(const RoleKeys& time, const RoleKeys& level, const RoleKeys& message,
                   const ParsedRecord& record, const std::vector<Column>& columns,
                   const TimeFormat& format) {
  RowCells row;
  // The throwaway plan reads one row through the first-row path, keeping only wanted members and
  // never allocating shapes.
  RowCellsPlan(time, level, message, columns).record_cells(record, format, row);
  return row;
}

RowCells row_cells(const SampledSchema& schema, const ParsedRecord& record,
                   const std::vector<Column>& columns, const TimeFormat& format) {
  return row_cells(schema.time, schema.level, schema.message, record, columns, format);
}

}  // namespace kesa
