// generate_log: writes a realistic JSON Lines log of a given size, the same bytes for the same
// seed. The benchmark command and the core's benchmarks read what it writes.
//
// The log mixes the shapes real services produce: numeric levels (10-60) next to level words in
// every accepted spelling and letter case, RFC 3339 times with Z and with offsets, epoch times in
// seconds, milliseconds and microseconds (numbers, fractions and digit strings), the time, level
// and message keys under their various aliases (a nested log.level too), request ids, nested
// objects, non-ASCII and escaped text, stack traces of a few KB, rare payloads of tens of KB, a
// line of several MB roughly every 200 MiB, and about 1% malformed lines (invalid JSON, values
// that are not objects, empty lines, truncated objects, invalid UTF-8).
//
// Output stops after the line that reaches the requested size, so a file is a prefix of any
// larger file generated with the same seed. Single-threaded; everything is local to main.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace {

using u64 = std::uint64_t;

// xoshiro256** seeded through SplitMix64: fast, and identical output on every platform.
class Rng {
 public:
  // Fills the four state words from the seed by SplitMix64 steps, each adding the increment to
  // `seed` and mixing the result. Distinct seeds, zero included, give distinct non-zero states,
  // and nothing else feeds the state, so the seed alone fixes every later byte of the log.
  explicit Rng(u64 seed) {
    for (u64& word : s_) {
      seed += 0x9E3779B97F4A7C15ULL;
      u64 z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }
  // One xoshiro256** step: the output is taken from s_[1] before the state moves on. Every random
  // choice in the file is drawn from this one generator in program order, so adding, removing or
  // reordering a draw anywhere changes every byte after it for the same seed.
  u64 next() {
    const u64 result = rotl(s_[1] * 5, 7) * 9;
    const u64 t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n).
  u64 below(u64 n) { return static_cast<u64>((static_cast<unsigned __int128>(next()) * n) >> 64); }
  // Inclusive at both ends: between(1, 900) sets n to 900 and yields 1..900.
  u64 between(u64 lo, u64 hi) { return lo + below(hi - lo + 1); }
  // True with probability per_mille / 1000.
  bool chance(u64 per_mille) { return below(1000) < per_mille; }
  // The array size N is deduced from the argument, so this takes only real arrays (not pointers)
  // and picks each element with equal weight. Duplicate entries, such as the repeated GET in
  // kMethods, are how a table weights a value.
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  // Called only with k of 7 and 45, so both shifts stay inside 1..63.
  static u64 rotl(u64 x, int k) { return (x << k) | (x >> (64 - k)); }
  u64 s_[4];
};

// Appends to one large buffer; the writer drains it in big blocks.
class Out {
 public:
  // Public so the main loop can measure, flush and clear it, and so filler and malformed can read
  // its size to measure or truncate what they just appended.
  std::string buf;
  void add(std::string_view text) { buf.append(text); }
  void add(char c) { buf.push_back(c); }
  void num(u64 n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    buf.append(digits, end);
  }
  // Left-pads with zeros to `width` and never truncates: padded(7, 2) writes "07" and padded(123,
  // 2) writes "123".
  void padded(u64 n, int width) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    for (int i = static_cast<int>(end - digits); i < width; ++i) buf.push_back('0');
    buf.append(digits, end);
  }
  // Draws one random number per digit, so the count also fixes how far the generator advances.
  void hex(Rng& rng, int count) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) buf.push_back(kHex[rng.below(16)]);
  }
  // Writes the comma before the key, so it serves every key of an object but the first; `spaced`
  // adds the blank after the comma and after the colon.
  void key(std::string_view name, bool spaced) {
    buf.append(spaced ? ", \"" : ",\"");
    buf.append(name);
    buf.append(spaced ? "\": " : "\":");
  }
  // Opens an object with `{` and its first key. The caller owns the matching `}`, which record,
  // http_object and the nested user, err, log and service objects each append.
  void first_key(std::string_view name, bool spaced) {
    buf.append("{\"");
    buf.append(name);
    buf.append(spaced ? "\": " : "\":");
  }
  // No escaping is done: `text` must already be valid JSON string content, which is why literals
  // elsewhere carry their own backslash escapes.
  void str(std::string_view text) {
    buf.push_back('"');
    buf.append(text);
    buf.push_back('"');
  }
};

