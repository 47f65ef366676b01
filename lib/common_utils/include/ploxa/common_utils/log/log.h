// The logging facility: leveled events with a target, a message and named fields.
//
// Every component logs through the PLOXA_* macros below with its own target (the path of
// the emitting module, e.g. "ploxa_core::soup::signalling"). An event is handed to the
// installed `Subscriber` together with the thread's current span (span.h), so the
// subscriber can route it to the call client the work belongs to. The macros test
// `enabled()` first, so a filtered-out event costs no formatting.
//
// Fields carry structured values: "PeerId", "Terse" and "SendLog" steer log capture.
// Never put a token, password or credential in a message or a field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ploxa/common_utils/log/span.h"

namespace ploxa::common_utils::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// A value recorded through its formatted (debug) form rather than as a plain value.
struct Formatted {
  std::string text;
};

using FieldValue = std::variant<std::string, bool, std::int64_t, std::uint64_t, double, Formatted>;

struct Field {
  std::string name;
  FieldValue value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string message;
  std::vector<Field> fields;
};

// Receives every enabled event. Implementations must be thread-safe: events arrive from
// every thread of the process.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
  virtual void on_event(const Event& event, const SpanPtr& span) noexcept = 0;
};

// Installs the process-wide subscriber (null restores the built-in console printer).
void set_subscriber(std::shared_ptr<Subscriber> subscriber);
bool enabled(Level level, std::string_view target) noexcept;
void dispatch(Event event) noexcept;

}  // namespace ploxa::common_utils::log

#define PLOXA_LOG_WITH(level_, target_, fields_, ...)              \
  do {                                                             \
    if (::ploxa::common_utils::log::enabled(level_, target_)) {    \
      ::ploxa::common_utils::log::dispatch(                        \
          {level_, target_, ::fmt::format(__VA_ARGS__), fields_}); \
    }                                                              \
  } while (false)

#define PLOXA_LOG(level_, target_, ...) \
  PLOXA_LOG_WITH(level_, target_, ::std::vector<::ploxa::common_utils::log::Field>{}, __VA_ARGS__)

#define PLOXA_TRACE(target_, ...) \
  PLOXA_LOG(::ploxa::common_utils::log::Level::Trace, target_, __VA_ARGS__)
#define PLOXA_DEBUG(target_, ...) \
  PLOXA_LOG(::ploxa::common_utils::log::Level::Debug, target_, __VA_ARGS__)
#define PLOXA_INFO(target_, ...) \
  PLOXA_LOG(::ploxa::common_utils::log::Level::Info, target_, __VA_ARGS__)
#define PLOXA_WARN(target_, ...) \
  PLOXA_LOG(::ploxa::common_utils::log::Level::Warn, target_, __VA_ARGS__)
#define PLOXA_ERROR(target_, ...) \
  PLOXA_LOG(::ploxa::common_utils::log::Level::Error, target_, __VA_ARGS__)
