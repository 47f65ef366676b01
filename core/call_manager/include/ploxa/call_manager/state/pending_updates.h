// CallManagerPendingUpdates: a queue of updates of which at most one is in flight.
//
// Input updates run strictly one after another, in the order they were made, each through
// background work and several events. `try_start_next` starts the oldest queued update
// unless one is in flight; the update receives a completion that, once its answer is given
// (success, failure or cancellation), clears the in-flight flag and yields the event that
// tries the next one. Loop thread only, except the flag, which the completion clears on
// whichever thread answers.
#pragma once

#include <deque>
#include <memory>
#include <utility>

#include "ploxa/call_manager/actor/event.h"
#include "ploxa/call_manager/actor/unique_function.h"
#include "ploxa/common_utils/sync/in_progress_tracker.h"

namespace ploxa::call_manager {

class CallManagerEventHelper;

// Run once when the update in flight is answered: clears the flag, yields the next event.
using PendingUpdateCompletion = UniqueFunction<BoxedLoopAction()>;

// One queued update; it knows how to post itself.
class CallManagerPendingUpdate {
 public:
  virtual ~CallManagerPendingUpdate() = default;
  // Wraps the update's responder so that its answer runs `completion` and posts what it
  // yields, then posts the event that performs the update.
  virtual void post_event(const CallManagerEventHelper& helper,
                          PendingUpdateCompletion completion) && = 0;
};

class CallManagerPendingUpdates {
 public:
  explicit CallManagerPendingUpdates(UniqueFunction<BoxedLoopAction()> make_next_event)
      : make_next_event_(std::move(make_next_event)) {}

  void push(std::unique_ptr<CallManagerPendingUpdate> update) {
    queue_.push_back(std::move(update));
  }
  void try_start_next(const CallManagerEventHelper& helper);
  void clear() { queue_.clear(); }

  std::size_t queued() const { return queue_.size(); }
  bool in_progress() const { return in_progress_.in_progress(); }

 private:
  std::deque<std::unique_ptr<CallManagerPendingUpdate>> queue_;
  common_utils::sync::InProgressTracker in_progress_;
  UniqueFunction<BoxedLoopAction()> make_next_event_;
};

}  // namespace ploxa::call_manager
