// Time recognition and formatting for the TIME column.
//
// Decides whether a value is a plausible timestamp (epochs in s/ms/us/ns, fractional seconds,
// RFC 3339 and date-time text with or without an offset), turns it into one UTC instant and renders
// it with the user's strftime-style pattern, in the local zone or in UTC.
//
// A `TimeFormat` is an immutable value parsed once from its pattern; callers keep their own copy.
// Everything here is a pure function apart from asking the C library for local offsets
// (localtime_r, TZ honoured), so any thread may call it at any time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesa {

namespace json {
class Value;
class FieldRef;
}  // namespace json

inline constexpr std::string_view kDefaultTimePattern = "%Y-%m-%d %H:%M:%S %z";

// One UTC instant. `nanos` may reach 1,999,999,999: values of a billion or more mark a leap
// second (shown as second 60 of the minute that `seconds` lies in).
struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// The only failure of this unit: a pattern the reader refuses.
struct TimeFormatError {
  std::string text;  // "invalid time format '{pattern}'"

  static TimeFormatError invalid(std::string_view pattern);
  const std::string& message() const { return text; }
  bool operator==(const TimeFormatError&) const = default;
};

// One element of a parsed pattern. Literal text is kept in `text`.
struct TimeItem {
  enum class Kind : std::uint8_t {
    kLiteral,
    kYear,
    kCentury,
    kYearMod100,
    kIsoYear,
    kIsoYearMod100,
    kMonth,
    kDay,
    kWeekFromSun,
    kWeekFromMon,
    kIsoWeek,
    kDaysFromSun,
    kWeekdayFromMon,
    kOrdinal,
    kHour,
    kHour12,
    kMinute,
    kSecond,
    kNanos9,
    kTimestamp,
    kMonthShort,
    kMonthLong,
    kWeekdayShort,
    kWeekdayLong,
    kAmPmLower,
    kAmPmUpper,
    kFracAuto,
    kFrac3,
    kFrac6,
    kFrac9,
    kFrac3NoDot,
    kFrac6NoDot,
    kFrac9NoDot,
    kZoneName,
    kOffset,
    kOffsetColon,
  };
  enum class Pad : std::uint8_t { kNone, kZero, kSpace };

  Kind kind = Kind::kLiteral;
  Pad pad = Pad::kZero;
  std::string text;

  bool operator==(const TimeItem&) const = default;
};

// Local offsets of recently asked seconds, for one run over many rows (a table written in one
// pass): rows mostly share their second, and asking the C library for each one costs more than
// the rest of the time cell. The zone rules are read when a second is first asked for; a run
// is short-lived and TZ does not change under it. One owner, one thread.
class LocalOffsetCache {
 public:
  // `local_offset_at(seconds)`, remembered.
  std::int32_t offset_at(std::int64_t seconds);

 private:
  struct Entry {
    std::int64_t seconds = 0;
    std::int32_t offset = 0;
    bool known = false;
  };
  static constexpr std::size_t kEntries = 64;
  Entry entries_[kEntries];
};

class TimeFormat {
 public:
  // The default format, as `default_format()`.
  TimeFormat();

  // Parses `pattern` once; refuses unknown specifiers, a flag on a non-numeric specifier and a
  // lone '%' at the end. This is the one check start-up makes for --time-format.
  static std::expected<TimeFormat, TimeFormatError> create(std::string_view pattern, bool utc);
  // The pattern "%Y-%m-%d %H:%M:%S %z" in local time.
  static TimeFormat default_format();

  const std::vector<TimeItem>& items() const { return items_; }
  bool utc() const { return utc_; }

  // Renders an instant: in UTC (offset 0, zone name "UTC") when utc(), else in the local zone
  // with the offset in force at that instant.
  std::string render(Timestamp t) const;
  // The same text appended to `out`; local offsets come from `offsets` when given.
  void render_to(std::string& out, Timestamp t, LocalOffsetCache* offsets = nullptr) const;
  // Renders with an explicit offset (seconds east of UTC) and zone name.
  std::string render_at_offset(Timestamp t, std::int32_t offset, std::string_view zone) const;

 private:
  TimeFormat(std::vector<TimeItem> items, bool utc);

  std::string render_local(Timestamp t, std::int32_t offset) const;

  std::vector<TimeItem> items_;
  bool utc_ = false;
  // No item shows a part of a second, so one whole second at one offset always renders the
  // same text: render() then reuses the text of the previous call on the same thread.
  bool whole_seconds_ = false;
  // Names this pattern and flag for that reuse; copies share it, a new format gets a new one.
  std::uint64_t id_ = 0;
};

// The epoch window in whole seconds: [2000-01-01T00:00:00Z, 2100-01-01T00:00:00Z).
inline constexpr std::int64_t kEpochWindowStart = 946'684'800;
inline constexpr std::int64_t kEpochWindowSpan = 3'155'760'000;
// Strings are considered only when 1 to this many bytes long after trimming.
inline constexpr std::size_t kTimeTextLimit = 64;

// An integer epoch whose unit is chosen by its digit count; absent outside the window.
std::optional<Timestamp> epoch_to_timestamp(std::int64_t n);
// A floating-point epoch, always in seconds.
std::optional<Timestamp> float_to_timestamp(double x);
// A string value (untrimmed). `utc` says how text without an offset is read.
std::optional<Timestamp> text_to_timestamp(std::string_view text, bool utc);
// A JSON value of any kind.
std::optional<Timestamp> parse_time(const json::Value& value, bool utc);
std::optional<Timestamp> parse_time(const json::FieldRef& value, bool utc);
// The formatted time, or absent when the value is not recognised.
std::optional<std::string> format_time_value(const TimeFormat& format, const json::Value& value);
// The formatted time appended to `out`; false (nothing appended) when not recognised. Local
// offsets for rendering come from `offsets` when given.
bool append_time_value(std::string& out, const TimeFormat& format, const json::FieldRef& value,
                       LocalOffsetCache* offsets = nullptr);

// Seconds east of UTC in force locally at instant `seconds` (system rules, TZ honoured).
std::int32_t local_offset_at(std::int64_t seconds);
// The instant of a local wall time given as seconds since 1970-01-01T00:00:00 of the wall clock:
// the earlier instant when it occurs twice, absent when it falls into a gap.
std::optional<std::int64_t> local_wall_to_instant(std::int64_t wall_seconds);

}  // namespace kesa
