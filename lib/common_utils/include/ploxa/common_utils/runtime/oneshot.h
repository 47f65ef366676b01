// One-shot channel: carries exactly one value from one sender to one receiver.
//
// Answers travel on it (the responders of the call manager, `post_and_await` of the task
// queues, the watchdogs' completion signals). A send never blocks: it completes at once
// whether or not the receiver waits yet, and hands the value back when the receiver is gone.
// A sender dropped without sending wakes the receiver with `Canceled` ("oneshot canceled").
// The receiver can be awaited inside the runtime or waited on from a thread outside it.
// Both ends are thread-safe and move-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/runtime/wait_list.h"

namespace ploxa::common_utils::runtime::oneshot {

// The sender went away without sending.
struct Canceled {
  std::string text() const { return "oneshot canceled"; }
  std::string diagnostic() const { return "Canceled"; }
  friend bool operator==(const Canceled&, const Canceled&) = default;
};

namespace detail {
template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  WaitList waiters;
  std::optional<T> value;      // guarded by mutex
  bool sender_alive = true;    // guarded by mutex
  bool receiver_alive = true;  // guarded by mutex

  // Caller holds the mutex.
  void wake() {
    waiters.notify();
    changed.notify_all();
  }
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Delivers `value`; returns it back when the receiver is gone (or it was sent before).
  [[nodiscard]] std::optional<T> send(T value) {
    if (!shared_) return value;
    auto shared = std::move(shared_);
    std::lock_guard lock(shared->mutex);
    shared->sender_alive = false;
    if (!shared->receiver_alive) return value;
    shared->value.emplace(std::move(value));
    shared->wake();
    return std::nullopt;
  }

  // True once the receiver is gone: nobody would see a value sent now.
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

 private:
  void release() {
    if (!shared_) return;
    auto shared = std::move(shared_);  // outlives the lock: it may hold the last reference
    std::lock_guard lock(shared->mutex);
    shared->sender_alive = false;
    shared->wake();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The value, or `Canceled` once the sender is gone without sending. Takes the value: a
  // second receive yields `Canceled`.
  boost::asio::awaitable<errors::Result<T, Canceled>> recv() {
    auto shared = shared_;
    if (!shared) co_return errors::fail(Canceled{});
    co_await shared->waiters.wait(
        shared->mutex, [&shared] { return shared->value.has_value() || !shared->sender_alive; });
    co_return take(*shared);
  }

  // The same from a thread outside the runtime: blocks it until the answer or the cancel.
  errors::Result<T, Canceled> blocking_recv() {
    if (!shared_) return errors::fail(Canceled{});
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock,
                          [&] { return shared_->value.has_value() || !shared_->sender_alive; });
    lock.unlock();
    return take(*shared_);
  }

  // The value if it has arrived; nothing while the sender may still send.
  std::optional<errors::Result<T, Canceled>> try_recv() {
    if (!shared_) return errors::Result<T, Canceled>(errors::fail(Canceled{}));
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->value && shared_->sender_alive) return std::nullopt;
    }
    return take(*shared_);
  }

 private:
  static errors::Result<T, Canceled> take(detail::Shared<T>& shared) {
    std::lock_guard lock(shared.mutex);
    if (!shared.value) return errors::fail(Canceled{});
    T value = std::move(*shared.value);
    shared.value.reset();
    return value;
  }

  void release() {
    if (!shared_) return;
    std::optional<T> dropped;  // destroyed outside the lock: it may own anything
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped = std::move(shared_->value);
      shared_->value.reset();
    }
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace ploxa::common_utils::runtime::oneshot
