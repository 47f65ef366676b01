// `LogSubscriber`: the process-wide log subscriber that the execution context installs.
//
// Combines the console formatter (console.h) with the capture layer (capture_layer.h). Every
// event enabled for either reaches `on_event` on the thread that logged it: the console prints
// it when both of its gates let it through, the capture layer routes it to its call's
// log-line channel whatever the console gates say (a "SendLog" field may ask for a debug
// event to be uploaded).
//
// The console's first gate is the filter read once from `kLogFilterEnvVar` (unset or empty:
// errors only); the second is the process log level, which `set_level` changes from any
// thread and which can only narrow what the first lets through. Created once at context
// creation from `LogSubscriberOptions::from_environment()`, installed with `set_subscriber`.
// `setup_logging_channel` registers a new call client's channel and returns its receiving
// end, which goes to the client's `PloxaLogger`. All members are thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/common_utils/log/capture_layer.h"
#include "ploxa/common_utils/log/console.h"
#include "ploxa/common_utils/log/filter.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::common_utils::log {

struct LogSubscriberOptions {
  LevelFilter level = LevelFilter::Info;   // the second gate's level
  std::optional<std::string> filter_spec;  // directives in the form filter.h describes
  WallClock clock = [] { return std::chrono::system_clock::now(); };
  ConsoleWriter::Sink sink;  // stderr when empty
  std::size_t log_queue_capacity = kDefaultLogQueueCapacity;

  // Reads the filter variable; an empty one counts as unset.
  static LogSubscriberOptions from_environment(LevelFilter level);
};

class LogSubscriber final : public Subscriber {
 public:
  explicit LogSubscriber(LogSubscriberOptions options);

  bool enabled(Level level, std::string_view target) const noexcept override;
  void on_event(const Event& event, const SpanPtr& span) noexcept override;

  // Changes the console's level gate; the filter from the environment stays as it was.
  void set_level(LevelFilter level);
  LevelFilter level() const;

  // Creates a call client's log-line channel, registers its sender under `call_id` and
  // returns the receiving end.
  LogLineReceiver setup_logging_channel(const std::string& call_id);
  PloxaLoggingTracingLayer& capture_layer() { return capture_; }

  // Filter directives that could not be read; reported once after installation.
  const std::vector<std::string>& invalid_directives() const { return invalid_directives_; }

 private:
  LogSubscriber(FilterDirectives::Parsed filter, LogSubscriberOptions&& options);
  bool console_enabled(Level level, std::string_view target) const;

  const FilterDirectives filter_;  // from the environment, fixed for the process
  std::atomic<LevelFilter> level_gate_;
  ConsoleOptions console_options_;
  mutable ConsoleWriter console_;
  PloxaLoggingTracingLayer capture_;
  std::size_t log_queue_capacity_;
  std::vector<std::string> invalid_directives_;
};

// Builds the subscriber from the environment, installs it process-wide, warns about
// unreadable filter directives, and returns it for reloading and channel registration.
std::shared_ptr<LogSubscriber> install_log_subscriber(LevelFilter level);

}  // namespace ploxa::common_utils::log
