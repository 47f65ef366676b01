// Actions and the action wrapper: one operation on a task queue's State, and its callback.
//
// An action type fulfils `Action<State>`: it names its success type (`Success`, void for
// none) and its error type (`Error`), has a fixed name `kName` (its type name without
// namespace, generic ones with their argument: "...Transport<Recv>"), and its `run` consumes
// the action, takes exclusive access to the State and a strong handle to its own queue, and
// returns a coroutine completing with a `Result<Success, Error>`.
//
// Each error type designates its aborted value through `ErrorTraits` (by default the static
// `E::aborted()`; `ResponseCanceled` of SignallingError, `TaskAborted` of
// MediasoupManagerError) and its debug text (by default `e.diagnostic()`).
//
// `ActionWrapper` joins an action with a callback into the queue's `Task`. Its promise: the
// callback is called exactly once, on the worker thread right after the action with its
// result, or with the aborted value when the action never runs (the wrapper is dropped
// unrun: queue closing or ended, failed push) or cannot finish (its coroutine throws or is
// abandoned).
#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/oneshot.h"

namespace ploxa::task_queue {

namespace detail {
// Ends the process: out of line, so this header needs no process-ending helper.
[[noreturn]] void action_handled_twice();
}  // namespace detail

inline constexpr std::string_view kLogTarget = "task_queue";

template <typename State>
class TaskQueue;
template <typename State>
using TaskQueuePtr = std::shared_ptr<TaskQueue<State>>;

// A queued unit of work: the worker runs it once (consuming it) or drops it unrun.
template <typename State>
class Task {
 public:
  virtual ~Task() = default;
  // `self` owns this task for the duration of the run.
  virtual boost::asio::awaitable<void> run(std::unique_ptr<Task> self, State& state,
                                           TaskQueuePtr<State> queue) = 0;
  virtual std::string_view task_name() const = 0;
};

template <typename E>
struct ErrorTraits {
  static E aborted() { return E::aborted(); }
  static std::string debug(const E& error) { return error.diagnostic(); }
};

template <typename A>
using ActionResult = common_utils::errors::Result<typename A::Success, typename A::Error>;

template <typename A, typename State>
concept Action = requires {
  typename A::Success;
  typename A::Error;
  { A::kName } -> std::convertible_to<std::string_view>;
}
&&requires(A action, State& state, TaskQueuePtr<State> queue) {
  {
    std::move(action).run(state, std::move(queue))
    } -> std::same_as<boost::asio::awaitable<ActionResult<A>>>;
};

template <typename A>
ActionResult<A> aborted_result() {
  return common_utils::errors::fail(ErrorTraits<typename A::Error>::aborted());
}

// Whether `error` is its type's aborted value (a fixed value without payload, told by its text).
template <typename E>
bool is_aborted(const E& error) {
  return ErrorTraits<E>::debug(error) == ErrorTraits<E>::debug(ErrorTraits<E>::aborted());
}

// The callback of `post`: a failure is logged, success says nothing. An action cut off by its
// queue's close (a client shutting down) failed at nothing: that is logged at debug level.
template <typename A>
struct DefaultCallback {
  void operator()(ActionResult<A> result) const {
    if (result.ok()) return;
    const std::string why = ErrorTraits<typename A::Error>::debug(result.error());
    if (is_aborted(result.error())) {
      PLOXA_DEBUG(kLogTarget, "Task {} cut off: {}", A::kName, why);
      return;
    }
    PLOXA_ERROR(kLogTarget, "Task {} failed: {}", A::kName, why);
  }
};

// The callback of `post_and_await`: hands the result to the awaiting side.
template <typename A>
struct AnswerCallback {
  common_utils::runtime::oneshot::Sender<ActionResult<A>> answer;

  void operator()(ActionResult<A> result) {
    if (answer.send(std::move(result))) {
      PLOXA_ERROR(kLogTarget, "Failed to send result in task queue post_and_await");
    }
  }
};

template <typename State, typename A, typename Callback>
class ActionWrapper final : public Task<State> {
 public:
  ActionWrapper(A action, Callback callback)
      : action_(std::move(action)), callback_(std::move(callback)) {}
  ActionWrapper(const ActionWrapper&) = delete;
  ActionWrapper& operator=(const ActionWrapper&) = delete;

  // Dropped with its callback still present: the action never ran.
  ~ActionWrapper() override {
    if (auto callback = take(callback_)) (*callback)(aborted_result<A>());
  }

  boost::asio::awaitable<void> run(std::unique_ptr<Task<State>> self, State& state,
                                   TaskQueuePtr<State> queue) override {
    auto callback = take(callback_);
    auto action = take(action_);
    if (!callback || !action) detail::action_handled_twice();
    Once once{std::move(*callback)};
    std::optional<ActionResult<A>> result;
    std::exception_ptr failure;
    try {
      // The action's coroutine, and with it its hold on the State and the queue, ends here.
      result.emplace(co_await std::move(*action).run(state, std::move(queue)));
    } catch (...) {
      failure = std::current_exception();
    }
    action.reset();
    if (failure) {
      // Answered before the failure travels on and ends the worker.
      once.call(aborted_result<A>());
      std::rethrow_exception(failure);
    }
    once.call(std::move(*result));
    (void)self;
  }

  std::string_view task_name() const override { return action_ ? A::kName : "None"; }

 private:
  template <typename T>
  static std::optional<T> take(std::optional<T>& slot) {
    std::optional<T> out = std::move(slot);
    slot.reset();
    return out;
  }

  // Calls the callback once: with the result, or with the aborted value if the run throws
  // or is abandoned before the result is known.
  struct Once {
    std::optional<Callback> callback;
    void call(ActionResult<A> result) {
      auto taken = take(callback);
      (*taken)(std::move(result));
    }
    ~Once() {
      if (auto taken = take(callback)) (*taken)(aborted_result<A>());
    }
  };

  std::optional<A> action_;
  std::optional<Callback> callback_;
};

}  // namespace ploxa::task_queue