// ---- Levels ----------------------------------------------------------------------------------

// Severity index 0..6 = trace, debug, info, warn, error, fatal, panic.
int draw_severity(Rng& rng) {
  // Cut points in per-mille: trace 3%, debug 17%, info 65%, warn 9%, error 5%, fatal 0.7%, panic
  // 0.3%.
  const u64 r = rng.below(1000);
  if (r < 30) return 0;
  if (r < 200) return 1;
  if (r < 850) return 2;
  if (r < 940) return 3;
  if (r < 990) return 4;
  if (r < 997) return 5;
  return 6;
}

// One row per severity index, four spellings per row, drawn uniformly; a spelling repeated in a
// row is drawn that much more often, e.g. "trace" for three draws in four.
constexpr std::string_view kSpellings[7][4] = {
    {"trace", "trace", "trc", "trace"}, {"debug", "debug", "dbg", "debug"},
    {"info", "info", "inf", "msg"},     {"warn", "warning", "wrn", "warn"},
    {"error", "error", "err", "error"}, {"fatal", "critical", "crit", "ftl"},
    {"panic", "panic", "pnc", "panic"},
};
// Level words outside the table above, used for 4 string levels in 1000 whatever the severity.
constexpr std::string_view kUnknownLevels[] = {"notice", "verbose", "W", "alert", "information"};

void level_string(Out& out, Rng& rng, int severity) {
  if (rng.chance(4)) return out.str(rng.pick(kUnknownLevels));
  const std::string_view word = kSpellings[severity][rng.below(4)];
  out.add('"');
  // 0..5 keeps lower case (6 in 10), 6..8 upper-cases every letter (3 in 10), 9 upper-cases only
  // the first (1 in 10). The shift from 'a' to 'A' holds because every spelling in kSpellings is
  // lower-case letters.
  const u64 style = rng.below(10);  // lower, UPPER or Capitalized
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (style >= 6 && (style < 9 || i == 0)) c = static_cast<char>(c - 'a' + 'A');
    out.add(c);
  }
  out.add('"');
}

// Severities 0..4 become 10, 20, 30, 40, 50; fatal and panic both become 60.
void level_number(Out& out, int severity) { out.num(severity >= 5 ? 60 : 10 * (severity + 1)); }

// ---- Times -----------------------------------------------------------------------------------

struct Civil {
  u64 year, month, day, hour, minute, second;
};

// Splits the seconds into whole days and the time of day, then turns the day count into a date
// with a calendar whose year starts on 1 March, so the leap day falls at a year's end.
Civil civil_from_seconds(u64 secs) {
  const u64 days = secs / 86400, rem = secs % 86400;
  // Days since 1970-01-01 to a proleptic Gregorian date (valid for the years generated here).
  const u64 z = days + 719468, era = z / 146097, doe = z - era * 146097;
  // 146097 is the number of days in 400 Gregorian years; doe is the day within that era and yoe
  // the year within it, the divisions taking out the 4-, 100- and 400-year leap days.
  const u64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // doy counts days from 1 March; mp numbers the months from March as 0 up to February as 11,
  // using 153 days for every five months.
  const u64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const u64 day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  // Worked through for 1709251200 s: days 19783, z 739251, era 5, doe 8766, yoe 24, doy 0, mp 0,
  // so day 1, month 3 and year 24 + 2000 = 2024, with zero hours, minutes and seconds.
  return {yoe + era * 400 + (month <= 2), month, day, rem / 3600, rem % 3600 / 60, rem % 60};
}

// The eleven spellings of one instant: RFC 3339 with Z or a colon offset, a blank in place of T
// with Z or with an offset set apart by a space, no zone at all, epoch numbers, and epoch digit
// strings.
enum class TimeShape {
  kRfcZ,
  kRfcOffset,
  kSpaceZ,
  kSpaceOffsetApart,
  kNaive,
  kEpochS,
  kEpochMs,
  kEpochFloat,
  kDigitsS,
  kDigitsMs,
  kDigitsUs
};

