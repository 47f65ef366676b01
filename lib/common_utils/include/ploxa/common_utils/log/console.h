// The console formatter: one line per event.
//
//   2026-12-12T17:23:00.123456Z  INFO call{call_id=3}: ploxa_core::soup: joined PeerId="…"
//
// Time (UTC), level, the call span that the event belongs to (the outermost span carrying a
// call id), target, message, then the fields. Control characters in messages and values are
// escaped, so an event never spans two lines. Colours unless NO_COLOR asked for plain
// output. `ConsoleWriter` writes whole lines under a lock, from any thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::common_utils::log {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct ConsoleOptions {
  bool color = true;
  WallClock clock = [] { return std::chrono::system_clock::now(); };
};

// The outermost span of the chain that carries a call id, or null.
SpanPtr find_call_span(const SpanPtr& span);

// The line without its trailing newline.
std::string format_console_line(const Event& event, const SpanPtr& span,
                                const ConsoleOptions& options);

// Escapes control characters (\n, \r, \t, others as \u{..}) without quoting.
std::string escape_controls(std::string_view text);

class ConsoleWriter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  // Writes to stderr by default.
  explicit ConsoleWriter(Sink sink = {});
  void write_line(std::string_view line);

 private:
  std::mutex mutex_;  // keeps lines from different threads whole
  Sink sink_;
};

}  // namespace ploxa::common_utils::log
