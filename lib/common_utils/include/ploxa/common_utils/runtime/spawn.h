// Spawned tasks: coroutines started on the runtime, detached, inside a log span.
//
// `spawn` starts a coroutine on a strand of its own and returns a `JoinHandle`. Dropping the
// handle detaches the task (it keeps running); `abort` cancels it at its current or next
// suspension point (sleeps, channel receives, lock waits, socket operations). Every
// resumption of the task runs inside the span that was current where it was spawned, so its
// log records stay with their call client whichever worker thread runs it.
//
// A task that ends by an exception other than its own abort is logged at error level
// ("Spawned task failed: {}") and reported as `Failed`; the runtime carries on.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/runtime.h"

namespace ploxa::common_utils::runtime {

enum class JoinOutcome { Completed, Aborted, Failed };

class JoinHandle {
 public:
  struct State;
  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Requests cancellation; a task that already finished is not affected.
  void abort() const;
  bool is_finished() const;
  // Completes when the task has ended, with how it ended.
  boost::asio::awaitable<JoinOutcome> join() const;
  // Blocks the calling thread (never a runtime worker) until the task ends or `limit` passes.
  std::optional<JoinOutcome> wait_for(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<State> state_;
};

// Spawns on the calling thread's current runtime, inside the current span. Calling it on a
// thread without a current runtime is a broken caller contract (fatal).
JoinHandle spawn(boost::asio::awaitable<void> task);
JoinHandle spawn(const Handle& runtime, boost::asio::awaitable<void> task, log::SpanPtr span);

}  // namespace ploxa::common_utils::runtime