// `micros` is microseconds since the epoch.
void time_value(Out& out, Rng& rng, u64 micros, TimeShape shape) {
  // frac is the microseconds within the second, used by the fractional forms below.
  const u64 secs = micros / 1000000, frac = micros % 1000000;
  // The epoch forms are written straight from the count; kEpochFloat keeps milliseconds, so
  // 1709251200123456 µs becomes 1709251200.123. Only the date forms fall through.
  switch (shape) {
    case TimeShape::kEpochS:
      return out.num(secs);
    case TimeShape::kEpochMs:
      return out.num(micros / 1000);
    case TimeShape::kEpochFloat:
      out.num(secs);
      out.add('.');
      return out.padded(frac / 1000, 3);
    case TimeShape::kDigitsS:
      out.add('"');
      out.num(secs);
      return out.add('"');
    case TimeShape::kDigitsMs:
      out.add('"');
      out.num(micros / 1000);
      return out.add('"');
    case TimeShape::kDigitsUs:
      out.add('"');
      out.num(micros);
      return out.add('"');
    default:
      break;
  }
  // Offsets in minutes east of UTC; 0 yields a "+00:00" style zone rather than Z.
  static constexpr int kOffsets[] = {120, 60, -300, 330, -420, 540, 0};
  const bool with_offset = shape == TimeShape::kRfcOffset || shape == TimeShape::kSpaceOffsetApart;
  const int offset = with_offset ? rng.pick(kOffsets) : 0;
  // The wall clock is UTC plus the offset: with -300 the instant 00:00Z is written as 19:00 on the
  // previous day with -05:00 after it.
  const Civil c = civil_from_seconds(static_cast<u64>(static_cast<long long>(secs) + offset * 60));
  out.add('"');
  out.num(c.year);
  out.add('-');
  out.padded(c.month, 2);
  out.add('-');
  out.padded(c.day, 2);
  // Only the two space shapes write a blank; kNaive keeps the T.
  out.add(shape == TimeShape::kRfcZ || shape == TimeShape::kRfcOffset || shape == TimeShape::kNaive
              ? 'T'
              : ' ');
  out.padded(c.hour, 2);
  out.add(':');
  out.padded(c.minute, 2);
  out.add(':');
  out.padded(c.second, 2);
  // Case 3 writes the six microsecond digits and then three random digits, so the nanosecond tail
  // does not come from `micros`.
  switch (rng.below(4)) {  // no fraction, milli, micro or nano digits
    case 0:
      break;
    case 1:
      out.add('.');
      out.padded(frac / 1000, 3);
      break;
    case 2:
      out.add('.');
      out.padded(frac, 6);
      break;
    default:
      out.add('.');
      out.padded(frac, 6);
      out.padded(rng.below(1000), 3);
      break;
  }
  if (shape == TimeShape::kRfcZ || shape == TimeShape::kSpaceZ) out.add('Z');
  // kRfcOffset writes "+05:30"; kSpaceOffsetApart writes a space and then "+0530" with no colon.
  if (with_offset) {
    if (shape == TimeShape::kSpaceOffsetApart) out.add(' ');
    const int magnitude = offset < 0 ? -offset : offset;
    out.add(offset < 0 ? '-' : '+');
    out.padded(static_cast<u64>(magnitude / 60), 2);
    if (shape == TimeShape::kRfcOffset) out.add(':');
    out.padded(static_cast<u64>(magnitude % 60), 2);
  }
  out.add('"');
}

// ---- Text ------------------------------------------------------------------------------------

constexpr std::string_view kUsers[] = {"alice",      "bob",        "Zoë Ångström", "José Müller",
                                       "李雷",       "Дмитрий",    "Ώρα",          "اليوم",
                                       "sam.o'neil", "naïve café", "🚀 rocket",     "Łukasz",
                                       "Søren",      "田中太郎",   "carol",        "dave"};
constexpr std::string_view kPaths[] = {"/api/v1/users",
                                       "/api/v1/orders",
                                       "/api/v2/search",
                                       "/health",
                                       "/login",
                                       "/static/app.js",
                                       "/api/v1/cart/items",
                                       "/metrics",
                                       "/api/v1/payments/confirm",
                                       "/ws"};
