/*
 * Reads a log signal's timestamps and level numbers from JSON and writes a whole signal out as
 * compact JSON text.
 */
#include "ploxa/common_utils/log/log_signal_json.h"

#include <cstdint>
#include <limits>

namespace ploxa::common_utils::log {

wire_json::Status MillisTimestamp::read(wire_json::Cursor c, TimePoint& out) {
  std::int64_t millis = 0;
  // Dividing the 64-bit limits by 1000000 leaves room to scale the milliseconds to nanoseconds
  // without overflow.
  wire_json::Status s =
      wire_json::read_signed(c, millis, std::numeric_limits<std::int64_t>::min() / 1000000,
                             std::numeric_limits<std::int64_t>::max() / 1000000, "i64");
  if (s) out = TimePoint(std::chrono::milliseconds(millis));
  return s;
}

wire_json::Status LogLineLevelNumber::read(wire_json::Cursor c, LogLineLevel& out) {
  std::uint64_t level = 0;
  wire_json::Status s = wire_json::read_unsigned(c, level, 2, "u8");
  if (s) out = static_cast<LogLineLevel>(level);
  return s;
}

std::string log_signal_body(const LogSignal& signal) {
  // Invalid UTF-8 in a log line becomes U+FFFD here; the default handler would throw and lose the
  // whole body.
  return wire_json::to_value(signal).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ploxa::common_utils::log
