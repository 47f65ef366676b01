/*
 * Converts a time held as Unix seconds plus nanoseconds to and from civil dates, millisecond
 * counts and ISO 8601 text. Seconds are floored, so a time before 1970 still has a nanosecond part
 * from 0 up to one second. The millisecond and civil factories share one range check and return no
 * value outside years -9999 to 9999.
 */
#include "ploxa/core_types/time.h"

#include <chrono>

#include <fmt/format.h>

namespace ploxa::core_types {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of the shifted year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing. On the last day of an era, doe 146096,
  // they give 145999 / 365 = 399; without the last term it would be 400, a year too far.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Both bounds are inclusive; 86399 is the last second of the final day.
const std::int64_t kMinSeconds = days_from_civil(-9999, 1, 1) * 86400;
const std::int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * 86400 + 86399;

// C++ division truncates toward zero, so -1 / 1000 is 0; here it becomes -1, which keeps the
// remainder non-negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

DateTime DateTime::now_utc() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return {floor_div(ns, 1'000'000'000),
          static_cast<std::uint32_t>(ns - floor_div(ns, 1'000'000'000) * 1'000'000'000), 0};
}

std::optional<DateTime> DateTime::from_unix_millis(std::int64_t millis) {
  const std::int64_t seconds = floor_div(millis, 1000);
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  // For -1 ms, seconds is -1 and rem is 999.
  const auto rem = static_cast<std::uint32_t>(millis - seconds * 1000);
  return DateTime{seconds, rem * 1'000'000, 0};
}

std::optional<DateTime> DateTime::from_civil_utc(std::int64_t year, unsigned month, unsigned day,
                                                 unsigned hour, unsigned minute, unsigned second,
                                                 std::uint32_t nanos) {
  const std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (seconds < kMinSeconds || seconds > kMaxSeconds || nanos >= 1'000'000'000) {
    return std::nullopt;
  }
  return DateTime{seconds, nanos, 0};
}

std::int64_t DateTime::unix_millis() const {
  // Truncated toward zero: -0.5 ms is written 0, as the wire form asks.
  const std::int64_t total_ms_floor = unix_seconds * 1000 + nanos / 1'000'000;
  // For -0.5 ms the fields are -1 s and 999'500'000 ns: the floor is -1, and adding 1 gives 0. A
  // whole -1 ms has no remainder and stays -1.
  if (unix_seconds < 0 && nanos % 1'000'000 != 0) return total_ms_floor + 1;
  return total_ms_floor;
}

std::string DateTime::to_iso8601() const {
  const std::int64_t days = floor_div(unix_seconds, 86400);
  const std::int64_t secs_of_day = unix_seconds - days * 86400;
  const Civil c = civil_from_days(days);
  // At least one digit is kept, so zero nanoseconds print as ".0" and 500'000'000 as ".5".
  std::string fraction = fmt::format("{:09}", nanos);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is written apart from the digits because a width of 4 would count it: year -5 becomes
  // "-0005".
  const std::string year =
      c.year < 0 ? fmt::format("-{:04}", -c.year) : fmt::format("{:04}", c.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{}Z", year, c.month, c.day,
                     secs_of_day / 3600, (secs_of_day / 60) % 60, secs_of_day % 60, fraction);
}

}  // namespace ploxa::core_types