// GET appears three times, so three requests in seven use it.
constexpr std::string_view kMethods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE", "PATCH"};
constexpr std::string_view kServices[] = {"checkout", "billing",   "auth",     "search",
                                          "gateway",  "inventory", "notifier", "scheduler"};
constexpr std::string_view kHosts[] = {"web-1",   "web-2",       "web-3",       "db-primary",
                                       "cache-7", "worker-eu-4", "ip-10-0-3-17"};
constexpr std::string_view kEvents[] = {"cache_miss",     "cache_hit",       "job_started",
                                        "job_finished",   "retry_scheduled", "session_expired",
                                        "config_reloaded"};

void message(Out& out, Rng& rng, int severity) {
  out.add('"');
  switch (severity >= 3 ? 6 + rng.below(5) : rng.below(6)) {
    case 0:
      out.add("request completed");
      break;
    case 1:
      out.add(rng.pick(kMethods));
      out.add(' ');
      out.add(rng.pick(kPaths));
      out.add(" served in ");
      out.num(rng.between(1, 900));
      out.add(" ms");
      break;
    case 2:
      out.add("user ");
      out.add(rng.pick(kUsers));
      out.add(" logged in");
      break;
    case 3:
      out.add("cache refreshed: ");
      out.num(rng.below(5000));
      out.add(" keys");
      break;
    case 4:
      out.add("Grüße aus Köln — Überprüfung abgeschlossen ✓");
      break;
    case 5:
      // The doubled backslashes put \" in the JSON, so the message text itself contains quoted
      // JSON.
      out.add("payload accepted: {\\\"items\\\": ");
      out.num(rng.below(50));
      out.add("}");
      break;
    case 6:
      out.add("connection timeout after ");
      out.num(rng.between(1000, 30000));
      out.add(" ms to ");
      out.add(rng.pick(kHosts));
      break;
    case 7:
      out.add("Error: failed to charge card for order ");
      out.num(rng.below(1000000));
      break;
    case 8:
      out.add("slow query (\\\"SELECT * FROM orders\\\")\\n\\ttook ");
      out.num(rng.below(9000));
      out.add(" ms");
      break;
    case 9:
      out.add("disk usage at 9");
      out.num(rng.below(10));
      out.add("% on /var/lib — 警告");
      break;
    default:
      out.add("unexpected token \\u001b[31m in input from ");
      out.add(rng.pick(kUsers));
      break;
  }
  out.add('"');
}

// Hex in 8-4-4-4-12 groups, with the third group starting with a literal 4.
void request_id(Out& out, Rng& rng) {
  out.add('"');
  out.hex(rng, 8);
  out.add('-');
  out.hex(rng, 4);
  out.add("-4");
  out.hex(rng, 3);
  out.add('-');
  out.hex(rng, 4);
  out.add('-');
  out.hex(rng, 12);
  out.add('"');
}

// 10 to 60 frames of roughly 70 to 90 bytes each, so a trace is about 1 to 5 KB; each "\\n" is a
// JSON newline escape inside one string.
void stack_trace(Out& out, Rng& rng) {
  out.add("\"Error: ECONNRESET\\n");
  const u64 frames = rng.between(10, 60);
  for (u64 i = 0; i < frames; ++i) {
    out.add("    at ");
    out.add(rng.pick(kServices));
    out.add("Handler.process (/srv/app/node_modules/");
    out.add(rng.pick(kServices));
    out.add("/lib/index.js:");
    out.num(rng.between(1, 2000));
    out.add(':');
    out.num(rng.between(1, 80));
    out.add(")\\n");
  }
  out.add('"');
}

// A long string field: `bytes` of ASCII and some non-ASCII text.
void filler(Out& out, Rng& rng, u64 bytes) {
  // The non-ASCII words make the filler multi-byte UTF-8, and the last word adds escaped quotes.
  static constexpr std::string_view kWords[] = {"lorem ",  "ipsum ",      "dolor ",
                                                "sit ",    "amet ",       "größe ",
                                                "データ ", "0xdeadbeef ", "\\\"q\\\" "};
  out.add('"');
  // `bytes` counts the string's content without its quotes; the loop stops at the first word that
  // reaches the mark, so it may go past it by less than one word.
  const std::size_t end = out.buf.size() + bytes;
  while (out.buf.size() < end) out.add(rng.pick(kWords));
  out.add('"');
}

