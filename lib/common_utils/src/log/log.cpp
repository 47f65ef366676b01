#include "ploxa/common_utils/log/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace ploxa::common_utils::log {
namespace {

// Until the execution context installs the real subscriber: warnings and errors to stderr.
class FallbackConsole final : public Subscriber {
 public:
  bool enabled(Level level, std::string_view) const noexcept override {
    return level >= Level::Warn;
  }
  void on_event(const Event& event, const SpanPtr&) noexcept override {
    static constexpr const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    std::fprintf(stderr, "%s %.*s: %s\n", kNames[static_cast<int>(event.level)],
                 static_cast<int>(event.target.size()), event.target.data(), event.message.c_str());
  }
};

// Both never destroyed: engine threads may still log while the process's exit handlers run.
std::shared_ptr<Subscriber> fallback() {
  static const auto* const console =
      new std::shared_ptr<Subscriber>(std::make_shared<FallbackConsole>());
  return *console;
}

std::atomic<std::shared_ptr<Subscriber>>& installed() {
  static auto* const subscriber = new std::atomic<std::shared_ptr<Subscriber>>(fallback());
  return *subscriber;
}

}  // namespace

void set_subscriber(std::shared_ptr<Subscriber> subscriber) {
  installed().store(subscriber ? std::move(subscriber) : fallback());
}

bool enabled(Level level, std::string_view target) noexcept {
  return installed().load()->enabled(level, target);
}

void dispatch(Event event) noexcept {
  installed().load()->on_event(event, current_span());
}

}  // namespace ploxa::common_utils::log
