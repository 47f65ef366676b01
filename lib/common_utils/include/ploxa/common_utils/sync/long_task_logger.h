// LongTaskLogger: a watchdog that logs once when a unit of work outlives its limit.
//
// The call manager watches each event with a 2 s limit, the task queues each action with a
// 5 s limit. Making the logger starts a timer task on the current runtime (the calling thread
// must have one: a runtime worker or a thread inside an `EnterGuard`); if the limit passes
// before the logger is dropped, the task logs at error level "Task '{}' took longer than {}"
// with the name and the limit in its diagnostic form ("5s"), once. Dropping the logger first
// ends the task silently. The watched work is never interrupted. The deadline follows the
// runtime's clock, so tests move it with a ManualClock.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/common_utils/timers/clock.h"

namespace ploxa::common_utils::sync {

class LongTaskLogger {
 public:
  // Fatal when the calling thread has no current runtime.
  LongTaskLogger(std::string task_name, timers::Duration limit);
  LongTaskLogger(LongTaskLogger&&) noexcept = default;
  LongTaskLogger& operator=(LongTaskLogger&&) noexcept = default;
  ~LongTaskLogger() = default;  // dropping the sender stops the watchdog

 private:
  std::optional<runtime::oneshot::Sender<std::monostate>> stop_;
};

}  // namespace ploxa::common_utils::sync
