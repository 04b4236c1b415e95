// Fuzz target: a date-time text reads the same whatever was read just before it, and as a
// plain reader gives it that tries each accepted form in turn, reading the text afresh each
// time. The input is texts split at LF; each is read after its predecessor (which leaves the
// reading of their shared seconds behind) and again after unrelated texts, in UTC and in the
// local zone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/trim.hpp"
#include "core/time/civil_time.hpp"
#include "core/time/timefmt.hpp"

namespace {

// Names the broken check and aborts, so the fuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "time_text_fuzz: %s\n", what);
  std::abort();
}

// Two empty readings are equal; two present ones must agree on both seconds and nanos.
bool same(const std::optional<kesa::Timestamp>& a, const std::optional<kesa::Timestamp>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->seconds == b->seconds && a->nanos == b->nanos);
}

// Texts with other seconds, enough of them to replace nearly every remembered reading: 256 in
// turn, with their separators and offsets varied (a reading that stays is still held to the
// reference reader below).
void read_unrelated() {
  // Built once on first use. For i = 1 the text is "2001-01-02T01:07:13+01:00": day 1 + 1 % 28,
  // 'T' because 1 % 3 is not 0, offset digit 1 % 10.
  static const std::vector<std::string> kOthers = [] {
    std::vector<std::string> texts;
    char text[40];
    for (int i = 0; i < 256; ++i) {
      std::snprintf(text, sizeof text, "2001-01-%02d%c%02d:%02d:%02d+0%d:00", 1 + i % 28,
                    i % 3 == 0 ? ' ' : 'T', i % 24, (i * 7) % 60, (i * 13) % 60, i % 10);
      texts.emplace_back(text);
    }
    return texts;
  }();
  // The results are dropped; these reads run only for their effect on the next reading of the text
  // under test.
  for (const std::string& text : kOthers) (void)kesa::text_to_timestamp(text, true);
}

// The reference reader: each form on its own, nothing remembered.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  // Done exactly when every byte has been taken; a form that must end the text checks this.
  bool done() const { return i == s.size(); }
  bool take(char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  }
  // Reads exactly n ASCII digits; on a short text or a non-digit it fails without moving i or
  // touching out.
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

struct Wall {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

// Reads YYYY-MM-DD, one separator byte from the given set, then HH:MM:SS and an optional fraction.
// Second 60 is kept as 59 with 1,000,000,000 added to the nanos, so "23:59:60.25" gives second 59
// and nanos 1,250,000,000.
bool reference_date_time(Cursor& r, std::string_view separators, Wall& out) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.digits(4, year) || !r.take('-') || !r.digits(2, month) || !r.take('-') ||
      !r.digits(2, day)) {
    return false;
  }
  if (r.i >= r.s.size() || separators.find(r.s[r.i]) == std::string_view::npos) return false;
  ++r.i;
  if (!r.digits(2, hour) || !r.take(':') || !r.digits(2, minute) || !r.take(':') ||
      !r.digits(2, second)) {
    return false;
  }
  // Days are checked against that year's month length, so 2023-02-29 fails and 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > kesa::civil::days_in_month(year, month) ||
      hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  const bool leap = second == 60;
  if (leap) second = 59;
  std::uint32_t nanos = 0;
  if (r.take('.')) {
    int count = 0;
    while (!r.done() && r.s[r.i] >= '0' && r.s[r.i] <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.s[r.i] - '0');
      ++count;
      ++r.i;
    }
    // A dot with no digits after it fails; digits past the ninth are taken but ignored, and fewer
    // are padded, so ".5" is 500,000,000 ns.
    if (count == 0) return false;
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  // Wall seconds from days_from_civil; no offset is applied yet.
  out.seconds =
      kesa::civil::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  out.nanos = nanos + (leap ? 1'000'000'000u : 0u);
  return true;
}

