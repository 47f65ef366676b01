// The waiting ends of the `Async` and `Sync` responders: a one-shot channel's receiver,
// awaited on the runtime or blocked on by a host thread, and the pairs that make both ends.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/call_manager/actor/responder.h"
#include "ploxa/common_utils/runtime/oneshot.h"

namespace ploxa::call_manager {

// The awaitable side of an `Async` responder.
template <class T>
class CallManagerEventAsyncResponseReceiver {
 public:
  explicit CallManagerEventAsyncResponseReceiver(
      common_utils::runtime::oneshot::Receiver<Answer<T>> receiver)
      : receiver_(std::move(receiver)) {}

  // The answer, or `Cancelled` when the responder went away without one.
  boost::asio::awaitable<Answer<T>> recv() && {
    auto receiver = std::move(receiver_);
    auto answer = co_await receiver.recv();
    if (!answer.ok()) co_return cancelled<T>();
    co_return std::move(answer).value();
  }

 private:
  common_utils::runtime::oneshot::Receiver<Answer<T>> receiver_;
};

// The blocking side of a `Sync` responder, for a host thread outside the runtime.
template <class T>
class CallManagerEventSyncResponseReceiver {
 public:
  explicit CallManagerEventSyncResponseReceiver(
      common_utils::runtime::oneshot::Receiver<Answer<T>> receiver)
      : receiver_(std::move(receiver)) {}

  Answer<T> blocking_recv() && {
    auto answer = receiver_.blocking_recv();
    if (!answer.ok()) return cancelled<T>();
    return std::move(answer).value();
  }

 private:
  common_utils::runtime::oneshot::Receiver<Answer<T>> receiver_;
};

template <class T>
std::pair<CallManagerEventResponder<T>, CallManagerEventAsyncResponseReceiver<T>> async_pair() {
  auto [sender, receiver] = common_utils::runtime::oneshot::channel<Answer<T>>();
  return {CallManagerEventResponder<T>::async(std::move(sender)),
          CallManagerEventAsyncResponseReceiver<T>(std::move(receiver))};
}

template <class T>
std::pair<CallManagerEventResponder<T>, CallManagerEventSyncResponseReceiver<T>> sync_pair() {
  auto [sender, receiver] = common_utils::runtime::oneshot::channel<Answer<T>>();
  return {CallManagerEventResponder<T>::sync(std::move(sender)),
          CallManagerEventSyncResponseReceiver<T>(std::move(receiver))};
}

}  // namespace ploxa::call_manager
