// CallManagerEventHelper: how handlers on the loop post follow-up events and start
// background work without keeping the call manager alive.
//
// It holds a weak handle; each operation first takes a strong one and, with the call manager
// gone, logs and gives up (the responder answers `Cancelled`, or comes back unchanged, or the
// work never starts). `post_on_completion` wraps a responder so that answering it (or
// releasing it) first posts a follow-up event and then answers the original: the follow-up
// is queued before the original waiter wakes. `spawn_background_task` runs work on the
// runtime and posts the event it yields. The function and the task hold a strong handle
// while they live.
//
// Posting goes through one out-of-line step, so that this header, which the call state holds,
// needs neither the call manager's definition nor the async runtime; `spawn_background_task`
// is defined in background_task.h, which its callers include.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "ploxa/call_manager/actor/event.h"

namespace ploxa::call_manager {

class CallManager;

namespace detail {
void log_helper_gone(std::string_view operation);
// `CallManager::post_action`.
void post_action(const CallManager& manager, BoxedLoopAction action);
}  // namespace detail

class CallManagerEventHelper {
 public:
  explicit CallManagerEventHelper(std::weak_ptr<CallManager> call_manager)
      : call_manager_(std::move(call_manager)) {}

  template <PostableEvent E>
  void post(CallManagerEventResponder<typename E::Output> responder, E event) const {
    auto strong = call_manager_.lock();
    if (!strong) {
      detail::log_helper_gone("post_on_completion");
      return;  // event and responder go here: the responder answers `Cancelled`
    }
    detail::post_action(*strong, wrap_event(std::move(event), std::move(responder)));
  }

  // `make_event`: called once, with no argument, to build the follow-up (an event, or a
  // loop action such as a wrapped event).
  template <class T, class MakeEvent>
  CallManagerEventResponder<T> post_on_completion(CallManagerEventResponder<T> responder,
                                                  MakeEvent make_event) const {
    auto strong = call_manager_.lock();
    if (!strong) {
      detail::log_helper_gone("post_on_completion");
      return responder;
    }
    return CallManagerEventResponder<T>::callback(
        [original = std::move(responder), strong = std::move(strong),
         make_event = std::move(make_event)](Answer<T> answer) mutable {
          post_made(*strong, make_event());
          original.respond_inner(std::move(answer));
        });
  }

  // `work`, an awaitable, yields the event to post (background_task.h).
  template <class Work>
  void spawn_background_task(Work work) const;

  const std::weak_ptr<CallManager>& call_manager() const { return call_manager_; }

 private:
  static void post_made(const CallManager& manager, BoxedLoopAction action) {
    detail::post_action(manager, std::move(action));
  }
  template <PostableEvent E>
  static void post_made(const CallManager& manager, E event) {
    detail::post_action(
        manager,
        wrap_event(std::move(event), CallManagerEventResponder<typename E::Output>::ignore()));
  }

  std::weak_ptr<CallManager> call_manager_;
};

}  // namespace ploxa::call_manager
