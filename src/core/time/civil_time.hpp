// Proleptic Gregorian calendar arithmetic on day numbers counted from 1970-01-01.
// Pure constexpr helpers shared by time recognition and formatting; any thread.
#pragma once

#include <cstdint>

namespace kesa::civil {

// A civil date as civil_from_days returns it; the year has no range limit beyond int64, so it can
// be zero or negative.
struct Date {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ. For example, floor_div(-1, 400) is -1, not 0. `b` must not be zero.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int days_in_month(std::int64_t y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given date (negative before it).
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Counts January and February as the end of the year before, so a leap day is always the last
  // day of its year. For example, 2024-02-29 is day 365 of year 2023.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080. Then 4*146097+135080 is
  // 719468, so the subtraction gives 0.
  return era * 146097 + doe - 719468;
}

constexpr Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Gives back the year taken off for January and February; m is 1..12 and d is 1..31.
  return {yoe + era * 400 + (m <= 2), m, d};
}

// 0 = Sunday .. 6 = Saturday.
constexpr int weekday_from_days(std::int64_t z) { return static_cast<int>(floor_mod(z + 4, 7)); }

}  // namespace kesa::civil
