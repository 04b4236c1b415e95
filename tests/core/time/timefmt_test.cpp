/*
 * Checks the time layer through its public calls. TimeFormat::create compiles a strftime-like
 * pattern, or refuses it with a message naming the pattern, and render writes a Timestamp in UTC
 * or in the zone that TZ names. epoch_to_timestamp, float_to_timestamp, text_to_timestamp and
 * format_time_value turn numbers, text and JSON values into an optional Timestamp; the numeric
 * readings hold to a window of 2000 through 2099. Tests that depend on local time set TZ through
 * ScopedTz first, because naive readings and local renders take the zone from it.
 */
#include "core/time/timefmt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "support/scoped_tz.hpp"

namespace kesa {
namespace {

// Sets TZ for one test and restores the previous value afterwards.
using kesa::test::ScopedTz;

// Folds an optional reading into one comparable string, so a single EXPECT_EQ covers both
// outcomes: "absent" when the input was refused, else the UTC render with the given pattern. With
// "%+" that render is the ISO form, with a fraction only when the nanoseconds call for one.
std::string utc_text(std::optional<Timestamp> t, std::string_view pattern = "%+") {
  if (!t) return "absent";
  return TimeFormat::create(pattern, true)->render(*t);
}

// Each pattern has an unknown specifier, a dangling '%', a flag or colon form its item does not
// take, or a fraction width other than 3, 6 or 9. The error text repeats the pattern exactly as
// given, so "abc %" is quoted whole.
TEST(TimeFormatTest, RefusesInvalidPatternsWithTheirText) {
  for (std::string_view bad : {"%", "abc %", "%Q", "%-b", "%_z", "%0.3f", "%.4f", "%4f", "%:Z",
                               "%-", "%E", "%::z", "%#z"}) {
    auto format = TimeFormat::create(bad, false);
    ASSERT_FALSE(format.has_value()) << bad;
    EXPECT_EQ(format.error().message(), "invalid time format '" + std::string(bad) + "'");
  }
}

// The fraction 26'490'000 ns keeps the fraction forms apart. %f prints all nine digits
// (026490000), %.f the fewest of 3, 6 or 9 that lose nothing (.026490), and %3f or %.3f three
// (026). The flags change padding only: '-' drops it (%-f gives 26490000), '_' pads with spaces
// and '0' with zeros (%0e gives 08).
TEST(TimeFormatTest, RendersEverySpecifier) {
  // 2001-07-08T00:34:59.026490Z is a Sunday, day 189 of the year, ISO week 27.
  const Timestamp t{994552499, 26'490'000};
  struct Case {
    std::string_view pattern;
    std::string_view text;
  };
  const Case cases[] = {
      {"%Y %C %y %m %b %h %B", "2001 20 01 07 Jul Jul July"},
      {"%d %e %a %A %w %u", "08  8 Sun Sunday 0 7"},
      {"%U %W %G %g %V %j", "27 27 2001 01 27 189"},
      {"%D|%x|%F|%v", "07/08/01|07/08/01|2001-07-08| 8-Jul-2001"},
      {"%H %k %I %l %P %p %M %S", "00  0 12 12 am AM 34 59"},
      {"%f|%.f|%.3f|%.6f|%.9f|%3f|%6f|%9f",
       "026490000|.026490|.026|.026490|.026490000|026|026490|026490000"},
      {"%R|%T|%X|%r", "00:34|00:34:59|00:34:59|12:34:59 AM"},
      {"%Z %z %:z", "UTC +0000 +00:00"},
      {"%c", "Sun Jul  8 00:34:59 2001"},
      {"%+", "2001-07-08T00:34:59.026490+00:00"},
      {"%s", "994552499"},
      {"a%tb%nc%%d", "a\tb\nc%d"},
      {"%-d %_m %0e %-j %_H %-f", "8  7 08 189  0 26490000"},
      {"ünï %Y", "ünï 2001"},
  };
  // Every pattern is compiled in UTC mode, so %Z renders "UTC" and %z "+0000" here.
  for (const Case& c : cases) {
    auto format = TimeFormat::create(c.pattern, true);
    ASSERT_TRUE(format.has_value()) << c.pattern;
    EXPECT_EQ(format->render(t), c.text) << c.pattern;
  }
}

TEST(TimeFormatTest, TwelveHourClockAroundTheDay) {
  // 2001-07-08 at midnight, in the morning, at noon, in the afternoon and before midnight.
  const std::int64_t day = 994550400;
  struct Case {
    std::int64_t seconds;  // into the day
    std::string_view text;
  };
  const Case cases[] = {
      {0, "00  0 12 12 am AM|12:00:00 AM"},
      {9 * 3600 + 5 * 60, "09  9 09  9 am AM|09:05:00 AM"},
      {12 * 3600, "12 12 12 12 pm PM|12:00:00 PM"},
      {13 * 3600 + 7, "13 13 01  1 pm PM|01:00:07 PM"},
      {23 * 3600 + 59 * 60 + 59, "23 23 11 11 pm PM|11:59:59 PM"},
  };
  auto format = *TimeFormat::create("%H %k %I %l %P %p|%r", true);
  for (const Case& c : cases) {
    // day is 2001-07-08T00:00:00Z, so for example 13 * 3600 + 7 renders %H 13 and %r 01:00:07 PM.
    EXPECT_EQ(format.render({day + c.seconds, 0}), c.text) << c.seconds;
  }
}

// Dates where ISO and calendar years part. 2021-01-01, a Friday, is in ISO week 53 of 2020, while
// %U and %W give 00 for days before the year's first Sunday or Monday. 2024-12-30 and 31 fall in
// ISO week 1 of 2025, yet %U and %W keep them at 52 and 53, and %j reaches 366 in the leap year.
TEST(TimeFormatTest, IsoWeeksAtYearEnds) {
  auto format = *TimeFormat::create("%G-W%V-%u %g %U %W %j %a", true);
  EXPECT_EQ(format.render(*text_to_timestamp("2021-01-01T12:00:00Z", true)),
            "2020-W53-5 20 00 00 001 Fri");
  EXPECT_EQ(format.render(*text_to_timestamp("2024-12-30T12:00:00Z", true)),
            "2025-W01-1 25 52 53 365 Mon");
  EXPECT_EQ(format.render(*text_to_timestamp("2024-12-31T12:00:00Z", true)),
            "2025-W01-2 25 52 53 366 Tue");
}

// %.f prints nothing for zero nanoseconds and widens to 3 or 9 digits as needed (500 ms gives
// .500). A leap second is carried as nanos of exactly 1'000'000'000 on the second before, and
// renders as second 60 with no fraction.
TEST(TimeFormatTest, FractionAutoWidthAndLeapSecond) {
  auto format = *TimeFormat::create("%H:%M:%S%.f", true);
  EXPECT_EQ(format.render({946684800, 0}), "00:00:00");
  EXPECT_EQ(format.render({946684800, 500'000'000}), "00:00:00.500");
  EXPECT_EQ(format.render({946684800, 123'456'789}), "00:00:00.123456789");
  EXPECT_EQ(format.render({946684799, 1'000'000'000}), "23:59:60");
}

// default_format() is not in UTC mode, and a default-built TimeFormat holds the same items as
// kDefaultTimePattern compiled. Rendered in UTC, that pattern gives the date, the time and a
// numeric offset.
TEST(TimeFormatTest, DefaultPattern) {
  EXPECT_EQ(TimeFormat::default_format().utc(), false);
  EXPECT_EQ(TimeFormat().items(), TimeFormat::create(kDefaultTimePattern, false)->items());
  EXPECT_EQ(TimeFormat::create(kDefaultTimePattern, true)->render({1'700'000'000, 0}),
            "2023-11-14 22:13:20 +0000");
}

// As these expectations pin it, an integer's digit count picks its unit. 9 or 10 digits are
// seconds, 12 or 13 milliseconds, 15 or 16 microseconds and 18 or 19 nanoseconds; the other counts
// are refused, and the result must fall within 2000-01-01 to 2099-12-31T23:59:59. So
// 1'700'000'000'123 (13 digits) becomes 1'700'000'000 s plus 123 ms, while 9'999'999'999 would be
// seconds in 2286 and is absent.
TEST(EpochTest, WindowAndUnits) {
  struct Case {
    std::int64_t n;
    std::string_view text;
  };
  const Case cases[] = {
      {946'684'799, "absent"},
      {946'684'800, "2000-01-01T00:00:00+00:00"},
      {4'102'444'799, "2099-12-31T23:59:59+00:00"},
      {4'102'444'800, "absent"},
      {1'700'000'000, "2023-11-14T22:13:20+00:00"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123+00:00"},
      {1'700'000'000'123'456, "2023-11-14T22:13:20.123456+00:00"},
      {1'700'000'000'123'456'789, "2023-11-14T22:13:20.123456789+00:00"},
      {999'999'999, "2001-09-09T01:46:39+00:00"},  // 9 digits, in the window
      {100'000'000, "absent"},                     // 9 digits, before 2000
      {17'000'000'000, "absent"},                  // 11 digits
      {17'000'000'000'000, "absent"},              // 14 digits
      {17'000'000'000'000'000, "absent"},          // 17 digits
      {99'999'999, "absent"},                      // 8 digits
      {1, "absent"},
      {0, "absent"},
      {-1'700'000'000, "absent"},
      {INT64_MAX, "absent"},  // 19 digits, beyond the window
      // Each side of a power of ten: the digit count picks the unit.
      {9'999'999'999, "absent"},                                         // 10 digits, 2286
      {99'999'999'999, "absent"},                                        // 11 digits
      {999'999'999'999, "2001-09-09T01:46:39.999+00:00"},                // 12 digits
      {1'000'000'000'000, "2001-09-09T01:46:40+00:00"},                  // 13 digits
      {999'999'999'999'999, "2001-09-09T01:46:39.999999+00:00"},         // 15 digits
      {1'000'000'000'000'000, "2001-09-09T01:46:40+00:00"},              // 16 digits
      {999'999'999'999'999'999, "2001-09-09T01:46:39.999999999+00:00"},  // 18 digits
      {1'000'000'000'000'000'000, "2001-09-09T01:46:40+00:00"},          // 19 digits
  };
  for (const Case& c : cases) EXPECT_EQ(utc_text(epoch_to_timestamp(c.n)), c.text) << c.n;
}

// Doubles are read as seconds, so 1.7e12 lands far past 2099 and is absent, and infinity and NaN
// are refused. Rounding stays within the second: the double just below 1'700'000'001 keeps second
// 1'700'000'000 with nanos above 999'999'000.
TEST(EpochTest, FloatsAreSecondsRoundedWithinTheSecond) {
  EXPECT_EQ(utc_text(float_to_timestamp(1'700'000'000.5)), "2023-11-14T22:13:20.500+00:00");
  // The last double below the next second stays in its second.
  const auto below = float_to_timestamp(std::nextafter(1'700'000'001.0, 0.0));
  ASSERT_TRUE(below);
  EXPECT_EQ(below->seconds, 1'700'000'000);
  EXPECT_GT(below->nanos, 999'999'000u);
  EXPECT_EQ(float_to_timestamp(946'684'800.0), (Timestamp{946'684'800, 0}));
  EXPECT_FALSE(float_to_timestamp(946'684'799.999));
  EXPECT_FALSE(float_to_timestamp(4'102'444'800.0));
  EXPECT_FALSE(float_to_timestamp(1.7e12));
  EXPECT_FALSE(float_to_timestamp(9.3e18));
  EXPECT_FALSE(float_to_timestamp(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(float_to_timestamp(std::numeric_limits<double>::quiet_NaN()));
}

TEST(TextTimeTest, FormsAndRejections) {
  struct Case {
    std::string_view text;
    std::string_view utc;  // rendered with %+ in UTC, or "absent"
  };
  // s64 and s65 differ by one fraction digit and bracket a 64-byte limit on the text. The 64-byte
  // text is read with its 43-digit fraction kept to nine digits; the 65-byte one is refused.
  const std::string s64 = "2024-03-01T12:00:00." + std::string(43, '1') + "Z";  // 64 bytes
  const std::string s65 = "2024-03-01T12:00:00." + std::string(44, '1') + "Z";  // 65 bytes
  // Digit-only text follows the epoch-integer rules once blanks, Unicode spaces included, are set
  // aside; signs, decimal points and exponents are refused. Dated text takes a separator, then an
  // optional fraction (.1234567891234 gives .123456789), then Z, ±HH:MM, ±HHMM or nothing. An
  // offset is subtracted to reach UTC (12:00+02:00 gives 10:00Z), and with no offset the last
  // argument true reads the text as UTC.
  const Case cases[] = {
      {"1700000000", "2023-11-14T22:13:20+00:00"},
      {"  1700000000\t", "2023-11-14T22:13:20+00:00"},
      {"\u00a0\u30001700000000\u2029", "2023-11-14T22:13:20+00:00"},
      {"0001700000000", "2023-11-14T22:13:20+00:00"},  // leading zeros do not count
      {"1700000000123", "2023-11-14T22:13:20.123+00:00"},
      {"+1700000000", "absent"},
      {"-1700000000", "absent"},
      {"1700000000.5", "absent"},
      {"1700000000 1", "absent"},
      {"1e9", "absent"},
      {"99999999999999999999", "absent"},  // above 2^63 - 1
      {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00+00:00"},
      {"2024-03-01t12:00:00z", "2024-03-01T12:00:00+00:00"},
      {"2024-03-01 12:00:00Z", "2024-03-01T12:00:00+00:00"},
      {"2024-03-01T12:00:00.123+02:00", "2024-03-01T10:00:00.123+00:00"},
      {"2024-03-01T12:00:00-0130", "2024-03-01T13:30:00+00:00"},
      {"2024-03-01 12:00:00.5 +0200", "2024-03-01T10:00:00.500+00:00"},
      {"2024-03-01T12:00:00 +02:00", "2024-03-01T10:00:00+00:00"},
      {"1999-12-31T23:59:59Z", "1999-12-31T23:59:59+00:00"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60+00:00"},
      {"2024-03-01T12:00:00.1234567891234Z", "2024-03-01T12:00:00.123456789+00:00"},
      {"2024-03-01T12:00:00", "2024-03-01T12:00:00+00:00"},  // naive, read as UTC here
      {"2024-03-01 12:00:00.25", "2024-03-01T12:00:00.250+00:00"},
      {s64, "2024-03-01T12:00:00.111111111+00:00"},
      {s65, "absent"},
      {"2024-03-01", "absent"},
      {"2024-03-01T12:00", "absent"},
      {"2024-03-01T12:00Z", "absent"},
      {"2024-02-30T12:00:00Z", "absent"},
      {"2024-03-01T24:00:00Z", "absent"},
      {"2024-03-01T12:00:00.Z", "absent"},
      {"2024-03-01T12:00:00+2:00", "absent"},
      {"2024-03-01T12:00:00Zjunk", "absent"},
      {"2024-03-01X12:00:00Z", "absent"},
      // Which separator goes with which offset: t only with Z or +HH:MM right after the
      // seconds, Z never after a space.
      {"2024-03-01t12:00:00+02:00", "2024-03-01T10:00:00+00:00"},
      {"2024-03-01t12:00:00+0200", "absent"},
      {"2024-03-01t12:00:00 +02:00", "absent"},
      {"2024-03-01t12:00:00", "absent"},
      {"2024-03-01 12:00:00 Z", "absent"},
      {"2024-03-01T12:00:00 z", "absent"},
      {"2024-03-01T12:00:00  +02:00", "absent"},
      {"2024-03-01T12:00:00+24:00", "absent"},
      {"2024-03-01T12:00:00+02:60", "absent"},
      {"2024-03-01T12:00:00+02:0", "absent"},
      {"2024-03-01T12:00:00+02:00 ", "2024-03-01T10:00:00+00:00"},
      {"2024-03-01T12:00:00.5-0130", "2024-03-01T13:30:00.500+00:00"},
      {"2024-03-01 23:59:60.5 +0000", "2024-03-01T23:59:60.500+00:00"},
      {"", "absent"},
      {"   ", "absent"},
      {"hello world", "absent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utc_text(text_to_timestamp(c.text, true)), c.utc) << c.text;
  }
}

TEST(TextTimeTest, TextsSharingTheirSecondsAnswerAsAlone) {
  // Texts alike up to the seconds (and some that differ only in the separator or one digit of
  // them), whatever follows: each answers the same right after any other as it does after
  // unrelated texts, and as its expected reading says.
  struct Case {
    std::string_view text;
    std::string_view utc;  // rendered with %+ in UTC, or "absent"
  };
  const Case cases[] = {
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59+00:00"},
      {"2024-02-29T23:59:59.5Z", "2024-02-29T23:59:59.500+00:00"},
      {"2024-02-29T23:59:59.123456Z", "2024-02-29T23:59:59.123456+00:00"},
      {"2024-02-29T23:59:59.123456789123Z", "2024-02-29T23:59:59.123456789+00:00"},
      {"2024-02-29T23:59:59+05:30", "2024-02-29T18:29:59+00:00"},
      {"2024-02-29T23:59:59.01-0130", "2024-03-01T01:29:59.010+00:00"},
      {"2024-02-29T23:59:59", "2024-02-29T23:59:59+00:00"},
      {"2024-02-29T23:59:59.", "absent"},
      {"2024-02-29T23:59:59.Z", "absent"},
      {"2024-02-29T23:59:59Zx", "absent"},
      {"2024-02-29T23:59:59 junk", "absent"},
      {"2024-02-29T23:59:59+05:3", "absent"},
      {"2024-02-29t23:59:59Z", "2024-02-29T23:59:59+00:00"},
      {"2024-02-29t23:59:59", "absent"},  // a naive time takes T or a space only
      {"2024-02-29 23:59:59 +0100", "2024-02-29T22:59:59+00:00"},
      {"2024-02-29X23:59:59Z", "absent"},
      {"2023-02-29T23:59:59Z", "absent"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60+00:00"},
      {"2016-12-31T23:59:60.25Z", "2016-12-31T23:59:60.250+00:00"},
      {"2016-12-31T23:59:61Z", "absent"},
      {"2024-13-01T00:00:00Z", "absent"},
      {"2024-1a-01T00:00:00Z", "absent"},
  };
  const auto cold = [](std::string_view text) {
    // More unrelated texts than any memory of recent ones holds.
    for (int i = 0; i < 8; ++i) {
      (void)text_to_timestamp("2001-01-0" + std::to_string(1 + i) + "T00:00:00Z", true);
    }
    return utc_text(text_to_timestamp(text, true));
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cold(c.text), c.utc) << c.text;
    // Each case is read right after every other, itself included. A text that shares its date and
    // seconds with the one before must still get its own fraction, offset, separator and validity,
    // or the expectation fails.
    for (const Case& before : cases) {
      (void)text_to_timestamp(before.text, true);
      EXPECT_EQ(utc_text(text_to_timestamp(c.text, true)), c.utc)
          << c.text << " after " << before.text;
    }
  }
  // The local zone is read afresh for a naive time whose seconds were just read in another.
  const std::string_view naive = "2024-07-01 12:00:00.5";
  {
    ScopedTz tz("America/New_York");
    // 12:00:00.5 read at New York's summer offset of -04:00 is 16:00:00.5Z; in the Berlin block
    // below, at +02:00, it is 10:00:00.5Z.
    EXPECT_EQ(utc_text(text_to_timestamp(naive, false)), "2024-07-01T16:00:00.500+00:00");
  }
  {
    ScopedTz tz("Europe/Berlin");
    EXPECT_EQ(utc_text(text_to_timestamp(naive, false)), "2024-07-01T10:00:00.500+00:00");
  }
}

TEST(TextTimeTest, NaiveTimesFollowTheLocalZone) {
  // A named zone, so this test relies on the system's zone data rather than a POSIX rule. The
  // result of 03:30 on the jump day, 07:30Z, shows the -04:00 offset already in force.
  ScopedTz tz("America/New_York");
  // Winter: EST, five hours behind.
  EXPECT_EQ(utc_text(text_to_timestamp("2024-01-15T12:00:00", false)), "2024-01-15T17:00:00+00:00");
  // Spring forward 2024-03-10: 02:30 does not occur.
  EXPECT_EQ(utc_text(text_to_timestamp("2024-03-10T02:30:00", false)), "absent");
  EXPECT_EQ(utc_text(text_to_timestamp("2024-03-10T03:30:00", false)), "2024-03-10T07:30:00+00:00");
  // Fall back 2024-11-03: 01:30 occurs twice; the earlier (EDT) instant wins.
  EXPECT_EQ(utc_text(text_to_timestamp("2024-11-03T01:30:00", false)), "2024-11-03T05:30:00+00:00");
  // Text with an offset ignores the zone.
  EXPECT_EQ(utc_text(text_to_timestamp("2024-03-10T02:30:00Z", false)),
            "2024-03-10T02:30:00+00:00");
}

// Berlin has the same gap and overlap. 02:30 on 2024-03-31 never occurs and is absent; on
// 2024-10-27 the earlier reading at +02:00 gives 00:30Z rather than 01:30Z.
TEST(TextTimeTest, NaiveTimesInBerlin) {
  ScopedTz tz("Europe/Berlin");
  EXPECT_EQ(utc_text(text_to_timestamp("2024-03-31 02:30:00", false)), "absent");
  EXPECT_EQ(utc_text(text_to_timestamp("2024-10-27 02:30:00", false)), "2024-10-27T00:30:00+00:00");
  EXPECT_EQ(utc_text(text_to_timestamp("2024-07-01 12:00:00", false)), "2024-07-01T10:00:00+00:00");
}

// In local mode %Z prints the numeric offset with a colon, the same as %:z, while UTC mode prints
// "UTC". 1'704'063'600 is 2023-12-31T23:00Z, which at +01:00 becomes midnight of the new year.
TEST(TimeFormatTest, LocalRenderingAndZoneName) {
  ScopedTz tz("Europe/Berlin");
  auto local = *TimeFormat::create("%Y-%m-%d %H:%M:%S %z %Z %:z", false);
  auto utc = *TimeFormat::create("%Y-%m-%d %H:%M:%S %z %Z %:z", true);
  const Timestamp winter{1'700'000'000, 0};  // 2023-11-14T22:13:20Z
  EXPECT_EQ(local.render(winter), "2023-11-14 23:13:20 +0100 +01:00 +01:00");
  EXPECT_EQ(utc.render(winter), "2023-11-14 22:13:20 +0000 UTC +00:00");
  const Timestamp summer{1'719'835'200, 0};  // 2024-07-01T12:00:00Z
  EXPECT_EQ(local.render(summer), "2024-07-01 14:00:00 +0200 +02:00 +02:00");
  // Crossing midnight moves the date.
  EXPECT_EQ(local.render({1'704'063'600, 0}), "2024-01-01 00:00:00 +0100 +01:00 +01:00");
}

// %Z keeps an offset's seconds when it has them: 1930-06-01T12:00Z in this zone renders +01:19:32.
// text_to_timestamp with false still reads the Z text as UTC.
TEST(TimeFormatTest, OffsetsWithSecondsShowThemInTheZoneName) {
  ScopedTz tz("Europe/Amsterdam");  // Amsterdam ran at +00:19:32 until 1937
  auto local = *TimeFormat::create("%Z", false);
  const auto t = text_to_timestamp("1930-06-01T12:00:00Z", false);
  ASSERT_TRUE(t);
  EXPECT_EQ(local.render(*t), "+01:19:32");
}

TEST(ParseTimeTest, JsonKinds) {
  auto utc = *TimeFormat::create(kDefaultTimePattern, true);
  // format_time_value renders a JSON value that reads as a time, and returns empty otherwise,
  // shown here as "absent". Integers follow the epoch rules: the parsed 13-digit 1700000000123 is
  // milliseconds, whose fraction this pattern does not show. Doubles are seconds, strings follow
  // the text rules, and null, booleans, arrays and objects are refused even when they hold a
  // number.
  auto show = [&](const json::Value& v) { return format_time_value(utc, v).value_or("absent"); };
  EXPECT_EQ(show(json::Value(std::int64_t{1'700'000'000})), "2023-11-14 22:13:20 +0000");
  EXPECT_EQ(show(json::Value(std::int64_t{-1'700'000'000})), "absent");
  EXPECT_EQ(show(json::Value(std::uint64_t{9'300'000'000'000'000'000u})), "absent");
  EXPECT_EQ(show(json::Value(1.7e12)), "absent");
  EXPECT_EQ(show(*json::parse("1700000000123")), "2023-11-14 22:13:20 +0000");
  EXPECT_EQ(show(json::Value(" 1700000000 ")), "2023-11-14 22:13:20 +0000");
  EXPECT_EQ(show(json::Value("2024-03-01T12:00:00")), "2024-03-01 12:00:00 +0000");
  for (const char* text : {"null", "true", "false", "[1700000000]", "{\"t\":1700000000}"}) {
    EXPECT_EQ(show(*json::parse(text)), "absent") << text;
  }
}

// The format's UTC flag also decides how naive text is read. In local mode, 12:00 in New York is
// read as 16:00Z and rendered back as 12:00 -04:00, and 02:30 on the spring-forward day is
// refused. In UTC mode the same texts are read and shown unchanged.
TEST(ParseTimeTest, NaiveTextFollowsTheFormatsZoneFlag) {
  ScopedTz tz("America/New_York");
  auto local = *TimeFormat::create("%H:%M %Z", false);
  auto utc = *TimeFormat::create("%H:%M %Z", true);
  const json::Value naive("2024-07-01T12:00:00");
  EXPECT_EQ(format_time_value(local, naive).value_or("absent"), "12:00 -04:00");
  EXPECT_EQ(format_time_value(utc, naive).value_or("absent"), "12:00 UTC");
  EXPECT_FALSE(format_time_value(local, json::Value("2024-03-10T02:30:00")));
  EXPECT_EQ(format_time_value(utc, json::Value("2024-03-10T02:30:00")).value_or("absent"),
            "02:30 UTC");
}

}  // namespace
}  // namespace kesa
