// One answer of a call manager event, received through a `Callback` responder and waited for
// with a deadline; shared by the call manager's tests and the call operations' tests.
#pragma once

#include <chrono>
#include <future>
#include <optional>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::call_manager::testing {

template <class T>
class AnswerWaiter {
 public:
  CallManagerEventResponder<T> responder() {
    return CallManagerEventResponder<T>::callback(
        [promise = std::move(promise_)](Answer<T> answer) mutable {
          promise.set_value(std::move(answer));
        });
  }
  std::optional<Answer<T>> get() {
    if (future_.wait_for(common_utils::testing::kLimit) != std::future_status::ready) {
      return std::nullopt;
    }
    return future_.get();
  }
  bool ready() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

 private:
  std::promise<Answer<T>> promise_;
  std::future<Answer<T>> future_ = promise_.get_future();
};

}  // namespace ploxa::call_manager::testing