// Writes a complete nested object, its braces included; the caller writes only the key in front of
// it.
void http_object(Out& out, Rng& rng, bool spaced) {
  out.first_key("method", spaced);
  out.str(rng.pick(kMethods));
  out.key("url", spaced);
  out.add('"');
  out.add(rng.pick(kPaths));
  out.add("?page=");
  out.num(rng.below(40));
  out.add('"');
  out.key("status", spaced);
  // 200 appears three times, so three statuses in ten are 200.
  static constexpr u64 kStatus[] = {200, 200, 200, 201, 204, 301, 400, 404, 500, 503};
  out.num(rng.pick(kStatus));
  out.key("duration_ms", spaced);
  out.num(rng.below(2000));
  out.add('.');
  out.num(rng.below(10));
  out.add('}');
}

// ---- Records ---------------------------------------------------------------------------------

// One valid record. The profile decides the key names, level and time shapes of the line.
void record(Out& out, Rng& rng, u64 micros) {
  const int severity = draw_severity(rng);
  // Picks one of ten line shapes by these cut points: 30, 10, 20, 10, 10, 5, 3, 3, 4 and 5 in 100.
  // Each shape spends its own number of draws, so the shapes that follow differ with it.
  const u64 profile = rng.below(100);
  // Only the final branch passes `spaced` on; every other branch writes literal false, so only 5
  // lines in 100 have spaced separators.
  const bool spaced = profile >= 95;  // ", " and ": " separators, as some serializers write
  const bool error = severity >= 4;
  // A stack trace is added only for error severities and then only 3 times in 10, so just error,
  // fatal and panic records can carry one.
  if (profile < 30) {  // numeric levels, epoch milliseconds
    out.first_key("level", false);
    level_number(out, severity);
    out.key("time", false);
    time_value(out, rng, micros, TimeShape::kEpochMs);
    out.key("pid", false);
    out.num(rng.between(1000, 9000));
    out.key("hostname", false);
    out.str(rng.pick(kHosts));
    out.key("reqId", false);
    request_id(out, rng);
    if (rng.chance(400)) {
      out.key("req", false);
      http_object(out, rng, false);
    }
    if (error && rng.chance(300)) {
      out.key("err", false);
      out.first_key("type", false);
      out.str("Error");
      out.key("stack", false);
      stack_trace(out, rng);
      out.add('}');
    }
    out.key("msg", false);
    message(out, rng, severity);
  } else if (profile < 40) {  // numeric levels, RFC 3339 in UTC
    out.first_key("name", false);
    out.str(rng.pick(kServices));
    out.key("hostname", false);
    out.str(rng.pick(kHosts));
    out.key("pid", false);
    out.num(rng.between(1000, 9000));
    out.key("level", false);
    level_number(out, severity);
    out.key("msg", false);
    message(out, rng, severity);
    out.key("time", false);
    time_value(out, rng, micros, TimeShape::kRfcZ);
    out.key("v", false);
    out.num(0);
  } else if (profile < 60) {  // words, offsets, nested objects
    out.first_key("timestamp", false);
    time_value(out, rng, micros, TimeShape::kRfcOffset);
    out.key("severity", false);
    level_string(out, rng, severity);
    out.key("message", false);
    message(out, rng, severity);
    out.key("service", false);
    out.str(rng.pick(kServices));
    out.key("request_id", false);
    request_id(out, rng);
    out.key("http", false);
    http_object(out, rng, false);
    out.key("user", false);
    out.first_key("id", false);
    out.num(rng.below(100000));
    out.key("name", false);
    out.str(rng.pick(kUsers));
    out.key("roles", false);
    out.add(rng.chance(500) ? "[\"admin\",\"ops\"]" : "[]");
    out.add('}');
    if (error && rng.chance(300)) {
      out.key("stack", false);
      stack_trace(out, rng);
    }
  } else if (profile < 70) {  // fractional epoch seconds, events
    out.first_key("ts", false);
    time_value(out, rng, micros, TimeShape::kEpochFloat);
    out.key("lvl", false);
    level_string(out, rng, severity);
    out.key("event", false);
    out.str(rng.pick(kEvents));
    out.key("component", false);
    out.str(rng.pick(kServices));
    out.key("hit_ratio", false);
    out.add("0.");
    out.num(rng.below(100));
    out.key("ok", false);
    out.add(rng.chance(900) ? "true" : "false");
    out.key("parent", false);
    out.add("null");
  } else if (profile < 80) {  // dotted level key, trace ids, two levels of nesting
    out.first_key("@timestamp", false);
    time_value(out, rng, micros, rng.chance(500) ? TimeShape::kRfcZ : TimeShape::kSpaceZ);
    // The key is written as the single dotted string "log.level", not as a nested object.
    out.key("log.level", false);
    level_string(out, rng, severity);
    out.key("message", false);
    message(out, rng, severity);
    out.key("trace_id", false);
    out.add('"');
    out.hex(rng, 32);
    out.add('"');
    out.key("span_id", false);
    out.add('"');
    out.hex(rng, 16);
    out.add('"');
    out.key("service", false);
    out.first_key("name", false);
    out.str(rng.pick(kServices));
    out.key("version", false);
    out.add("\"1.4.");
    out.num(rng.below(20));
    // The literal writes the version's closing quote, the whole labels object and two braces: one
    // closes labels, the other the service object opened above.
    out.add("\",\"labels\":{\"env\":\"prod\",\"region\":\"eu-west-1\"}}");
  } else if (profile < 85) {
    out.first_key("datetime", false);
    time_value(out, rng, micros, TimeShape::kSpaceOffsetApart);
    out.key("loglevel", false);
    level_string(out, rng, severity);
    out.key("text", false);
    message(out, rng, severity);
    out.key("method", false);
    out.str(rng.pick(kMethods));
    out.key("url", false);
    out.str(rng.pick(kPaths));
    out.key("status", false);
    out.num(error ? 503 : 200);
  } else if (profile < 88) {
    out.first_key("date", false);
    time_value(out, rng, micros, rng.chance(500) ? TimeShape::kDigitsS : TimeShape::kEpochS);
    out.key("severity_text", false);
    level_string(out, rng, severity);
    out.key("msg", false);
    message(out, rng, severity);
    out.key("thread", false);
    out.add("\"worker-");
    out.num(rng.below(16));
    out.add('"');
  } else if (profile < 91) {  // journal export
    out.first_key("__REALTIME_TIMESTAMP", false);
    time_value(out, rng, micros, rng.chance(500) ? TimeShape::kDigitsUs : TimeShape::kDigitsMs);
    out.key("level", false);
    level_string(out, rng, severity);
    out.key("message", false);
    message(out, rng, severity);
    out.key("_PID", false);
    out.str("812");
    out.key("_COMM", false);
    out.str("sshd");
  } else if (profile < 95) {  // level nested under "log"
    // A nested "log" object holds the level; the `}` written after the logger closes it before the
    // msg key.
    out.first_key("time", false);
    time_value(out, rng, micros, rng.chance(900) ? TimeShape::kRfcOffset : TimeShape::kNaive);
    out.key("log", false);
    out.first_key("level", false);
    level_string(out, rng, severity);
    out.key("logger", false);
    out.str("org.app.db.Pool");
    out.add('}');
    out.key("msg", false);
    message(out, rng, severity);
    out.key("caller", false);
    out.add("\"db/pool.go:");
    out.num(rng.between(10, 400));
    out.add('"');
  } else {  // capitalised keys, spaced separators
    out.first_key("Time", spaced);
    time_value(out, rng, micros, TimeShape::kRfcOffset);
    out.key("Level", spaced);
    level_string(out, rng, severity);
    out.key("Message", spaced);
    message(out, rng, severity);
    out.key("logger", spaced);
    out.str("app.views");
    out.key("process", spaced);
    out.num(rng.between(100, 999));
    out.key("http", spaced);
    http_object(out, rng, spaced);
  }
  out.add('}');
}

