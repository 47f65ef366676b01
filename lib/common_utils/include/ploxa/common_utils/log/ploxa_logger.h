// `PloxaLogger`: one call client's log uploader.
//
// Owns the receiving end of the call's log-line channel (filled by the capture layer on
// any thread), the four session labels every upload carries, and the terse switch. On
// request it drains what is queued into one `LogSignal`, which the caller sends to the
// signalling server as the body of "sig-logs" (JSON form: log_signal_json.h).
//
// Not thread-safe by itself: the call client shares it with its signalling client and the
// periodic statistics task behind an asynchronous read-write lock and calls every member
// under the write side. Drains happen on each server acknowledgement, every 2 s from the
// statistics task, and on leave.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ploxa/common_utils/log/log_channel.h"
#include "ploxa/common_utils/log/log_line.h"

namespace ploxa::common_utils::log {

struct LogSignal {
  std::string user_session_id;
  std::string mtg_session_id;
  std::string domain_name;
  std::string room_name;
  std::vector<LogLine> logs;  // in the order they were taken from the channel

  friend bool operator==(const LogSignal&, const LogSignal&) = default;
};

class PloxaLogger {
 public:
  // All four labels absent and terse off until the call says otherwise.
  explicit PloxaLogger(LogLineReceiver receiver);

  // Replaces all four labels at once (an absent value clears its label).
  void update_session_data(std::optional<std::string> user_session_id,
                           std::optional<std::string> mtg_session_id,
                           std::optional<std::string> domain_name,
                           std::optional<std::string> room_name);
  // When on, lines marked terse are dropped by the drain and never uploaded.
  void set_terse(bool terse) { terse_ = terse; }
  bool terse() const { return terse_; }

  // Everything queued now, or nothing when a label is missing (the queue is then left
  // alone) or no line is left to send. Lines taken are gone whether or not the caller
  // manages to send the signal.
  std::optional<LogSignal> drain_logs_and_generate_msg();

 private:
  void report_dropped_lines();

  std::optional<std::string> user_session_id_;
  std::optional<std::string> mtg_session_id_;
  std::optional<std::string> domain_name_;
  std::optional<std::string> room_name_;
  std::optional<LogLineReceiver> receiver_;  // released once every sender is gone
  bool terse_ = false;
};

}  // namespace ploxa::common_utils::log
