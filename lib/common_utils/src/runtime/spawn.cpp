#include "ploxa/common_utils/runtime/spawn.h"

#include <condition_variable>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/wait_list.h"

namespace ploxa::common_utils::runtime {
namespace {
constexpr std::string_view kTarget = "ploxa_core::task";

// The text of an exception for the log line.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool is_abort(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}
}  // namespace

struct JoinHandle::State {
  boost::asio::any_io_executor executor;    // the task's strand
  boost::asio::cancellation_signal signal;  // emitted on the task's strand only
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::optional<JoinOutcome> outcome;  // guarded by mutex
  bool abort_requested = false;        // guarded by mutex
  WaitList joiners;                    // guarded by mutex

  void finish(JoinOutcome result) {
    std::lock_guard lock(mutex);
    outcome = result;
    joiners.notify();
    finished_cv.notify_all();
  }
};

void JoinHandle::abort() const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->outcome || state_->abort_requested) return;
    state_->abort_requested = true;
  }
  auto emit = [state = state_] { state->signal.emit(boost::asio::cancellation_type::terminal); };
  auto* gate = detail::HandOverGate::of(
      boost::asio::query(state_->executor, boost::asio::execution::context));
  if (gate == nullptr) {
    boost::asio::post(state_->executor, std::move(emit));
  } else {
    // A runtime that has ended destroys the task unrun: nothing is left to stop.
    (void)gate->post_unless_closed([&] { boost::asio::post(state_->executor, std::move(emit)); });
  }
}

bool JoinHandle::is_finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->outcome.has_value();
}

boost::asio::awaitable<JoinOutcome> JoinHandle::join() const {
  auto state = state_;
  co_await state->joiners.wait(state->mutex, [&] { return state->outcome.has_value(); });
  std::lock_guard lock(state->mutex);
  co_return *state->outcome;
}

std::optional<JoinOutcome> JoinHandle::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  state_->finished_cv.wait_for(lock, limit, [&] { return state_->outcome.has_value(); });
  return state_->outcome;
}

JoinHandle spawn(boost::asio::awaitable<void> task) {
  auto runtime = current();
  if (!runtime) fatal("spawn called outside the async runtime");
  return spawn(*runtime, std::move(task), log::current_span());
}

JoinHandle spawn(const Handle& runtime, boost::asio::awaitable<void> task, log::SpanPtr span) {
  auto state = std::make_shared<JoinHandle::State>();
  state->executor = runtime.task_executor(std::move(span));
  auto start = [&] {
    boost::asio::co_spawn(state->executor, std::move(task),
                          boost::asio::bind_cancellation_slot(
                              state->signal.slot(), [state](std::exception_ptr error) {
                                if (!error) return state->finish(JoinOutcome::Completed);
                                if (is_abort(error)) {
                                  std::unique_lock lock(state->mutex);
                                  const bool aborted = state->abort_requested;
                                  lock.unlock();
                                  if (aborted) return state->finish(JoinOutcome::Aborted);
                                }
                                PLOXA_ERROR(kTarget, "Spawned task failed: {}", describe(error));
                                state->finish(JoinOutcome::Failed);
                              }));
  };
  if (runtime.executor().running_in_this_thread()) {
    // A worker, which the runtime's end joins first. Asio may start the task right here, and
    // it may spawn in turn, so no lock is held.
    start();
  } else if (!runtime.post_unless_closed(start)) {
    // A thread outside the pool once the runtime's end destroys its queued tasks: the task is
    // dropped unrun.
    state->finish(JoinOutcome::Aborted);
  }
  return JoinHandle(std::move(state));
}

}  // namespace ploxa::common_utils::runtime
