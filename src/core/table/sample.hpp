// Sampling: a bounded, reproducible set of lines read from a source, and statistics about them.
//
// A complete source gives its first 64 lines, its last 64 and up to 128 seeded random picks from
// the middle (the seed is the source length, so an unchanged source gives the same sample every
// run); a growing source gives its first lines only (256 objects or 1 MiB). The statistics say
// which top-level keys look like a time, a level or a message and, for every field path up to 3
// deep, how often it occurs, what kind of values it holds and how wide they are on screen.
// core/table/default_columns.hpp turns them into the `SampledSchema`.
//
// `sample_source` runs on the caller's thread and only uses the thread-safe `Source` operations.
// A `SampleStats` belongs to one thread and lives for one sample.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record/record.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"

namespace kesa {

inline constexpr std::size_t SAMPLE_HEAD_LINES = 64;
inline constexpr std::size_t SAMPLE_TAIL_LINES = 64;
inline constexpr std::uint64_t SAMPLE_STRATA = 16;
inline constexpr std::size_t SAMPLE_PICKS = 8;
inline constexpr std::uint64_t SAMPLE_LINE_CAP = 1024 * 1024;
// A growing source: at most this many objects, and no line starting at or after 1 MiB.
inline constexpr std::uint64_t SAMPLE_GROWING_OBJECTS = 256;
inline constexpr std::uint64_t SAMPLE_GROWING_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_SAMPLED_PATHS = 256;
inline constexpr std::size_t MAX_WIDTH_SAMPLES = 512;
inline constexpr std::size_t MAX_SAMPLED_DEPTH = 3;
// "kesa_smp" as a big-endian 64-bit number, XORed with the length to seed the middle picks.
inline constexpr std::uint64_t SAMPLE_SEED_SALT = 0x6b6573615f736d70ull;

// The alias keys of each role, in order; compared without regard to ASCII case.
inline constexpr std::string_view kTimeAliases[] = {
    "time", "ts", "timestamp", "@timestamp", "datetime", "date", "__realtime_timestamp"};
inline constexpr std::string_view kLevelAliases[] = {"level",         "lvl",      "severity",
                                                     "severity_text", "loglevel", "log.level"};
inline constexpr std::string_view kMessageAliases[] = {"message", "msg", "text", "event"};

// SplitMix64: the generator of the middle picks.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();

 private:
  std::uint64_t state_;
};

// Counters of one (role, key as written) pair.
struct KeyCounts {
  std::uint32_t count = 0;  // records holding the key
  std::uint32_t typed = 0;  // of those, with a value of the role's kind
};

// (role, key as written) ordered by role, then key bytes; looked up by a view of the key too.
struct RoleKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const std::pair<Role, A>& a, const std::pair<Role, B>& b) const noexcept {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};
using RoleKeyCounts = std::map<std::pair<Role, std::string>, KeyCounts, RoleKeyLess>;

// Statistics of the sampled records. Each record's members are read once, in one pass over
// each object's text; a path's entry is found by its parent's entry and its last key, without
// building the path, and a value's width without a copy of its text where it is printable
// ASCII as written.
class SampleStats {
 public:
  // Without a time format no time widths are gathered.
  explicit SampleStats(std::optional<TimeFormat> time_format);

  void add_record(const ParsedRecord& record);

  // The entry of `path`, or null when it was not recorded.
  const FieldInfo* field(const FieldPath& path) const;

  std::vector<FieldInfo> fields;           // every recorded path, first met first; at most 256
  std::vector<std::uint16_t> time_widths;  // widths of formatted times, at most 512
  std::optional<TimeFormat> time_format;
  RoleKeyCounts keys;
  std::uint64_t lines = 0;
  std::uint64_t objects = 0;
  std::uint64_t malformed = 0;

 private:
  using Members = std::vector<std::pair<std::string_view, json::FieldRef>>;
  static constexpr std::uint32_t kRoot = UINT32_MAX;

  void add_fields(const Members& members, std::uint32_t parent, std::size_t depth);
  void count_role_key(Role role, std::string_view key, const json::FieldRef& value);
  // The entry of (parent, key), added when there is room; kRoot when there is none.
  std::uint32_t entry(std::uint32_t parent, std::string_view key);
  // The members of `object` as iterating it gives them (each key once, at its first place,
  // with its last value), read in one pass into the buffer of `depth`.
  const Members& unique_members(json::ObjectRef object, std::size_t depth);

  std::vector<std::uint32_t> parents_;  // the parent entry of each of `fields`, or kRoot
  std::vector<std::uint16_t> table_;    // open addressing: an entry's index + 1, 0 when empty
  std::vector<Members> members_;        // one buffer per depth, MAX_SAMPLED_DEPTH of them
  std::vector<std::uint32_t> order_;    // scratch of unique_members
  std::string text_;                    // scratch of a cell's text
};

struct SampleResult {
  SampledSchema schema;
  std::uint64_t lines = 0;  // lines that went into the sample
  bool final = false;       // the sample will not change unless the source does
};

// Samples `source`; the first read failure ends it with that error and nothing is kept.
std::expected<SampleResult, RecordError> sample_source(const Source& source,
                                                       const TimeFormat& format);

}  // namespace kesa
