// Wire form of `LogSignal` and `LogLine`: the body of the "sig-logs" signal.
//
//   {"domainName": "...", "logs": [{"code": 5150, "level": 1, "message": null,
//    "peerId": null, "terse": false, "timestamp": 1765559000123}], "mtgSessionId": "...",
//    "roomName": "...", "userSessionId": "..."}
//
// Every member is always present; "timestamp" is whole milliseconds since the Unix epoch,
// "level" is 0 error, 1 info, 2 debug. Described once for the wire-JSON kit, so the
// signalling client can embed a `LogSignal` in its envelope with `wire_json::to_value`.
#pragma once

#include <chrono>
#include <string>

#include "ploxa/common_utils/log/ploxa_logger.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::common_utils::log {

// Milliseconds since the Unix epoch, UTC, as a JSON integer.
struct MillisTimestamp {
  using TimePoint = std::chrono::system_clock::time_point;
  static wire_json::Status read(wire_json::Cursor c, TimePoint& out);
  template <class J>
  static void write(const TimePoint& value, J& out) {
    out = std::chrono::duration_cast<std::chrono::milliseconds>(value.time_since_epoch()).count();
  }
};

// `LogLineLevel` as its number.
struct LogLineLevelNumber {
  static wire_json::Status read(wire_json::Cursor c, LogLineLevel& out);
  template <class J>
  static void write(const LogLineLevel& value, J& out) {
    out = static_cast<std::uint8_t>(value);
  }
};

constexpr auto wire_record(wire_json::Tag<LogLine>) {
  using namespace wire_json;
  return record<LogLine>("LogLine", field<&LogLine::timestamp, MillisTimestamp>("timestamp"),
                         field<&LogLine::message>("message"), field<&LogLine::code>("code"),
                         field<&LogLine::peer_id>("peerId"),
                         field<&LogLine::level, LogLineLevelNumber>("level"),
                         field<&LogLine::terse>("terse"));
}

constexpr auto wire_record(wire_json::Tag<LogSignal>) {
  using namespace wire_json;
  return record<LogSignal>("LogSignal", field<&LogSignal::user_session_id>("userSessionId"),
                           field<&LogSignal::mtg_session_id>("mtgSessionId"),
                           field<&LogSignal::domain_name>("domainName"),
                           field<&LogSignal::room_name>("roomName"),
                           field<&LogSignal::logs>("logs"));
}

// The "sig-logs" body as compact text, keys in ascending byte order.
std::string log_signal_body(const LogSignal& signal);

}  // namespace ploxa::common_utils::log
