/*
 * Maps events to the compact form of a log line: three levels in place of five, and numeric codes
 * for certain fixed messages. The capture layer asks for a code first and keeps the text only when
 * there is none. It also renders a line for diagnostics.
 */
#include "ploxa/common_utils/log/log_line.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "time_format.h"

namespace ploxa::common_utils::log {
namespace {

// Fixed messages that travel as codes. The "call mode = " rows name the host SDK flavour
// that started the call.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 15> kTerseCodes = {{
    {"send transport changed to connected", 5150},
    {"recv transport changed to connected", 5160},
    {"send transport changed to closed", 5170},
    {"recv transport changed to closed", 5180},
    {"send transport changed to failed", 5190},
    {"recv transport changed to failed", 5200},
    {"send transport disconnected", 5210},
    {"recv transport disconnected", 5220},
    {"call mode = python", 9051},
    {"call mode = node", 9052},
    {"call mode = rust", 9053},
    {"call mode = c", 9054},
    {"call mode = react-native", 9055},
    {"video processor started", 9827},
    {"video processor stopped", 9828},
}};

std::string_view level_name(LogLineLevel level) {
  switch (level) {
    case LogLineLevel::Error:
      return "Error";
    case LogLineLevel::Info:
      return "Info";
    case LogLineLevel::Debug:
      return "Debug";
  }
  return "Info";
}

}  // namespace

// Warnings are folded into Error and traces into Debug, so the original level can't be recovered
// from a line.
LogLineLevel to_log_line_level(Level level) {
  switch (level) {
    case Level::Error:
    case Level::Warn:
      return LogLineLevel::Error;
    case Level::Info:
      return LogLineLevel::Info;
    case Level::Debug:
    case Level::Trace:
      return LogLineLevel::Debug;
  }
  return LogLineLevel::Debug;
}

std::optional<std::uint64_t> terse_code_for(std::string_view message) {
  for (const auto& [text, code] : kTerseCodes) {
    // The whole text must match, including case: "call mode = node" gives 9052, while "call mode =
    // Node" gives nothing and stays text.
    if (text == message) return code;
  }
  return std::nullopt;
}

// The optional fields are passed on even when absent. The code is turned into text first, because
// debug_optional is given an optional string.
std::string LogLine::diagnostic() const {
  return errors::DebugStruct("LogLine")
      .field("timestamp", detail::format_utc(timestamp))
      .optional_text_field("message", message)
      .field("code",
             errors::debug_optional(code ? std::optional(fmt::to_string(*code)) : std::nullopt))
      .optional_text_field("peer_id", peer_id)
      .field("level", level_name(level))
      .bool_field("terse", terse)
      .finish();
}

}  // namespace ploxa::common_utils::log
