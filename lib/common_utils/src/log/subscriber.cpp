#include "ploxa/common_utils/log/subscriber.h"

#include <cstdlib>

namespace ploxa::common_utils::log {

LogSubscriberOptions LogSubscriberOptions::from_environment(LevelFilter level) {
  LogSubscriberOptions options;
  options.level = level;
  const char* no_color = std::getenv("NO_COLOR");
  options.color = no_color == nullptr || *no_color == '\0';
  if (const char* spec = std::getenv(kLogFilterEnvVar); spec != nullptr && *spec != '\0') {
    options.filter_spec = spec;
  }
  return options;
}

LogSubscriber::LogSubscriber(LogSubscriberOptions options)
    : console_options_{options.color, options.clock},
      console_(std::move(options.sink)),
      capture_(options.clock),
      log_queue_capacity_(options.log_queue_capacity) {
  if (options.filter_spec) {
    auto parsed = FilterDirectives::parse(*options.filter_spec, options.level);
    invalid_directives_ = std::move(parsed.invalid);
    filter_.store(std::make_shared<const FilterDirectives>(std::move(parsed.filter)));
  } else {
    filter_.store(std::make_shared<const FilterDirectives>(options.level));
  }
}

bool LogSubscriber::enabled(Level level, std::string_view target) const noexcept {
  // Once a call exists every event may be captured ("SendLog" can lift a debug event).
  return capture_.has_channels() || filter_.load()->enabled(level, target);
}

void LogSubscriber::on_event(const Event& event, const SpanPtr& span) noexcept {
  try {
    if (filter_.load()->enabled(event.level, event.target)) {
      console_.write_line(format_console_line(event, span, console_options_));
    }
  } catch (...) {
    // A console that cannot be written to must not take the caller down.
  }
  capture_.on_event(event, span);
}

void LogSubscriber::set_level(LevelFilter level) {
  filter_.store(
      std::make_shared<const FilterDirectives>(filter_.load()->with_default_level(level)));
}

LevelFilter LogSubscriber::level() const {
  return filter_.load()->default_level();
}

LogLineReceiver LogSubscriber::setup_logging_channel(const std::string& call_id) {
  auto [sender, receiver] = make_log_line_channel(log_queue_capacity_);
  capture_.subscribe_to_channel(call_id, std::move(sender));
  return std::move(receiver);
}

std::shared_ptr<LogSubscriber> install_log_subscriber(LevelFilter level) {
  auto subscriber = std::make_shared<LogSubscriber>(LogSubscriberOptions::from_environment(level));
  set_subscriber(subscriber);
  for (const auto& directive : subscriber->invalid_directives()) {
    PLOXA_WARN(kLoggingTarget, "Ignoring unreadable log filter directive: {}",
               escape_controls(directive));
  }
  return subscriber;
}

}  // namespace ploxa::common_utils::log