// About 1% of lines: what broken producers, crashes and partial writes leave in real logs.
void malformed(Out& out, Rng& rng, u64 micros) {
  // Well-formed JSON whose top-level value is not an object.
  static constexpr std::string_view kNotObjects[] = {
      "[1,2,3]", "\"just a string\"", "42", "null", "true", "[{\"level\":\"error\"}]"};
  static constexpr std::string_view kText[] = {
      "panic: runtime error: invalid memory address or nil pointer dereference",
      "Traceback (most recent call last):",
      "    at java.base/java.lang.Thread.run(Thread.java:833)",
      "[2024-03-01 12:00:00] ERROR something went wrong", "goroutine 1 [running]:"};
  static constexpr std::string_view kBroken[] = {
      "{\"level\":\"info\",\"msg\":\"trailing comma\",}",
      "{'level': 'warn', 'msg': 'single quotes'}",
      "{level: \"error\", msg: \"unquoted keys\"}",
      "{\"msg\":\"bad escape \\x41\"}",
      "{\"msg\":\"invalid utf-8 \xff\xfe here\",\"level\":\"error\"}",
      "{\"a\":1}{\"b\":2}"};
  // Each of the five kinds is a fifth of malformed lines; the caller's newline follows each, so
  // case 0 leaves an empty line.
  switch (rng.below(5)) {
    case 0:
      return;  // an empty line
    // Writes a whole record, drawing from the generator as record always does, then cuts it.
    case 1: {  // a record cut short, as by a crash mid-write
      const std::size_t start = out.buf.size();
      record(out, rng, micros);
      const std::size_t length = out.buf.size() - start;
      // Keeps 1 to length - 2 bytes, so the opening brace always stays and the final brace never
      // does; a cut can also land inside a multi-byte character and leave invalid UTF-8.
      out.buf.resize(start + 1 + rng.below(length - 2));
      return;
    }
    case 2:
      return out.add(rng.pick(kNotObjects));
    case 3:
      return out.add(rng.pick(kText));
    default:
      return out.add(rng.pick(kBroken));
  }
}

