/*
 * Makes a call target leave when its room expires, its token expires or a set time has passed.
 * Each start() invalidates the timers of the one before and spawns a delayed task for each
 * condition that applies. A task that comes due checks its invalidator, logs, and hands the
 * leaving to a second task that checks once more. Invalidation takes effect at those checks.
 */
#include "ploxa/common_utils/timers/eject_timers.h"

#include <chrono>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/common_utils/timers/task.h"

namespace ploxa::common_utils::timers {
namespace {
constexpr std::string_view kTarget = "ploxa_core::call_client";

// Both pointers refer to string literals, so the copies carried into a delayed task stay valid.
struct EjectKind {
  const char* log_line;
  const char* reason;
};
constexpr EjectKind kRoomExpiry{"Ejecting after room expiration", "Room expired"};
constexpr EjectKind kTokenExpiry{"Ejecting due to token expiration", "Token expired"};
constexpr EjectKind kTimeLimit{"Ejecting after timeout", "Ejected after timeout"};

boost::asio::awaitable<void> leave_unless_invalidated(EjectInvalidator invalidator,
                                                      std::shared_ptr<EjectTarget> target,
                                                      std::string reason) {
  // Checked again here: a later lookup may have come between the firing and this task.
  if (invalidator.invalidated()) co_return;
  co_await target->leave(std::move(reason));
}

// Runs when the delay is over. The leave is spawned and not awaited, so the timer task ends
// without waiting for the target.
boost::asio::awaitable<void> eject_when_due(EjectKind kind, EjectInvalidator invalidator,
                                            std::shared_ptr<EjectTarget> target) {
  if (invalidator.invalidated()) co_return;
  PLOXA_DEBUG(kTarget, "{}", kind.log_line);
  (void)runtime::spawn(leave_unless_invalidated(invalidator, std::move(target), kind.reason));
}

// Seconds from the clock's UTC now until `expiry`; an expiry already past gives zero, so the
// call is ejected at once instead of after the time that has passed since.
Duration until(const Clock& clock, std::int64_t expiry) {
  const auto expiry_time = std::chrono::system_clock::time_point(std::chrono::seconds(expiry));
  const auto remaining = expiry_time - clock.system_now();
  return remaining > Duration::zero() ? std::chrono::duration_cast<Duration>(remaining)
                                      : Duration::zero();
}

void start_one(Duration delay, EjectKind kind, const EjectInvalidator& invalidator,
               const std::shared_ptr<EjectTarget>& target) {
  (void)runtime::spawn(
      platform_independent_after(delay, eject_when_due(kind, invalidator, target)));
}

}  // namespace

EjectInvalidator EjectTimers::start(const EjectConditions& conditions,
                                    std::shared_ptr<EjectTarget> target) {
  EjectInvalidator invalidator;
  {
    std::lock_guard lock(mutex_);
    if (current_) current_->invalidate();
    // Copies of the invalidator go to current_, the tasks and the caller, so they must share one
    // state for a later invalidation to reach the timers. The swap happens even if the new
    // conditions start no timer.
    current_ = invalidator;
  }
  auto handle = runtime::current();
  if (!handle) fatal("eject timers need a current runtime");
  auto clock = clock_of(handle->executor());
  if (conditions.eject_at_room_expiration && conditions.room_expiration) {
    start_one(until(*clock, *conditions.room_expiration), kRoomExpiry, invalidator, target);
  }
  if (conditions.eject_at_token_expiration && conditions.token_expiration) {
    start_one(until(*clock, *conditions.token_expiration), kTokenExpiry, invalidator, target);
  }
  if (conditions.eject_after_elapsed) {
    PLOXA_WARN(kTarget, "Ejecting in {} seconds", *conditions.eject_after_elapsed);
    // This delay counts from the present call, whereas the two expiries above are points in UTC
    // time converted to a remaining delay.
    start_one(std::chrono::seconds(*conditions.eject_after_elapsed), kTimeLimit, invalidator,
              target);
  }
  return invalidator;
}

void EjectTimers::invalidate() {
  std::lock_guard lock(mutex_);
  // Nothing happens before the first start(). current_ stays set, so a repeated call just
  // invalidates the same timers again.
  if (current_) current_->invalidate();
}

}  // namespace ploxa::common_utils::timers
