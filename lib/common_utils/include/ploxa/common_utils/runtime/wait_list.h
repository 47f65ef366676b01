// WaitList: the suspension point under every async primitive of the runtime.
//
// A coroutine waits until a condition over some state guarded by the owner's mutex holds:
// channels wait for an item or for the end, locks for their turn, the manual clock for
// its deadline. The condition is re-checked under that mutex by `notify`, which the owner
// calls after every change of the state; a condition that holds may also take what it waited
// for (an item, the lock) in the same step, so nothing is lost between the wake-up and the
// resumption.
//
// Waiters resume on their own executor, never inside `notify`. A waiting coroutine that is
// cancelled (abort of its task, the losing side of a time-out) leaves the list and resumes
// with `operation_aborted`. Thread-safe under the owner's mutex; the list must outlive its
// waiters.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace ploxa::common_utils::runtime {

class WaitList {
 public:
  // Checked with the owner's mutex held; returns true once the waiter may go on.
  using Ready = std::function<bool()>;

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  ~WaitList();

  // Suspends until `ready` holds. With `fifo`, a newcomer does not overtake earlier waiters
  // (locks use it for fairness). Throws system_error(operation_aborted) when cancelled.
  boost::asio::awaitable<void> wait(std::mutex& mutex, Ready ready, bool fifo = false);

  // Caller holds the owner's mutex. Resumes, in arrival order, every waiter whose condition
  // now holds; with `fifo`, stops at the first one whose condition does not.
  void notify(bool fifo = false);

  // Caller holds the owner's mutex.
  std::size_t size() const { return ops_.size(); }

  struct Op;
  // Caller holds the owner's mutex.
  void remove(const std::shared_ptr<Op>& op);

 private:
  std::list<std::shared_ptr<Op>> ops_;
};

}  // namespace ploxa::common_utils::runtime