// A record carrying a long field: a few KB to tens of KB, or several MB for the huge lines.
void long_record(Out& out, Rng& rng, u64 micros, u64 bytes) {
  out.first_key("time", false);
  time_value(out, rng, micros, TimeShape::kRfcZ);
  out.key("level", false);
  level_string(out, rng, 2);
  out.key("msg", false);
  out.str("request body logged");
  out.key("request_id", false);
  request_id(out, rng);
  out.key("body", false);
  filler(out, rng, bytes);
  out.add('}');
}

// ---- Command line and output -----------------------------------------------------------------

std::expected<u64, std::string> parse_size(std::string_view text) {
  // Leading digits then an optional one-letter binary suffix: "512k" is 524288 and "1g"
  // 1073741824. A sign, a blank, a fraction such as "1.5g" or a longer suffix is rejected.
  u64 value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::unexpected("invalid size");
  std::string_view suffix(end, text.data() + text.size() - end);
  u64 unit = 1;
  if (suffix == "k" || suffix == "K")
    unit = u64{1} << 10;
  else if (suffix == "m" || suffix == "M")
    unit = u64{1} << 20;
  else if (suffix == "g" || suffix == "G")
    unit = u64{1} << 30;
  else if (!suffix.empty())
    return std::unexpected("invalid size suffix");
  // Rejects values whose product with the unit would pass 2^64 - 1 instead of letting it wrap.
  if (value > (~u64{0}) / unit) return std::unexpected("size too large");
  return value * unit;
}

// Loops until every byte is out, since write may accept only part of the data.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // A write interrupted by a signal is retried; any other error, or a write of no bytes, ends
    // with false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr char kUsage[] =
    "usage: generate_log --size SIZE [--seed N] [--output PATH]\n"
    "  SIZE    bytes, or with a suffix k, m or g (binary: 1g = 1073741824)\n"
    "  --seed  any 64-bit number (default 1); the same seed and size give the same bytes\n"
    "  PATH    file to create or truncate (default: standard output)\n"
    "Writes JSON Lines until at least SIZE bytes, ending at a line end.\n";

