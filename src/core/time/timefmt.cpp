// The strftime-style pattern reader and the renderer of parsed items.
#include "core/time/timefmt.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdlib>

#include "core/time/civil_time.hpp"

namespace kesa {
namespace {

using Kind = TimeItem::Kind;
using Pad = TimeItem::Pad;

// Also gives the short month names, as the first three letters of each (%b, %h).
constexpr std::array<std::string_view, 12> kMonthLong = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Indexed by Broken::wday, where 0 is Sunday; the first three letters give %a.
constexpr std::array<std::string_view, 7> kWeekdayLong = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

struct NumericSpec {
  char letter;
  Kind kind;
  Pad pad;
};

struct FixedSpec {
  char letter;
  Kind kind;
};

struct CompositeSpec {
  char letter;
  std::string_view expansion;
};

// The numeric specifiers, which alone accept a padding flag, with their default padding.
constexpr NumericSpec kNumeric[] = {
    {'Y', Kind::kYear, Pad::kZero},
    {'C', Kind::kCentury, Pad::kZero},
    {'y', Kind::kYearMod100, Pad::kZero},
    {'G', Kind::kIsoYear, Pad::kZero},
    {'g', Kind::kIsoYearMod100, Pad::kZero},
    {'m', Kind::kMonth, Pad::kZero},
    {'d', Kind::kDay, Pad::kZero},
    {'e', Kind::kDay, Pad::kSpace},
    {'U', Kind::kWeekFromSun, Pad::kZero},
    {'W', Kind::kWeekFromMon, Pad::kZero},
    {'V', Kind::kIsoWeek, Pad::kZero},
    {'w', Kind::kDaysFromSun, Pad::kZero},
    {'u', Kind::kWeekdayFromMon, Pad::kZero},
    {'j', Kind::kOrdinal, Pad::kZero},
    {'H', Kind::kHour, Pad::kZero},
    {'k', Kind::kHour, Pad::kSpace},
    {'I', Kind::kHour12, Pad::kZero},
    {'l', Kind::kHour12, Pad::kSpace},
    {'M', Kind::kMinute, Pad::kZero},
    {'S', Kind::kSecond, Pad::kZero},
    {'f', Kind::kNanos9, Pad::kZero},
    {'s', Kind::kTimestamp, Pad::kZero},
};

// Single-letter specifiers without padding.
constexpr FixedSpec kFixed[] = {
    {'b', Kind::kMonthShort},   {'h', Kind::kMonthShort},  {'B', Kind::kMonthLong},
    {'a', Kind::kWeekdayShort}, {'A', Kind::kWeekdayLong}, {'P', Kind::kAmPmLower},
    {'p', Kind::kAmPmUpper},    {'Z', Kind::kZoneName},    {'z', Kind::kOffset},
};

// Composites, expanded to their parts when the pattern is read.
constexpr CompositeSpec kComposite[] = {
    {'D', "%m/%d/%y"},
    {'x', "%m/%d/%y"},
    {'F', "%Y-%m-%d"},
    {'v', "%e-%b-%Y"},
    {'R', "%H:%M"},
    {'T', "%H:%M:%S"},
    {'X', "%H:%M:%S"},
    {'r', "%I:%M:%S %p"},
    {'c', "%a %b %e %H:%M:%S %Y"},
    {'+', "%Y-%m-%dT%H:%M:%S%.f%:z"},
};

// Linear search. The first entry with letter `c` wins, and the result is nullptr when there is
// none.
template <typename Spec, std::size_t N>
const Spec* find_spec(const Spec (&table)[N], char c) {
  for (const Spec& spec : table) {
    if (spec.letter == c) return &spec;
  }
  return nullptr;
}

// Joins adjacent literal text into one item, so rendering appends each run of text once. For
// example, "a%%b" reads as one literal "a%b".
void push_literal(std::vector<TimeItem>& items, std::string_view text) {
  if (!items.empty() && items.back().kind == Kind::kLiteral) {
    items.back().text.append(text);
  } else {
    items.push_back(TimeItem{Kind::kLiteral, Pad::kNone, std::string(text)});
  }
}

// Appends the items of `pattern`; false on any invalid item.
bool read_pattern(std::string_view pattern, std::vector<TimeItem>& items) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    // Everything up to the next '%' is copied as literal text.
    const std::size_t pct = pattern.find('%', i);
    if (pct == std::string_view::npos) {
      push_literal(items, pattern.substr(i));
      break;
    }
    if (pct > i) push_literal(items, pattern.substr(i, pct - i));
    i = pct + 1;
    // A '%' at the very end makes the whole pattern invalid.
    if (i >= pattern.size()) return false;
    std::optional<Pad> flag;
    // '-' means no padding, '_' means spaces and '0' means zeros. A flag must still be followed by
    // a specifier letter.
    if (pattern[i] == '-' || pattern[i] == '_' || pattern[i] == '0') {
      flag = pattern[i] == '-' ? Pad::kNone : pattern[i] == '_' ? Pad::kSpace : Pad::kZero;
      if (++i >= pattern.size()) return false;
    }
    const char c = pattern[i++];
    if (const NumericSpec* spec = find_spec(kNumeric, c)) {
      // The flag, if any, overrides the default padding. With day 5, "%d" gives "05", "%e" gives "
      // 5" and "%-d" gives "5".
      items.push_back(TimeItem{spec->kind, flag.value_or(spec->pad), {}});
      continue;
    }
    // Flags apply only to numeric specifiers, so "%-b" or "%_Z" are rejected.
    if (flag) return false;
    auto next_is = [&](char want) { return i < pattern.size() && pattern[i] == want; };
    // "%.f" picks its width from the value; "%.3f", "%.6f" and "%.9f" are fixed widths.
    if (c == '.') {
      if (next_is('f')) {
        items.push_back(TimeItem{Kind::kFracAuto, Pad::kNone, {}});
        i += 1;
        continue;
      }
      if (i + 1 < pattern.size() && pattern[i + 1] == 'f' &&
          (pattern[i] == '3' || pattern[i] == '6' || pattern[i] == '9')) {
        const Kind k = pattern[i] == '3'   ? Kind::kFrac3
                       : pattern[i] == '6' ? Kind::kFrac6
                                           : Kind::kFrac9;
        items.push_back(TimeItem{k, Pad::kNone, {}});
        i += 2;
        continue;
      }
      return false;
    }
    // "%3f", "%6f" and "%9f" are the same fixed widths without the leading dot.
    if ((c == '3' || c == '6' || c == '9') && next_is('f')) {
      const Kind k = c == '3'   ? Kind::kFrac3NoDot
                     : c == '6' ? Kind::kFrac6NoDot
                                : Kind::kFrac9NoDot;
      items.push_back(TimeItem{k, Pad::kNone, {}});
      i += 1;
      continue;
    }
    // ':' is accepted only as part of "%:z".
    if (c == ':') {
      if (!next_is('z')) return false;
      items.push_back(TimeItem{Kind::kOffsetColon, Pad::kNone, {}});
      i += 1;
      continue;
    }
    if (const FixedSpec* spec = find_spec(kFixed, c)) {
      items.push_back(TimeItem{spec->kind, Pad::kNone, {}});
      continue;
    }
    if (const CompositeSpec* spec = find_spec(kComposite, c)) {
      // Reads the expansion into the same vector, so "%T" yields the items of "%H:%M:%S". A
      // failure there fails the whole pattern; items already appended stay, and create then
      // discards the vector.
      if (!read_pattern(spec->expansion, items)) return false;
      continue;
    }
    switch (c) {
      case 't':
        push_literal(items, "\t");
        continue;
      case 'n':
        push_literal(items, "\n");
        continue;
      case '%':
        push_literal(items, "%");
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Writes the digits in reverse into `digits`; 24 bytes holds the 20 digits of any uint64. The
// magnitude is taken as unsigned, so negating INT64_MIN does not overflow. `width` counts the
// minus sign. Space padding goes before the sign and zero padding after it: -5 at width 3 gives "
// -5" or "-05".
void append_number(std::string& out, std::int64_t v, int width, Pad pad) {
  char digits[24];
  int n = 0;
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  const int len = n + (v < 0 ? 1 : 0);
  const int fill = pad == Pad::kNone ? 0 : std::max(0, width - len);
  if (pad == Pad::kSpace) out.append(static_cast<std::size_t>(fill), ' ');
  if (v < 0) out.push_back('-');
  if (pad == Pad::kZero) out.append(static_cast<std::size_t>(fill), '0');
  while (n > 0) out.push_back(digits[--n]);
}

// Years outside 0..9999 carry an explicit sign, as ISO 8601 expanded years do.
void append_year(std::string& out, std::int64_t year, Pad pad) {
  if (year >= 0 && year <= 9999) {
    append_number(out, year, 4, pad);
    return;
  }
  // For example, 12345 gives "+12345", and -1 gives "-0001" with zero padding.
  out.push_back(year < 0 ? '-' : '+');
  append_number(out, year < 0 ? -year : year, 4, pad);
}

// Truncates to `digits` places by division, without rounding, and zero padding keeps leading
// zeros. For example, 123456789 ns at 3 digits gives ".123", and 5,000,000 ns gives ".005".
void append_fraction(std::string& out, std::uint32_t nanos, int digits, bool dot) {
  if (dot) out.push_back('.');
  std::uint32_t v = nanos;
  for (int i = digits; i < 9; ++i) v /= 10;
  append_number(out, v, digits, Pad::kZero);
}

void append_offset(std::string& out, std::int32_t offset, bool colon) {
  out.push_back(offset < 0 ? '-' : '+');
  // Rounds the offset to the nearest minute. For example, 19800 s becomes 330 min, "+05:30", and
  // 3630 s becomes 61 min, "+01:01".
  const std::int32_t minutes = (std::abs(offset) + 30) / 60;
  append_number(out, minutes / 60, 2, Pad::kZero);
  if (colon) out.push_back(':');
  append_number(out, minutes % 60, 2, Pad::kZero);
}

// An ISO year has 53 weeks when January 1 is a Thursday, or a Wednesday in a leap year; otherwise
// it has 52.
int iso_weeks_in_year(std::int64_t y) {
  const int jan1 = civil::weekday_from_days(civil::days_from_civil(y, 1, 1));
  return (jan1 == 4 || (jan1 == 3 && civil::is_leap(y))) ? 53 : 52;
}

struct Broken {
  std::int64_t year;
  int month, day, hour, minute, second, wday, yday;  // wday 0 = Sunday, yday 0-based
  std::uint32_t nanos;                               // below one billion
  std::int64_t epoch;
};

// Floor division keeps instants before 1970 right. For example, local second -1 gives day -1 and
// second of day 86399, which is 23:59:59 on 1969-12-31.
Broken break_down(Timestamp t, std::int32_t offset) {
  const std::int64_t local = t.seconds + offset;
  const std::int64_t days = civil::floor_div(local, 86400);
  const std::int64_t sod = civil::floor_mod(local, 86400);
  const civil::Date d = civil::civil_from_days(days);
  Broken b{};
  b.year = d.year;
  b.month = d.month;
  b.day = d.day;
  b.hour = static_cast<int>(sod / 3600);
  b.minute = static_cast<int>(sod / 60 % 60);
  b.second = static_cast<int>(sod % 60);
  b.nanos = t.nanos;
  // A leap second, held as nanos of a billion or more, is shown as second 60. For example, second
  // 59 with 1,000,000,500 ns gives second 60 and 500 ns. After this step, nanos is below one
  // billion.
  if (b.nanos >= 1'000'000'000) {
    b.second += 1;
    b.nanos -= 1'000'000'000;
  }
  b.wday = civil::weekday_from_days(days);
  b.yday = static_cast<int>(days - civil::days_from_civil(d.year, 1, 1));
  // %s shows the instant itself, so the offset is not added here.
  b.epoch = t.seconds;
  return b;
}

void iso_week(const Broken& b, std::int64_t& iso_year, int& week) {
  const int iso_wday = b.wday == 0 ? 7 : b.wday;
  // The ISO week is (ordinal day − ISO weekday + 10) / 7. For example, January 1 on a Friday gives
  // (1−5+10)/7 = 0, so that day belongs to the last week of the year before.
  week = (b.yday + 1 - iso_wday + 10) / 7;
  iso_year = b.year;
  if (week < 1) {
    iso_year -= 1;
    week = iso_weeks_in_year(iso_year);
  } else if (week > iso_weeks_in_year(b.year)) {
    iso_year += 1;
    week = 1;
  }
}

// Items whose text depends on the part of a second.
bool shows_whole_seconds(const std::vector<TimeItem>& items) {
  // Returns false when any item prints part of a second. render_to reuses a rendered text only
  // when this is true, since otherwise rows within one second differ.
  for (const TimeItem& item : items) {
    switch (item.kind) {
      case Kind::kNanos9:
      case Kind::kFracAuto:
      case Kind::kFrac3:
      case Kind::kFrac6:
      case Kind::kFrac9:
      case Kind::kFrac3NoDot:
      case Kind::kFrac6NoDot:
      case Kind::kFrac9NoDot:
        return false;
      default:
        break;
    }
  }
  return true;
}

// Gives each TimeFormat built by the item constructor its own id, which render_to uses to key its
// per-thread text. Relaxed order is enough because only the uniqueness of the values matters.
std::atomic<std::uint64_t> next_format_id{1};

}  // namespace

TimeFormatError TimeFormatError::invalid(std::string_view pattern) {
  return {fmt::format("invalid time format '{}'", pattern)};
}

// Pattern errors come back as TimeFormatError and no format is built.
std::expected<TimeFormat, TimeFormatError> TimeFormat::create(std::string_view pattern, bool utc) {
  std::vector<TimeItem> items;
  if (!read_pattern(pattern, items)) return std::unexpected(TimeFormatError::invalid(pattern));
  return TimeFormat(std::move(items), utc);
}

TimeFormat::TimeFormat() : TimeFormat({}, false) {
  // The default pattern is valid, so reading it cannot fail.
  read_pattern(kDefaultTimePattern, items_);
  // Computed again because the delegated constructor computed it from the empty item list, before
  // the default pattern was read.
  whole_seconds_ = shows_whole_seconds(items_);
}

TimeFormat::TimeFormat(std::vector<TimeItem> items, bool utc)
    : items_(std::move(items)),
      utc_(utc),
      whole_seconds_(shows_whole_seconds(items_)),
      id_(next_format_id.fetch_add(1, std::memory_order_relaxed)) {}

TimeFormat TimeFormat::default_format() { return TimeFormat(); }

std::string TimeFormat::render(Timestamp t) const {
  std::string out;
  render_to(out, t);
  return out;
}

void TimeFormat::render_to(std::string& out, Timestamp t, LocalOffsetCache* offsets) const {
  // With UTC the offset is 0. Otherwise it comes from the caller's cache when one is given, or
  // from a direct local-time query.
  const std::int32_t offset = utc_                 ? 0
                              : offsets != nullptr ? offsets->offset_at(t.seconds)
                                                   : local_offset_at(t.seconds);
  // Rows mostly share the second of the row before; a leap second (nanos of a billion or
  // more) shows second 60 and is never reused.
  if (!whole_seconds_ || t.nanos >= 1'000'000'000) {
    // Fraction items, or a leap second, make the text vary within one second, so it is rendered
    // afresh each time.
    out.append(render_local(t, offset));
    return;
  }
  struct Last {
    std::uint64_t id = 0;
    std::int64_t seconds = 0;
    std::int32_t offset = 0;
    std::string text;
  };
  // One remembered text per thread, keyed by format id, second and offset. Rendering another
  // format or another second on the same thread replaces it.
  thread_local Last last;
  if (last.id != id_ || last.seconds != t.seconds || last.offset != offset) {
    last.text = render_local(t, offset);
    last.id = id_;
    last.seconds = t.seconds;
    last.offset = offset;
  }
  out.append(last.text);
}

// Builds the %Z text as "+HH:MM", adding ":SS" only when the offset is not whole minutes. For
// example, 19800 gives "+05:30" and -3661 gives "-01:01:01". In UTC the zone name is "UTC" and the
// offset is 0.
std::string TimeFormat::render_local(Timestamp t, std::int32_t offset) const {
  if (utc_) return render_at_offset(t, 0, "UTC");
  std::string zone;
  zone.push_back(offset < 0 ? '-' : '+');
  const std::int32_t mag = std::abs(offset);
  append_number(zone, mag / 3600, 2, Pad::kZero);
  zone.push_back(':');
  append_number(zone, mag / 60 % 60, 2, Pad::kZero);
  if (mag % 60 != 0) {
    zone.push_back(':');
    append_number(zone, mag % 60, 2, Pad::kZero);
  }
  return render_at_offset(t, offset, zone);
}

std::string TimeFormat::render_at_offset(Timestamp t, std::int32_t offset,
                                         std::string_view zone) const {
  const Broken b = break_down(t, offset);
  std::string out;
  out.reserve(32);
  for (const TimeItem& item : items_) {
    switch (item.kind) {
      case Kind::kLiteral:
        out.append(item.text);
        break;
      case Kind::kYear:
        append_year(out, b.year, item.pad);
        break;
      case Kind::kCentury:
        append_number(out, civil::floor_div(b.year, 100), 2, item.pad);
        break;
      case Kind::kYearMod100:
        append_number(out, civil::floor_mod(b.year, 100), 2, item.pad);
        break;
      case Kind::kIsoYear:
      case Kind::kIsoYearMod100:
      case Kind::kIsoWeek: {
        std::int64_t iso_year = 0;
        int week = 0;
        iso_week(b, iso_year, week);
        if (item.kind == Kind::kIsoYear) append_year(out, iso_year, item.pad);
        if (item.kind == Kind::kIsoYearMod100) {
          append_number(out, civil::floor_mod(iso_year, 100), 2, item.pad);
        }
        if (item.kind == Kind::kIsoWeek) append_number(out, week, 2, item.pad);
        break;
      }
      case Kind::kMonth:
        append_number(out, b.month, 2, item.pad);
        break;
      case Kind::kDay:
        append_number(out, b.day, 2, item.pad);
        break;
      case Kind::kWeekFromSun:
        // %U counts weeks that start on Sunday, and days before the first Sunday are week 0. For
        // example, January 1 on a Sunday gives (0+7−0)/7 = 1, and on a Saturday it gives 0.
        append_number(out, (b.yday + 7 - b.wday) / 7, 2, item.pad);
        break;
      case Kind::kWeekFromMon:
        // (wday + 6) % 7 makes Monday 0, so %W counts weeks that start on Monday.
        append_number(out, (b.yday + 7 - (b.wday + 6) % 7) / 7, 2, item.pad);
        break;
      case Kind::kDaysFromSun:
        append_number(out, b.wday, 1, item.pad);
        break;
      case Kind::kWeekdayFromMon:
        append_number(out, b.wday == 0 ? 7 : b.wday, 1, item.pad);
        break;
      case Kind::kOrdinal:
        append_number(out, b.yday + 1, 3, item.pad);
        break;
      case Kind::kHour:
        append_number(out, b.hour, 2, item.pad);
        break;
      case Kind::kHour12:
        // Maps hour 0 to 12, hour 13 to 1 and hour 12 to 12.
        append_number(out, (b.hour + 11) % 12 + 1, 2, item.pad);
        break;
      case Kind::kMinute:
        append_number(out, b.minute, 2, item.pad);
        break;
      case Kind::kSecond:
        append_number(out, b.second, 2, item.pad);
        break;
      case Kind::kNanos9:
        append_number(out, b.nanos, 9, item.pad);
        break;
      case Kind::kTimestamp:
        append_number(out, b.epoch, 1, item.pad);
        break;
      case Kind::kMonthShort:
        out.append(kMonthLong[b.month - 1].substr(0, 3));
        break;
      case Kind::kMonthLong:
        out.append(kMonthLong[b.month - 1]);
        break;
      case Kind::kWeekdayShort:
        out.append(kWeekdayLong[b.wday].substr(0, 3));
        break;
      case Kind::kWeekdayLong:
        out.append(kWeekdayLong[b.wday]);
        break;
      case Kind::kAmPmLower:
        out.append(b.hour < 12 ? "am" : "pm");
        break;
      case Kind::kAmPmUpper:
        out.append(b.hour < 12 ? "AM" : "PM");
        break;
      // Shows nothing when nanos is 0; otherwise it uses the fewest of 3, 6 or 9 digits that lose
      // nothing. For example, 1,500,000 ns is not whole milliseconds, so it shows ".001500".
      case Kind::kFracAuto:
        if (b.nanos == 0) break;
        if (b.nanos % 1'000'000 == 0) {
          append_fraction(out, b.nanos, 3, true);
        } else if (b.nanos % 1'000 == 0) {
          append_fraction(out, b.nanos, 6, true);
        } else {
          append_fraction(out, b.nanos, 9, true);
        }
        break;
      case Kind::kFrac3:
        append_fraction(out, b.nanos, 3, true);
        break;
      case Kind::kFrac6:
        append_fraction(out, b.nanos, 6, true);
        break;
      case Kind::kFrac9:
        append_fraction(out, b.nanos, 9, true);
        break;
      case Kind::kFrac3NoDot:
        append_fraction(out, b.nanos, 3, false);
        break;
      case Kind::kFrac6NoDot:
        append_fraction(out, b.nanos, 6, false);
        break;
      case Kind::kFrac9NoDot:
        append_fraction(out, b.nanos, 9, false);
        break;
      case Kind::kZoneName:
        out.append(zone);
        break;
      case Kind::kOffset:
        // %z is "+HHMM" and %:z is "+HH:MM", both rounded to the minute by append_offset.
        append_offset(out, offset, false);
        break;
      case Kind::kOffsetColon:
        append_offset(out, offset, true);
        break;
    }
  }
  return out;
}

}  // namespace kesa
