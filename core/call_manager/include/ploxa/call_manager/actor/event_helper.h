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
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/common_utils/runtime/spawn.h"

namespace ploxa::call_manager {

namespace detail {
void log_helper_gone(std::string_view operation);
}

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
    strong->post_inner(std::move(responder), std::move(event));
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

  // `work` yields the event to post.
  template <PostableEvent E>
  void spawn_background_task(boost::asio::awaitable<E> work) const {
    auto strong = call_manager_.lock();
    if (!strong) {
      detail::log_helper_gone("spawn_background_task");
      return;
    }
    common_utils::runtime::spawn(run_then_post(std::move(strong), std::move(work)));
  }

  const std::weak_ptr<CallManager>& call_manager() const { return call_manager_; }

 private:
  static void post_made(const CallManager& manager, BoxedLoopAction action) {
    manager.post_action(std::move(action));
  }
  template <PostableEvent E>
  static void post_made(const CallManager& manager, E event) {
    manager.post(std::move(event));
  }

  template <PostableEvent E>
  static boost::asio::awaitable<void> run_then_post(std::shared_ptr<CallManager> strong,
                                                    boost::asio::awaitable<E> work) {
    E event = co_await std::move(work);
    strong->post(std::move(event));
  }

  std::weak_ptr<CallManager> call_manager_;
};

}  // namespace ploxa::call_manager
