// Row cells: the one place where a record becomes the display texts of a table row.
//
// The terminal table, the aligned plain table, HTML exports and browser-mode pages all read
// their rows through a `RowCellsPlan` (`row_cells` runs one for a single row), so they show the
// same cells for the same record and columns: times formatted with the user's pattern, levels
// normalised, every record text sanitised, and lines that are not JSON objects shown with their tag
// and a capped preview in one target column. The functions are pure and safe on any thread; a plan
// borrows its keys and columns and serves one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_access.hpp"
#include "core/record/level.hpp"
#include "core/record/record.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"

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

// The cells of many rows read with the same role keys and columns. The first key of every path
// a row reads is looked up in one pass over the object's members, which then serves all of the
// row's paths; the rules are those of `role_value` (semantic columns, the level) and
// `exact_path_value` (field columns). Objects of either backend give the same cells, so a
// caller holding the scan path's object (`ScanLine::object`) needs no owned value.
//
// Records of one producer repeat their keys in one order, so the plan remembers what the member
// pass found for recent key sequences (its "shapes"): a row whose keys are byte for byte those
// of a remembered shape reuses its member positions. Values are still read from each row, so
// null values, nested paths and repeated keys come out as the full pass gives them.
//
// Borrows `time`, `level`, `message` and `columns`: they must outlive the plan and stay
// unchanged. Rows are written into a caller's `RowCells`, whose strings keep their storage from
// row to row. The plan keeps per-row scratch space, its shapes and the local offsets of the
// seconds its rows showed: one thread at a time, and a plan per run of rows (a page, an
// export), so that a change of the zone is seen by the next run.
namespace detail {
// What one key finds among an object's members as written (indices into them): the last member
// with exactly the key, and the first member whose key equals it under ASCII case folding,
// which stands for the last member with that member's key.
struct KeyMatch {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t exact = kNone;
  std::uint32_t folded = kNone;

  // Member `at`, whose key has the length of `name`.
  void see(std::uint32_t at, std::string_view key, std::string_view name,
           const std::vector<std::pair<std::string_view, json::FieldRef>>& members);
  // The member that counts; kNone when there is none.
  std::uint32_t found(bool fold) const { return exact != kNone || !fold ? exact : folded; }
};
}  // namespace detail

class RowCellsPlan {
 public:
  RowCellsPlan() = default;
  RowCellsPlan(const RoleKeys& time, const RoleKeys& level, const RoleKeys& message,
               const std::vector<Column>& columns);

  // Any record, malformed ones included.
  void record_cells(const ParsedRecord& record, const TimeFormat& format, RowCells& row) const;
  // A JSON object's row; `raw` is its whole line (for a raw column).
  void object_cells(json::ObjectRef object, std::string_view raw, const TimeFormat& format,
                    RowCells& row) const;
  // The value each column reads from a JSON object, unformatted (what a CSV row writes): none
  // for raw columns and absent values. Points into the object.
  void object_values(json::ObjectRef object,
                     std::vector<std::optional<json::FieldRef>>& values) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::size_t kLengthBuckets = 32;
  // Remembered shapes, found by a hash of their key lengths and first bytes in one of two
  // neighbouring places (kShapes is even); objects with more
  // members or key bytes than these always take the full member pass.
  static constexpr std::size_t kShapes = 64;
  static constexpr std::size_t kShapeMembers = 64;
  static constexpr std::size_t kShapeKeyBytes = 2048;

  struct PathRef {
    const FieldPath* path = nullptr;
    std::uint32_t first = kNone;  // index of its first key in `firsts_`; kNone for no segments
    std::uint32_t flat = kNone;   // level keys log -> level: the flat key "log.level"
  };
  struct ColumnPlan {
    ColumnSource::Kind kind = ColumnSource::Kind::kRaw;
    Role role = Role::kTime;
    PathRef path;
  };

