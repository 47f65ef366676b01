/*
 * Collects the log lines queued in a receiver into one message tagged with the session's four
 * identifiers. Each drain first reports lines the queue had to drop, then empties the queue and
 * filters out terse lines if so configured. Nothing is sent until update_session_data has supplied
 * all four values.
 */
#include "ploxa/common_utils/log/ploxa_logger.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "ploxa/common_utils/log/capture_layer.h"

namespace ploxa::common_utils::log {

PloxaLogger::PloxaLogger(LogLineReceiver receiver) : receiver_(std::move(receiver)) {}

void PloxaLogger::update_session_data(std::optional<std::string> user_session_id,
                                      std::optional<std::string> mtg_session_id,
                                      std::optional<std::string> domain_name,
                                      std::optional<std::string> room_name) {
  user_session_id_ = std::move(user_session_id);
  mtg_session_id_ = std::move(mtg_session_id);
  domain_name_ = std::move(domain_name);
  room_name_ = std::move(room_name);
}

std::optional<LogSignal> PloxaLogger::drain_logs_and_generate_msg() {
  // Returning before the queue is touched leaves early lines waiting there for the first drain
  // with full session data.
  if (!user_session_id_ || !mtg_session_id_ || !domain_name_ || !room_name_) return std::nullopt;
  report_dropped_lines();
  std::vector<LogLine> lines;
  while (receiver_) {
    auto next = receiver_->try_recv();
    if (std::holds_alternative<LogLineReceiver::Empty>(next)) break;
    if (std::holds_alternative<LogLineReceiver::Disconnected>(next)) {
      // Lines gathered before the disconnect still go out below; later drains find no receiver and
      // return nothing.
      receiver_.reset();
      break;
    }
    auto& line = std::get<LogLine>(next);
    // A skipped line has already left the queue, so it is gone for good.
    if (line.terse && terse_) continue;
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::nullopt;
  return LogSignal{*user_session_id_, *mtg_session_id_, *domain_name_, *room_name_,
                   std::move(lines)};
}

void PloxaLogger::report_dropped_lines() {
  if (!receiver_) return;
  if (const auto dropped = receiver_->take_dropped(); dropped > 0) {
    // Logged inside the caller's call span, so the server learns of the gap with the next
    // upload.
    PLOXA_WARN(kLoggingTarget, "Log queue full, dropped {} oldest log lines", dropped);
  }
}

}  // namespace ploxa::common_utils::log
