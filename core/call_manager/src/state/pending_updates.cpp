/*
 * Runs queued updates one at a time. The guard from in_progress_ marks an update as running and
 * travels inside its completion, so the next one cannot start before the completion lets it go.
 */
#include "ploxa/call_manager/state/pending_updates.h"

#include "ploxa/call_manager/actor/event_helper.h"

namespace ploxa::call_manager {

void CallManagerPendingUpdates::try_start_next(const CallManagerEventHelper& helper) {
  auto guard = in_progress_.start();
  if (!guard) return;          // one is in flight
  if (queue_.empty()) return;  // the guard clears the flag
  std::unique_ptr<CallManagerPendingUpdate> update = std::move(queue_.front());
  queue_.pop_front();
  BoxedLoopAction next = make_next_event_();
  PendingUpdateCompletion completion(
      [guard = std::move(*guard), next = std::move(next)]() mutable -> BoxedLoopAction {
        { auto cleared = std::move(guard); }
        return std::move(next);
      });
  std::move(*update).post_event(helper, std::move(completion));
}

}  // namespace ploxa::call_manager
