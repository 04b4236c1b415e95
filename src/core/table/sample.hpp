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
#include <unordered_map>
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

struct FieldPathHash {
  std::size_t operator()(const FieldPath& path) const noexcept;
};

// Counters of one (role, key as written) pair.
struct KeyCounts {
  std::uint32_t count = 0;  // records holding the key
  std::uint32_t typed = 0;  // of those, with a value of the role's kind
};

class SampleStats {
 public:
  // Without a time format no time widths are gathered.
  explicit SampleStats(std::optional<TimeFormat> time_format);

  void add_record(const ParsedRecord& record);
  void add_fields(json::ObjectRef object, const std::vector<std::string>& prefix);

  std::vector<FieldPath> order;            // every recorded path, first met first
  std::vector<std::uint16_t> time_widths;  // widths of formatted times, at most 512
  std::optional<TimeFormat> time_format;
  std::unordered_map<FieldPath, FieldInfo, FieldPathHash> fields;  // at most 256 entries
  std::map<std::pair<Role, std::string>, KeyCounts> keys;
  std::uint64_t lines = 0;
  std::uint64_t objects = 0;
  std::uint64_t malformed = 0;

 private:
  void count_role_key(Role role, const std::string& key, const json::FieldRef& value);
};

// Walks `order` from `pos`: the next path that has an entry in `fields`, as a copy.
std::optional<FieldInfo> next_field_info(std::vector<FieldPath>::const_iterator& pos,
                                         std::vector<FieldPath>::const_iterator end,
                                         const SampleStats& stats);

struct SampleResult {
  SampledSchema schema;
  std::uint64_t lines = 0;  // lines that went into the sample
  bool final = false;       // the sample will not change unless the source does
};

// Samples `source`; the first read failure ends it with that error and nothing is kept.
std::expected<SampleResult, RecordError> sample_source(const Source& source,
                                                       const TimeFormat& format);

}  // namespace kesa