// Every option except -h and --help takes a value; a repeated option keeps its last value. Exit
// status 2 means bad arguments and 1 an open or write failure.
int run(std::span<char*> args) {
  u64 size = 0, seed = 1;
  bool have_size = false;
  const char* path = nullptr;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option written last, with no value after it, is caught here before its value is read.
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "generate_log: %s needs a value\n%s", args[i], kUsage);
      return 2;
    }
    // Advances past the value, so the messages below name the option with args[i - 1] and the
    // value with args[i].
    const std::string_view value = args[++i];
    if (arg == "--size") {
      auto parsed = parse_size(value);
      if (!parsed) {
        std::fprintf(stderr, "generate_log: %s '%s'\n", parsed.error().c_str(), args[i]);
        return 2;
      }
      size = *parsed;
      have_size = true;
    } else if (arg == "--seed") {
      // Unlike --size, the seed takes no suffix and must be digits to its last character.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
      if (ec != std::errc() || end != value.data() + value.size()) {
        std::fprintf(stderr, "generate_log: invalid seed '%s'\n", args[i]);
        return 2;
      }
    } else if (arg == "--output") {
      path = args[i];
    } else {
      std::fprintf(stderr, "generate_log: unknown option '%s'\n%s", args[i - 1], kUsage);
      return 2;
    }
  }
  if (!have_size) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Without --output the log goes to standard output, which is never closed below.
  int fd = 1;
  if (path != nullptr) {
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      std::fprintf(stderr, "generate_log: cannot open %s: %s\n", path, std::strerror(errno));
      return 1;
    }
  }

  // Buffered text is written out in blocks of 8 MiB or more.
  constexpr std::size_t kFlushAt = 8u << 20;
  Rng rng(seed);
  Out out;
  // The 8 MiB beyond the flush point leaves room for a huge line of up to 6 MiB appended just
  // before a flush.
  out.buf.reserve(kFlushAt + (8u << 20));
  u64 written = 0;
  u64 micros = 1709251200ULL * 1000000;  // 2024-03-01T00:00:00Z
  // Huge lines are placed by output position, so a smaller file stays a prefix of a larger one.
  u64 next_huge = (32u << 20) + rng.below(192u << 20);
  // The size is checked before each line and never inside one, so output ends at a line end and
  // can pass the request by up to one line, several MB at worst. A size of 0 gives an empty
  // output.
  while (written + out.buf.size() < size) {
    // Time advances 0 to 19999 µs per line whatever is written, so times never go backwards.
    micros += rng.below(20000);
    const u64 position = written + out.buf.size();
    // Positions are counted before the line is written; the first huge line comes at 32 to 224 MiB
    // and each later one 128 to 384 MiB after the previous.
    if (position >= next_huge) {
      long_record(out, rng, micros, rng.between(2u << 20, 6u << 20));
      next_huge = position + (128u << 20) + rng.below(256u << 20);
    } else if (rng.chance(10)) {
      // Reached only when no huge line is due, so the chance draws are skipped on those lines;
      // about 1 line in 100 is malformed.
      malformed(out, rng, micros);
    } else if (rng.chance(1)) {
      // 1 in 1000 of the lines left over carries a 4 to 64 KiB body.
      long_record(out, rng, micros, rng.between(4u << 10, 64u << 10));
    } else {
      record(out, rng, micros);
    }
    // The line end is added here for every kind of line, the empty malformed line included.
    out.add('\n');
    // Flushing moves bytes from buf to written without changing their sum, so the position used
    // for huge lines and the stop test do not depend on when flushes happen.
    if (out.buf.size() >= kFlushAt) {
      if (!write_all(fd, out.buf)) {
        std::fprintf(stderr, "generate_log: write error: %s\n", std::strerror(errno));
        return 1;
      }
      written += out.buf.size();
      out.buf.clear();
    }
  }
  // Writes whatever remains below the flush size and closes only a file opened here; a failure to
  // close is reported like a write error.
  if (!write_all(fd, out.buf) || (fd != 1 && ::close(fd) != 0)) {
    std::fprintf(stderr, "generate_log: write error: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

// Wraps argv in a span so run can index the arguments with their count.
int main(int argc, char** argv) {
  return run(std::span<char*>(argv, static_cast<std::size_t>(argc)));
}
