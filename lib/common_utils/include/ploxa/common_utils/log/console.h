// The console formatter: one JSON object per event, on one line.
//
//   {"timestamp":"2026-12-12T17:23:00.123456Z","level":"INFO","fields":{"message":"joined",
//    "PeerId":"p-1"},"target":"ploxa_core::soup","span":{"call_id":"3","name":"join"},
//    "spans":[{"call_id":"3","name":"call"},{"name":"join"}]}
//
// "fields" holds the message and the event's fields; "span" is the current span with its
// fields, "spans" every span from the outermost to the current one (both left out outside
// any span). JSON escaping keeps an event on one line, and the line never carries colour
// escapes. `ConsoleWriter` writes whole lines under a lock, from any thread.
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
