// TaskQueue<State>: a serial executor that owns one State and runs actions against it, one
// at a time, on an OS thread of its own.
//
// The signalling client ("SoupSignalling") and the media session manager
// ("mediasoup-manager") each keep their state in one, created with capacity 256. Any thread
// posts actions (`post`, `post_with_callback`, `post_and_await`); the worker thread builds
// the State with the factory, then takes the tasks in posting order. Each task's coroutine
// (the action, then its callback) runs on the runtime's workers while the queue's thread,
// itself no runtime worker, blocks until it completes; only then is the next task taken. One
// task at a time touches the State, so it needs no lock even while a task waits on the
// network; callbacks must not depend on the thread they run on. Each task runs inside the
// owner's log span and under a 5 s long-task watchdog ("Task '{}' took longer than 5s"); the
// task is never interrupted.
//
// Lifetime: a queue exists only behind shared handles (`TaskQueuePtr`); the worker holds a
// weak one. While a strong handle exists the queue is open. When the last one goes the queue
// closes: the worker drops every buffered task unrun (each callback gets the aborted value),
// drops the State on its own thread and ends, silently. A post after that (the worker ended)
// hands the callback the aborted value and logs "Failed to push TaskQueue event {}: {}" with
// the task name and "PushAfterClose". An exception escaping a task ends the worker (not the
// process) the same way, after logging it. So does the runtime's shutdown, even while strong
// handles remain: no task could run on it any more, and the idle worker would otherwise wait
// for one past the engine's end.
//
// A task may post follow-up work to its own queue through the handle it receives, but must
// not wait for it; posting into its own full queue would wait forever.
#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/common_utils/sync/long_task_logger.h"
#include "ploxa/task_queue/action.h"
#include "ploxa/task_queue/task_channel.h"

namespace ploxa::task_queue {

inline constexpr std::string_view kDefaultThreadName = "ploxa-task-queue";
inline constexpr common_utils::timers::Duration kTaskWarnLimit = std::chrono::seconds(5);

// A task not queued because the worker is gone; only ever logged.
struct TaskQueueError {
  std::string diagnostic() const { return "PushAfterClose"; }
};

namespace detail {
// Starts an owned thread; std::runtime_error("Failed to create task-queue") on failure.
void start_thread(std::function<void()> body);
// The text of a caught exception: its what(), or "unknown exception".
std::string describe(std::exception_ptr error);
void log_worker_failure(std::string_view queue, std::string_view task, std::string_view what);
// The runtime of the calling thread; ends the process when there is none.
common_utils::runtime::Handle queue_runtime();

// Runs a task and turns an exception escaping it into its text on the runtime thread that
// caught it: no exception object reaches the queue's thread, whose use of it would be ordered
// against the runtime thread's release only by the standard library's hidden count.
inline boost::asio::awaitable<std::optional<std::string>> failure_of(
    boost::asio::awaitable<void> task) {
  std::optional<std::string> failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = describe(std::current_exception());
  }
  co_return failure;
}
}  // namespace detail

template <typename State>
class TaskQueue {
 public:
  using Item = std::unique_ptr<Task<State>>;
  using Channel = TaskChannel<Item>;

  // Must be called where the async runtime is current. `factory` is run once, on the worker
  // thread, to build the State.
  template <typename Factory>
  static TaskQueuePtr<State> create(std::size_t capacity, std::optional<std::string> name,
                                    common_utils::log::SpanPtr span, Factory factory);

  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  ~TaskQueue() { channel_->close_sender(); }

  template <Action<State> A, typename Callback>
  void post_with_callback(A action, Callback callback) const {
    Item item =
        std::make_unique<ActionWrapper<State, A, Callback>>(std::move(action), std::move(callback));
    const std::string_view name = item->task_name();
    if (auto unsent = channel_->push(std::move(item))) {
      unsent->reset();  // never run: its callback gets the aborted value first
      PLOXA_ERROR(kLogTarget, "Failed to push TaskQueue event {}: {}", name,
                  TaskQueueError{}.diagnostic());
    }
  }

  template <Action<State> A>
  void post(A action) const {
    post_with_callback(std::move(action), DefaultCallback<A>{});
  }

  // Queues the action now and completes with its result; with the aborted value when the
  // action is dropped unrun.
  template <Action<State> A>
  boost::asio::awaitable<ActionResult<A>> post_and_await(A action) const {
    auto [answer, result] = common_utils::runtime::oneshot::channel<ActionResult<A>>();
    post_with_callback(std::move(action), AnswerCallback<A>{std::move(answer)});
    return await_answer<A>(std::move(result));
  }

