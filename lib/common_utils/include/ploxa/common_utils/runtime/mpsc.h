// Unbounded multi-producer, single-consumer channel.
//
// Carries client requests, call-manager events, host events and log lines. Senders are
// copyable and never block; a send fails, handing the value back, once the receiver is gone
// or closed. The receiver sees every item in send order; once every sender is gone and the
// buffer is empty, `recv` yields nothing (the end). Dropping the receiver destroys the items
// still buffered. The receiver can be awaited inside the runtime or waited on from a thread
// outside it. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/runtime/wait_list.h"

namespace ploxa::common_utils::runtime::mpsc {

namespace detail {
template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  WaitList waiters;
  std::deque<T> items;      // guarded by mutex
  std::size_t senders = 0;  // guarded by mutex
  bool accepting = true;    // guarded by mutex; false once the receiver closed or left

  // Caller holds the mutex.
  void wake() {
    waiters.notify();
    changed.notify_all();
  }
  // Caller holds the mutex.
  bool ended() const { return items.empty() && (senders == 0 || !accepting); }
};
}  // namespace detail

template <typename T>
class UnboundedSender {
 public:
  explicit UnboundedSender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  UnboundedSender(const UnboundedSender& other) : UnboundedSender(other.shared_) {}
  UnboundedSender(UnboundedSender&& other) noexcept = default;
  UnboundedSender& operator=(UnboundedSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~UnboundedSender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->wake();
  }

  // Queues `value`; returns it back when the receiver is gone or closed.
  [[nodiscard]] std::optional<T> send(T value) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->accepting) return value;
    shared_->items.push_back(std::move(value));
    shared_->wake();
    return std::nullopt;
  }

  bool is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->accepting;
  }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
class UnboundedReceiver {
 public:
  explicit UnboundedReceiver(std::shared_ptr<detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~UnboundedReceiver() { release(); }

  // The next item, or nothing at the end of the channel.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto shared = shared_;
    std::optional<T> item;
    co_await shared->waiters.wait(shared->mutex, [&] { return pop_locked(*shared, item); });
    co_return item;
  }

  // The same, blocking a thread outside the runtime.
  std::optional<T> blocking_recv() {
    std::optional<T> item;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return pop_locked(*shared_, item); });
    return item;
  }

  // The next item if one is buffered.
  std::optional<T> try_recv() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(shared_->items.front()));
    shared_->items.pop_front();
    return item;
  }

  // Refuses further sends; items already buffered can still be received.
  void close() {
    std::lock_guard lock(shared_->mutex);
    shared_->accepting = false;
    shared_->wake();
  }

  std::size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->items.size();
  }

 private:
  // Takes the next item into `item`; true when there was one or the channel has ended.
  static bool pop_locked(detail::Shared<T>& shared, std::optional<T>& item) {
    if (!shared.items.empty()) {
      item.emplace(std::move(shared.items.front()));
      shared.items.pop_front();
      return true;
    }
    return shared.ended();
  }

  void release() {
    if (!shared_) return;
    std::deque<T> dropped;  // destroyed outside the lock: items may own anything
    {
      std::lock_guard lock(shared_->mutex);
      shared_->accepting = false;
      dropped.swap(shared_->items);
    }
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {UnboundedSender<T>(shared), UnboundedReceiver<T>(shared)};
}

}  // namespace ploxa::common_utils::runtime::mpsc
