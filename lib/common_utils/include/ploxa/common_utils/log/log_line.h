// `LogLine`: one captured log record on its way to the signalling server.
//
// Built by the capture layer (capture_layer.h) on the thread that logged, moved through the
// call's log-line channel (log_channel.h) and taken out by that call's `PloxaLogger`
// (ploxa_logger.h). Fifteen fixed messages travel as numeric codes instead of text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::common_utils::log {

enum class LogLineLevel : std::uint8_t { Error = 0, Info = 1, Debug = 2 };

struct LogLine {
  std::chrono::system_clock::time_point timestamp;
  std::optional<std::string> message;  // absent when replaced by `code`
  std::optional<std::uint64_t> code;
  std::optional<std::string> peer_id;
  LogLineLevel level = LogLineLevel::Info;
  bool terse = false;

  std::string diagnostic() const;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Warn and error become `Error`, info `Info`, debug and trace `Debug`.
LogLineLevel to_log_line_level(Level level);

// The code of a fixed message (exact, case-sensitive, whole text), if it has one.
std::optional<std::uint64_t> terse_code_for(std::string_view message);

}  // namespace ploxa::common_utils::log