  // What the member pass finds for one key sequence.
  struct Shape {
    bool filled = false;
    std::uint64_t hash = 0;
    std::uint64_t used = 0;                 // when it last served a row (see `uses_`)
    std::string keys;                       // the keys' bytes, one after another
    std::vector<std::uint32_t> key_ends;    // where each key ends in `keys`
    std::vector<detail::KeyMatch> matches;  // per first key
    // Per role, the indices of its key paths whose first key (or flat key) is among the
    // members, in order: the only ones that can give a value.
    std::vector<std::uint32_t> time, level, message;
  };

  std::uint32_t add_first(std::string_view key);
  PathRef path_ref(const FieldPath& path, bool level_key);
  // Reads the row's members into `members_` and points `shape_` at what they hold.
  void index_members(json::ObjectRef object) const;
  // Whether `key` equals one of the first keys under ASCII case folding (the plan is `plan`).
  static bool wanted_key(const void* plan, std::string_view key);
  // Whether `shape` is that of the keys of `members_`, whose hash is `hash`.
  bool same_keys(const Shape& shape, std::uint64_t hash) const;
  // The member pass proper: fills `shape` for the keys of `members_`; its role key lists only
  // when `list` (else they stay empty and unused).
  void match_members(Shape& shape, bool list) const;
  // Points into `members_`: valid until the next row is indexed.
  const json::FieldRef* first_value(std::uint32_t first, bool fold) const;
  // The value at `path` in the indexed row, or null: a member of `members_`, or for a value
  // below the row's own members `nested_`, which the next call replaces.
  const json::FieldRef* path_value(const PathRef& path, bool fold) const;
  // The first of `keys` with a value other than null, as `path_value` gives it; `present` lists
  // the ones worth trying (see Shape), null for all of them.
  const json::FieldRef* role_value(const std::vector<PathRef>& keys,
                                   const std::vector<std::uint32_t>* present) const;
  // The role's entry in the row's shape, as `role_value` takes it.
  const std::vector<std::uint32_t>* present(const std::vector<std::uint32_t>& list) const {
    return shape_ == &unshaped_ ? nullptr : &list;
  }

  std::vector<PathRef> time_, level_, message_;
  std::vector<ColumnPlan> columns_;
  std::size_t target_ = 0;  // the column of a malformed line's tag and preview
  // Distinct first keys, and their indices grouped by byte length (the last group holds every
  // key of kLengthBuckets - 1 bytes or more).
  std::vector<std::string_view> firsts_;
  std::vector<std::uint32_t> by_length_;
  std::uint32_t bucket_start_[kLengthBuckets + 1] = {};
  // Per length group, a bit for each first byte its keys have, case bit set, modulo 64: a key
  // whose bit is clear equals none of them under folding, without a look at any.
  std::uint64_t bucket_firsts_[kLengthBuckets] = {};
  // The shapes (made for the second row: a plan of one row needs none), the pass over an object
  // not remembered, and the one that describes the row being read.
  mutable bool first_row_ = true;
  mutable std::vector<Shape> shapes_;
  mutable std::uint64_t uses_ = 0;
  mutable Shape unshaped_;
  mutable const Shape* shape_ = nullptr;
  mutable std::vector<std::pair<std::string_view, json::FieldRef>> members_;
  mutable std::optional<json::FieldRef> nested_;  // see `path_value`
  // The zone is read once per second for the plan's life (see LocalOffsetCache).
  mutable LocalOffsetCache offsets_;
};

// One record's row through a plan of its own (a single row; runs of rows keep one plan).
RowCells row_cells(const RoleKeys& time, const RoleKeys& level, const RoleKeys& message,
                   const ParsedRecord& record, const std::vector<Column>& columns,
                   const TimeFormat& format);
RowCells row_cells(const SampledSchema& schema, const ParsedRecord& record,
                   const std::vector<Column>& columns, const TimeFormat& format);

}  // namespace kesa