 private:
  explicit TaskQueue(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

  template <typename A>
  static boost::asio::awaitable<ActionResult<A>> await_answer(
      common_utils::runtime::oneshot::Receiver<ActionResult<A>> result) {
    auto answer = co_await result.recv();
    if (!answer.ok()) co_return aborted_result<A>();
    co_return std::move(answer).value();
  }

  struct Worker;

  std::shared_ptr<Channel> channel_;
};

template <typename State>
struct TaskQueue<State>::Worker {
  common_utils::log::SpanPtr span;
  std::future<std::weak_ptr<TaskQueue>> self_ref;
  std::shared_ptr<Channel> channel;
  common_utils::runtime::Handle runtime;
  std::string name;
  // Ends the worker's wait for tasks when the runtime shuts down; unregistered as the worker
  // goes with its thread.
  common_utils::runtime::ShutdownHook runtime_end;

  template <typename Factory>
  void run(Factory factory) {
    common_utils::runtime::set_current_thread_name(name);
    std::optional<common_utils::log::SpanGuard> in_span;
    if (span) in_span.emplace(span);
    std::optional<State> state;
    state.emplace(Build<Factory>{std::move(factory)});
    std::weak_ptr<TaskQueue> self;
    try {
      self = self_ref.get();
    } catch (const std::future_error&) {
      // `create` failed after starting this thread: there is no queue to serve.
      detail::log_worker_failure(name, "None", "Failed to receive self ref");
      channel->close_receiver();
      return;
    }
    while (auto item = channel->recv()) {
      if (!run_one(std::move(*item), *state, self)) break;
    }
    // Refuse further posts before the State goes, so that once it is gone every later post
    // is known to fail; the State is dropped on this thread.
    channel->close_receiver();
    state.reset();
  }

  // Runs one task unless the queue is closing; false when the task failed unrecoverably.
  bool run_one(Item item, State& state, const std::weak_ptr<TaskQueue>& self) {
    common_utils::runtime::EnterGuard enter(runtime);
    const std::string_view task_name = item->task_name();
    common_utils::sync::LongTaskLogger watchdog{std::string(task_name), kTaskWarnLimit};
    if (auto strong = self.lock()) {
      std::optional<std::string> failure;
      try {
        Task<State>* task = item.get();
        failure = runtime.block_on(
            detail::failure_of(task->run(std::move(item), state, std::move(strong))));
      } catch (...) {
        failure = detail::describe(std::current_exception());  // the runtime shut down
      }
      if (failure) {
        detail::log_worker_failure(name, task_name, *failure);
        return false;
      }
    }
    return true;  // an unrun item is dropped here: its callback gets the aborted value
  }

  // Builds the State in place from the factory's result.
  template <typename Factory>
  struct Build {
    Factory factory;
    operator State() { return std::move(factory)(); }
  };
};

template <typename State>
template <typename Factory>
TaskQueuePtr<State> TaskQueue<State>::create(std::size_t capacity, std::optional<std::string> name,
                                             common_utils::log::SpanPtr span, Factory factory) {
  common_utils::runtime::Handle runtime = detail::queue_runtime();
  auto channel = std::make_shared<Channel>(capacity);
  std::promise<std::weak_ptr<TaskQueue>> self_ref;
  // Weak: the hook must keep neither the queue nor its buffered tasks alive.
  auto runtime_end = runtime.on_shutdown([weak = std::weak_ptr<Channel>(channel)] {
    if (auto open = weak.lock()) open->end_receiving();
  });
  auto worker = std::make_shared<Worker>(
      Worker{std::move(span), self_ref.get_future(), channel, runtime,
             name.value_or(std::string(kDefaultThreadName)), std::move(runtime_end)});
  detail::start_thread([worker, factory = std::move(factory)]() mutable {
    try {
      worker->run(std::move(factory));
    } catch (...) {
      // The State could not be built: the queue ends as it would after a failed task.
      detail::log_worker_failure(worker->name, "None", detail::describe(std::current_exception()));
      worker->channel->close_receiver();
    }
  });
  TaskQueuePtr<State> queue(new TaskQueue(std::move(channel)));
  self_ref.set_value(queue);
  return queue;
}

}  // namespace ploxa::task_queue
