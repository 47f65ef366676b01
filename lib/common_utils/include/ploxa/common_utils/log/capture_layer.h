// `PloxaLoggingTracingLayer`: captures log events per call client for upload.
//
// One layer of the process-wide subscriber (subscriber.h), beside the console. Every event
// logged anywhere in the process reaches `on_event` on the thread that logged it. The layer
// keeps events at info, warn and error level (not those of the telemetry modules), or any
// event whose "SendLog" field says so, turns each into a `LogLine` (fixed messages become
// codes) and routes it to the channel of the call whose span encloses the event (the
// outermost span carrying a call id). The console is not affected.
//
// Owns: the map from call id text to that call's channel sender; one entry per call client,
// added by `subscribe_to_channel` when the client is created and never removed (a new client
// with the same id replaces the entry). Thread-safe: the map is read under a shared lock and
// replaced under an exclusive one; sending never waits.
//
// Routing failures are logged ("No sender for the call ID {}", "Failed to buffer log: {}")
// inside the same call span; the layer recognises its own diagnostics and never captures
// them, so they cannot repeat without end.
#pragma once

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "ploxa/common_utils/log/console.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/log_channel.h"
#include "ploxa/common_utils/log/log_line.h"

namespace ploxa::common_utils::log {

inline constexpr const char* kLoggingTarget = "ploxa_core::logging";

class PloxaLoggingTracingLayer {
 public:
  explicit PloxaLoggingTracingLayer(WallClock clock = [] {
    return std::chrono::system_clock::now();
  });

  void subscribe_to_channel(std::string call_id, LogLineSender sender);
  // True once any call has registered: only then do events need to be looked at.
  bool has_channels() const noexcept { return has_channels_.load(std::memory_order_acquire); }

  void on_event(const Event& event, const SpanPtr& span) noexcept;

  // The line and call id an event becomes, or nothing when it is not captured.
  std::optional<std::pair<std::string, LogLine>> capture(const Event& event,
                                                         const SpanPtr& span) const;
  void push_log_line(const std::string& call_id, LogLine line);

 private:
  WallClock clock_;
  std::atomic<bool> has_channels_{false};
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, LogLineSender> senders_;  // guarded by mutex_
};

}  // namespace ploxa::common_utils::log
