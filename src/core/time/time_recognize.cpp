// Recognition of epochs and date-time text, and the local-zone queries behind them.
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/text/trim.hpp"
#include "core/time/civil_time.hpp"
#include "core/time/timefmt.hpp"

namespace kesa {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Decimal digits of `n`: an estimate from its bit width (1233 / 4096 is just above log10(2)),
// put right by one comparison with a power of ten.
int digit_count(std::uint64_t n) {
  static constexpr std::uint64_t kPowers[20] = {1ull,
                                                10ull,
                                                100ull,
                                                1'000ull,
                                                10'000ull,
                                                100'000ull,
                                                1'000'000ull,
                                                10'000'000ull,
                                                100'000'000ull,
                                                1'000'000'000ull,
                                                10'000'000'000ull,
                                                100'000'000'000ull,
                                                1'000'000'000'000ull,
                                                10'000'000'000'000ull,
                                                100'000'000'000'000ull,
                                                1'000'000'000'000'000ull,
                                                10'000'000'000'000'000ull,
                                                100'000'000'000'000'000ull,
                                                1'000'000'000'000'000'000ull,
                                                10'000'000'000'000'000'000ull};
  const int estimate = static_cast<int>((std::bit_width(n | 1) * 1233) >> 12);
  // n | 1 makes 0 a one-digit number and changes no other answer (the powers from 10 on are even).
  return estimate + ((n | 1) >= kPowers[estimate] ? 1 : 0);
}

bool in_window(std::int64_t seconds) {
  return static_cast<std::uint64_t>(seconds - kEpochWindowStart) <
         static_cast<std::uint64_t>(kEpochWindowSpan);
}

// A cursor over date-time text; each reader consumes on success only.
struct Reader {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i == s.size(); }
  bool peek(char c) const { return i < s.size() && s[i] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i;
    return true;
  }
  // Exactly `n` ASCII digits.
  bool digits(int n, int& out) {
    if (s.size() - i < static_cast<std::size_t>(n)) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
};

struct WallTime {
  std::int64_t seconds = 0;  // wall clock seconds since 1970-01-01T00:00:00
  std::uint32_t nanos = 0;   // may hold the leap-second billion
};

// The 19 bytes "YYYY-MM-DD?HH:MM:SS" of a date-time text, read as wall clock seconds; the
// separator at '?' is any byte here, each reading checks its own.
struct WallPrefix {
  bool valid = false;
  bool leap = false;         // the seconds read 60: held as 59 plus a billion nanoseconds
  std::int64_t seconds = 0;  // wall clock seconds since 1970-01-01T00:00:00
};

constexpr std::size_t kWallPrefixBytes = 19;

WallPrefix read_wall_prefix(std::string_view text) {
  Reader r{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  WallPrefix out;
  if (!r.digits(4, year) || !r.take('-') || !r.digits(2, month) || !r.take('-') ||
      !r.digits(2, day)) {
    return out;
  }
  ++r.i;  // the separator
  if (!r.digits(2, hour) || !r.take(':') || !r.digits(2, minute) || !r.take(':') ||
      !r.digits(2, second)) {
    return out;
  }
  if (month < 1 || month > 12 || day < 1 || day > civil::days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return out;
  }
  out.valid = true;
  out.leap = second == 60;
  if (out.leap) second = 59;
  out.seconds =
      civil::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return out;
}

// The prefixes last read on this thread: consecutive records mostly share their text up to
// the seconds, and the answer depends on those bytes alone, not on the zone or the format. A log
// of several producers keeps a dozen or so alive at once (each zone offset and separator gives
// its own wall text), so they are kept in a table of 64 places found by a hash of the bytes,
// where a newer prefix replaces the one in its place.
const WallPrefix& wall_prefix_of(std::string_view text) {
  struct Key {
    std::uint64_t a = 0, b = 0;  // bytes 0-7 and 8-15
    std::uint32_t c = 0;         // bytes 15-18
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    bool filled = false;
    Key key;
    WallPrefix prefix;
  };
  constexpr std::size_t kPlaceBits = 6;
  thread_local Entry recent[std::size_t{1} << kPlaceBits];
  Key key;
  std::memcpy(&key.a, text.data(), 8);
  std::memcpy(&key.b, text.data() + 8, 8);
  std::memcpy(&key.c, text.data() + 15, 4);
  // Texts of one second differ from each other in bytes 10 to 18 (the separator, the time of
  // day): b and c carry them, a only the date.
  const std::uint64_t mixed =
      (key.b ^ (std::uint64_t{key.c} << 29) ^ (key.a >> 7)) * 0x9E3779B97F4A7C15ull;
  Entry& entry = recent[mixed >> (64 - kPlaceBits)];
  if (entry.filled && entry.key == key) return entry.prefix;
  entry.filled = true;
  entry.key = key;
  entry.prefix = read_wall_prefix(text.substr(0, kWallPrefixBytes));
  return entry.prefix;
}

// The offset after the seconds (and fraction) of a date-time text: "+HH:MM", "+HHMM", "Z", or
// one of those after a space; hours up to 23, minutes up to 59. Offsets are seconds east of UTC.
struct OffsetText {
  bool valid = false;
  bool space = false;  // written after a space
  bool zulu = false;   // "Z" or "z"
  bool colon = false;  // "+HH:MM"
  std::int32_t seconds = 0;
};

OffsetText read_offset_text(Reader r) {
  OffsetText out;
  out.space = r.take(' ');
  if (r.peek('Z') || r.peek('z')) {
    ++r.i;
    out.zulu = true;
    out.valid = r.done();
    return out;
  }
  int sign = 0;
  if (r.take('+')) {
    sign = 1;
  } else if (r.take('-')) {
    sign = -1;
  } else {
    return out;
  }
  int hours = 0, minutes = 0;
  if (!r.digits(2, hours)) return out;
  out.colon = r.take(':');
  if (!r.digits(2, minutes) || hours > 23 || minutes > 59) return out;
  out.seconds = sign * (hours * 3600 + minutes * 60);
  out.valid = r.done();
  return out;
}

// A date-time text read in one pass: "YYYY-MM-DD?HH:MM:SS", an optional fraction of one or more
// digits, then either nothing (a wall time, `offset` absent) or an offset. The accepted forms:
//   RFC 3339: separator T, t or space; "Z" (any case) or "+HH:MM" right after the seconds;
//   %Y-%m-%d?%H:%M:%S%.f%z and %Y-%m-%d?%H:%M:%S%.f %z: separator T or space, "+HH:MM" or
//   "+HHMM", with or without a space before it;
//   a wall time: separator T or space.
struct DateTimeText {
  WallTime wall;
  std::optional<std::int32_t> offset;
};

std::optional<DateTimeText> read_date_time_text(std::string_view text) {
  if (text.size() < kWallPrefixBytes) return std::nullopt;
  const char separator = text[10];
  const bool upper_or_space = separator == 'T' || separator == ' ';
  if (!upper_or_space && separator != 't') return std::nullopt;
  const WallPrefix& prefix = wall_prefix_of(text);
  if (!prefix.valid) return std::nullopt;
  Reader r{text, kWallPrefixBytes};
  std::uint32_t nanos = 0;
  if (r.take('.')) {
    int count = 0;
    while (!r.done() && r.s[r.i] >= '0' && r.s[r.i] <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.s[r.i] - '0');
      ++count;
      ++r.i;
    }
    if (count == 0) return std::nullopt;
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  if (prefix.leap) nanos += kNanosPerSecond;
  DateTimeText out;
  out.wall = WallTime{prefix.seconds, nanos};
  if (r.done()) {
    if (!upper_or_space) return std::nullopt;
    return out;
  }
  const OffsetText offset = read_offset_text(r);
  if (!offset.valid) return std::nullopt;
  // Only RFC 3339 takes "Z" and the separator t, and it takes neither a space before the
  // offset nor "+HHMM".
  const bool rfc3339 = !offset.space && (offset.zulu || offset.colon);
  if (offset.zulu && !rfc3339) return std::nullopt;
  if (!rfc3339 && !upper_or_space) return std::nullopt;
  out.offset = offset.seconds;
  return out;
}

Timestamp from_wall(const WallTime& wall, std::int64_t offset) {
  return {wall.seconds - offset, wall.nanos};
}

}  // namespace

std::optional<Timestamp> epoch_to_timestamp(std::int64_t n) {
  if (n <= 0) return std::nullopt;
  const std::uint64_t u = static_cast<std::uint64_t>(n);
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  switch (digit_count(u)) {
    case 9:
    case 10:
      seconds = n;
      break;
    case 12:
    case 13:
      seconds = n / 1'000;
      nanos = static_cast<std::uint32_t>(n % 1'000) * 1'000'000;
      break;
    case 15:
    case 16:
      seconds = n / 1'000'000;
      nanos = static_cast<std::uint32_t>(n % 1'000'000) * 1'000;
      break;
    case 18:
    case 19:
      seconds = n / 1'000'000'000;
      nanos = static_cast<std::uint32_t>(n % 1'000'000'000);
      break;
    default:
      return std::nullopt;
  }
  if (!in_window(seconds)) return std::nullopt;
  return Timestamp{seconds, nanos};
}

std::optional<Timestamp> float_to_timestamp(double x) {
  if (!std::isfinite(x) || x < 946'684'800.0 || x >= 4'102'444'800.0) return std::nullopt;
  const double whole = std::floor(x);
  double nanos = std::round((x - whole) * 1e9);  // halves away from zero
  if (nanos < 0) nanos = 0;
  if (nanos > 999'999'999.0) nanos = 999'999'999.0;
  return Timestamp{static_cast<std::int64_t>(whole), static_cast<std::uint32_t>(nanos)};
}

std::optional<Timestamp> text_to_timestamp(std::string_view text, bool utc) {
  const std::string_view t = trim_unicode_space(text);
  if (t.empty() || t.size() > kTimeTextLimit) return std::nullopt;
  bool all_digits = true;
  for (char c : t) {
    if (c < '0' || c > '9') {
      all_digits = false;
      break;
    }
  }
  if (all_digits) {
    std::uint64_t n = 0;
    for (char c : t) {
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (n > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) return std::nullopt;
      n = n * 10 + d;
    }
    return epoch_to_timestamp(static_cast<std::int64_t>(n));
  }
  // Every accepted form starts with a four-digit year and a dash: reject the rest cheaply.
  if (t.size() < 19 || t[4] != '-') return std::nullopt;
  const std::optional<DateTimeText> read = read_date_time_text(t);
  if (!read) return std::nullopt;
  if (read->offset) return from_wall(read->wall, *read->offset);
  if (utc) return from_wall(read->wall, 0);
  const std::optional<std::int64_t> instant = local_wall_to_instant(read->wall.seconds);
  if (!instant) return std::nullopt;
  return Timestamp{*instant, read->wall.nanos};
}

std::optional<Timestamp> parse_time(const json::FieldRef& value, bool utc) {
  switch (value.kind()) {
    case json::FieldKind::kNumber: {
      const json::Number n = value.number();
      switch (n.kind) {
        case json::Number::Kind::kInt:
          return epoch_to_timestamp(n.i);
        // Unsigned values are 2^63 or more: as seconds they lie far past the window.
        case json::Number::Kind::kUint:
          return float_to_timestamp(static_cast<double>(n.u));
        case json::Number::Kind::kDouble:
          return float_to_timestamp(n.d);
      }
      return std::nullopt;
    }
    case json::FieldKind::kString:
      return text_to_timestamp(value.as_string(), utc);
    default:
      return std::nullopt;
  }
}

std::optional<Timestamp> parse_time(const json::Value& value, bool utc) {
  return parse_time(json::FieldRef(value), utc);
}

std::optional<std::string> format_time_value(const TimeFormat& format, const json::Value& value) {
  std::string out;
  if (!append_time_value(out, format, json::FieldRef(value))) return std::nullopt;
  return out;
}

bool append_time_value(std::string& out, const TimeFormat& format, const json::FieldRef& value,
                       LocalOffsetCache* offsets) {
  const std::optional<Timestamp> t = parse_time(value, format.utc());
  if (!t) return false;
  format.render_to(out, *t, offsets);
  return true;
}

std::int32_t local_offset_at(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

std::int32_t LocalOffsetCache::offset_at(std::int64_t seconds) {
  Entry& entry = entries_[static_cast<std::uint64_t>(seconds) % kEntries];
  if (!entry.known || entry.seconds != seconds) {
    entry.seconds = seconds;
    entry.offset = local_offset_at(seconds);
    entry.known = true;
  }
  return entry.offset;
}

std::optional<std::int64_t> local_wall_to_instant(std::int64_t wall_seconds) {
  // The offsets in force a day before, at and a day after the wall time cover every zone
  // change near it; an instant is valid when the offset in force there maps back to the wall.
  std::optional<std::int64_t> best;
  for (std::int64_t probe : {wall_seconds - 86400, wall_seconds, wall_seconds + 86400}) {
    const std::int64_t candidate = wall_seconds - local_offset_at(probe);
    if (candidate + local_offset_at(candidate) != wall_seconds) continue;
    if (!best || candidate < *best) best = candidate;
  }
  return best;
}

}  // namespace kesa
