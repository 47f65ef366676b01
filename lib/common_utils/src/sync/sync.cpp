/*
 * Warns when a piece of work runs longer than its limit. The constructor fixes the deadline and
 * spawns a timer task, which waits for the deadline or for a signal from the stop channel, whose
 * sending end the logger keeps. The two functions in detail report locks poisoned by an earlier
 * failure: one ends in fatal(), the other only logs.
 */
#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/sync/atomic.h"
#include "ploxa/common_utils/sync/long_task_logger.h"

namespace ploxa::common_utils::sync {
namespace {
constexpr std::string_view kTarget = "ploxa_common_utils::sync";

boost::asio::awaitable<void> watch(std::string task_name, timers::Duration limit,
                                   std::shared_ptr<timers::Clock> clock,
                                   timers::Clock::TimePoint deadline,
                                   runtime::oneshot::Receiver<std::monostate> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The || operator ends with the first side to complete and cancels the other. Index 1 is the
  // sleep, so only a passed deadline logs; a stop message ends the task silently.
  auto first = co_await (stop.recv() || clock->sleep_until(deadline));
  if (first.index() == 1) {
    PLOXA_ERROR(kTarget, "Task '{}' took longer than {}", task_name,
                timers::duration_debug_text(limit));
  }
}
}  // namespace

namespace detail {
void fail_poisoned(std::string_view cell) {
  fatal(fmt::format("{} used after a failure while its lock was held", cell));
}

void log_single_use_poisoned() {
  PLOXA_ERROR(kTarget, "SingleUse failed to acquire mutex: {}", "PoisonError { .. }");
}
}  // namespace detail

LongTaskLogger::LongTaskLogger(std::string task_name, timers::Duration limit) {
  auto handle = runtime::current();
  if (!handle) fatal("LongTaskLogger needs a current runtime");
  auto clock = timers::clock_of(handle->executor());
  // The deadline is taken now, when the work starts, not when the timer task first runs.
  const auto deadline = clock->deadline_after(limit);
  auto [sender, receiver] = runtime::oneshot::channel<std::monostate>();
  // The receiving end moves into the task, which outlives this constructor, so the sender must be
  // kept here to reach it later.
  stop_.emplace(std::move(sender));
  (void)runtime::spawn(
      *handle, watch(std::move(task_name), limit, std::move(clock), deadline, std::move(receiver)),
      log::current_span());
}

}  // namespace ploxa::common_utils::sync