// Z or z is taken only when zulu is set; otherwise it reads a sign, two hour digits, a colon
// (optional only when colon_optional is set) and two minute digits. "+0530" with the colon
// optional gives 19800, and "-08:00" gives -28800. The text must end right after.
bool reference_offset(Cursor& r, bool zulu, bool colon_optional, std::int32_t& offset) {
  if (zulu && (r.take('Z') || r.take('z'))) {
    offset = 0;
    return r.done();
  }
  int sign = r.take('+') ? 1 : r.take('-') ? -1 : 0;
  if (sign == 0) return false;
  int hours = 0, minutes = 0;
  if (!r.digits(2, hours)) return false;
  if (!r.take(':') && !colon_optional) return false;
  if (!r.digits(2, minutes) || hours > 23 || minutes > 59) return false;
  offset = sign * (hours * 3600 + minutes * 60);
  return r.done();
}

// Trims Unicode space and then, in order, reads a bare digit run as epoch seconds, each form that
// carries an offset, and then a wall time without an offset.
std::optional<kesa::Timestamp> reference_text(std::string_view text, bool utc) {
  const std::string_view t = kesa::trim_unicode_space(text);
  if (t.empty() || t.size() > kesa::kTimeTextLimit) return std::nullopt;
  if (t.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t n = 0;
    for (char c : t) {
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Stops before n * 10 + d could pass INT64_MAX, so a longer digit run gives no reading
      // instead of wrapping.
      if (n > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) return std::nullopt;
      n = n * 10 + d;
    }
    return kesa::epoch_to_timestamp(static_cast<std::int64_t>(n));
  }
  struct Form {
    std::string_view separators;
    bool space_before_offset, zulu, colon_optional;
  };
  // Tried in this order: a T, t or space separator with Z or a colon offset; then T or a space
  // with the offset colon optional; then the same two with a space before the offset.
  static constexpr Form kForms[] = {{"Tt ", false, true, false},
                                    {"T", false, false, true},
                                    {" ", false, false, true},
                                    {" ", true, false, true},
                                    {"T", true, false, true}};
  for (const Form& form : kForms) {
    Cursor r{t};
    Wall wall;
    if (!reference_date_time(r, form.separators, wall)) continue;
    if (form.space_before_offset && !r.take(' ')) continue;
    std::int32_t offset = 0;
    if (!reference_offset(r, form.zulu, form.colon_optional, offset)) continue;
    // The offset is subtracted from the wall time, so 10:00:00+02:00 reads as 08:00:00 UTC.
    return kesa::Timestamp{wall.seconds - offset, wall.nanos};
  }
  // Without an offset the text must end after the seconds or fraction. With utc the wall time is
  // taken as UTC; otherwise it goes through the local zone, and a wall time that zone cannot map
  // gives no reading at all.
  for (std::string_view separators : {std::string_view("T"), std::string_view(" ")}) {
    Cursor r{t};
    Wall wall;
    if (!reference_date_time(r, separators, wall) || !r.done()) continue;
    if (utc) return kesa::Timestamp{wall.seconds, wall.nanos};
    const std::optional<std::int64_t> instant = kesa::local_wall_to_instant(wall.seconds);
    if (!instant) return std::nullopt;
    return kesa::Timestamp{*instant, wall.nanos};
  }
  return std::nullopt;
}

}  // namespace

// Splits the input at each LF; the piece after the last LF, even an empty one, is checked too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  while (true) {
    const std::size_t lf = rest.find('\n');
    const std::string_view text = rest.substr(0, lf);
    for (bool utc : {true, false}) {
      // This first reading follows whatever was read just before it. The second follows 256
      // unrelated texts, and both must match each other and the reference reader.
      const std::optional<kesa::Timestamp> after_previous = kesa::text_to_timestamp(text, utc);
      read_unrelated();
      if (!same(after_previous, kesa::text_to_timestamp(text, utc))) fail("readings differ");
      if (!same(after_previous, reference_text(text, utc))) fail("differs from the reference");
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return 0;
}
