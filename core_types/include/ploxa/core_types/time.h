// Points in time of the call data model and their two wire encodings: whole milliseconds
// since the Unix epoch (presence times, log lines) and ISO-8601 text in UTC (metrics).
//
// `DateTime` keeps seconds, nanoseconds and a UTC offset, and spans the years -9999 to
// 9999; it is wider than std::chrono's nanosecond clock on purpose, since the servers may
// send any millisecond count in that range. Plain values, no thread, no lock.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace ploxa::core_types {

struct DateTime {
  std::int64_t unix_seconds = 0;  // the instant, independent of the offset
  std::uint32_t nanos = 0;        // 0 to 999'999'999
  std::int32_t utc_offset_seconds = 0;

  static DateTime now_utc();
  static DateTime unix_epoch() { return {}; }
  // Seconds rounded toward negative infinity, so -1 ms is 23:59:59.999 the day before;
  // none when the instant falls outside -9999-01-01T00:00:00Z..9999-12-31T23:59:59Z.
  static std::optional<DateTime> from_unix_millis(std::int64_t millis);
  static std::optional<DateTime> from_civil_utc(std::int64_t year, unsigned month, unsigned day,
                                                unsigned hour, unsigned minute, unsigned second,
                                                std::uint32_t nanos = 0);

  // Whole milliseconds since the epoch, truncated toward zero.
  std::int64_t unix_millis() const;
  // "2024-03-01T00:30:00.0Z": UTC, the fraction with as few digits as keep it exact.
  std::string to_iso8601() const;

  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos;
  }
};

// When a participant joined: a point in time, or a flag sent in its place.
struct JoinedAt {
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  // Exactly one of the two is set.
  std::optional<DateTime> time;
  Bool flag;

  static JoinedAt at(DateTime t) { return {t, {}}; }
  static JoinedAt from_bool(bool value) { return {std::nullopt, {value}}; }
  bool is_time() const { return time.has_value(); }
  // The stored time, or the current UTC time for the flag form.
  DateTime as_datetime() const { return time ? *time : DateTime::now_utc(); }
  // The wire form: milliseconds, 0 for the flag form.
  std::int64_t unix_millis() const { return time ? time->unix_millis() : 0; }

  friend bool operator==(const JoinedAt&, const JoinedAt&) = default;
};

}  // namespace ploxa::core_types
