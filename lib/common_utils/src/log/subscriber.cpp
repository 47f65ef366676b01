/*
 * Routes each log event to two outputs: a console, narrowed by a level gate and filter directives,
 * and a capture layer that feeds per-call channels. The console's limits do not apply to capture,
 * which receives every event passed to on_event.
 */
#include "ploxa/common_utils/log/subscriber.h"

#include "ploxa/common_utils/environment.h"

namespace ploxa::common_utils::log {

LogSubscriberOptions LogSubscriberOptions::from_environment(LevelFilter level) {
  LogSubscriberOptions options;
  options.level = level;
  options.filter_spec = process_environment()->log_filter;
  return options;
}

namespace {

// Without directives the console shows errors only.
FilterDirectives::Parsed environment_filter(const std::optional<std::string>& spec) {
  if (!spec) return {FilterDirectives(LevelFilter::Error), {}};
  return FilterDirectives::parse(*spec, LevelFilter::Error);
}

}  // namespace

LogSubscriber::LogSubscriber(LogSubscriberOptions options)
    : LogSubscriber(environment_filter(options.filter_spec), std::move(options)) {}

LogSubscriber::LogSubscriber(FilterDirectives::Parsed filter, LogSubscriberOptions&& options)
    : filter_(std::move(filter.filter)),
      level_gate_(options.level),
      console_options_{options.clock},
      console_(std::move(options.sink)),
      capture_(options.clock),
      log_queue_capacity_(options.log_queue_capacity),
      invalid_directives_(std::move(filter.invalid)) {}

bool LogSubscriber::console_enabled(Level level, std::string_view target) const {
  // Both must agree: with the gate at Info, a directive allowing debug still shows no debug
  // events.
  return level_passes(level_gate_.load(), level) && filter_.enabled(level, target);
}

bool LogSubscriber::enabled(Level level, std::string_view target) const noexcept {
  // Once a call exists every event may be captured ("SendLog" can lift a debug event).
  return capture_.has_channels() || console_enabled(level, target);
}

void LogSubscriber::on_event(const Event& event, const SpanPtr& span) noexcept {
  try {
    if (console_enabled(event.level, event.target)) {
      console_.write_line(format_console_line(event, span, console_options_));
    }
  } catch (...) {
    // A console that cannot be written to must not take the caller down.
  }
  // Outside the try block, so a failed console write does not cost the call its captured line.
  capture_.on_event(event, span);
}

void LogSubscriber::set_level(LevelFilter level) {
  // Moves the gate alone; the directives stay, so a more verbose level cannot show what they hold
  // back.
  level_gate_.store(level);
}

LevelFilter LogSubscriber::level() const {
  return level_gate_.load();
}

LogLineReceiver LogSubscriber::setup_logging_channel(const std::string& call_id) {
  auto [sender, receiver] = make_log_line_channel(log_queue_capacity_);
  // The capture layer keeps the sending end under the call's id, while the caller owns the
  // receiving end and drains it.
  capture_.subscribe_to_channel(call_id, std::move(sender));
  return std::move(receiver);
}

std::shared_ptr<LogSubscriber> install_log_subscriber(LevelFilter level) {
  auto subscriber = std::make_shared<LogSubscriber>(LogSubscriberOptions::from_environment(level));
  // Installed before the warnings below, so that they pass through this subscriber and obey its
  // filter.
  set_subscriber(subscriber);
  for (const auto& directive : subscriber->invalid_directives()) {
    PLOXA_WARN(kLoggingTarget, "Ignoring unreadable log filter directive: {}",
               escape_controls(directive));
  }
  return subscriber;
}

}  // namespace ploxa::common_utils::log
