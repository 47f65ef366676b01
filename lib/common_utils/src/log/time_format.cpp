/*
 * Formats a time point as UTC text with microseconds.
 */
#include "time_format.h"

#include <ctime>

#include <fmt/format.h>

namespace ploxa::common_utils::log::detail {

std::string format_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down keeps the fraction positive before 1970: -0.25 s splits into second -1 and
  // 750000 microseconds, where truncation would give -250000.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto micros = duration_cast<microseconds>(time - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

}  // namespace ploxa::common_utils::log::detail
