// Broadcast channel: every receiver gets every value sent after it subscribed.
//
// Carries the stop signal of a call's periodic tasks. Each receiver buffers at most
// `capacity` values; a receiver that falls further behind loses the oldest ones and its
// next receive reports how many with `Lagged` ("channel lagged by {}"), then goes on with
// the oldest value kept. Once every sender is gone and a receiver's buffer is empty, it
// receives `Closed` ("channel closed"). Senders and receivers are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/runtime/wait_list.h"

namespace ploxa::common_utils::runtime::broadcast {

struct RecvError {
  enum class Kind { Closed, Lagged };
  Kind kind = Kind::Closed;
  std::uint64_t skipped = 0;  // for Lagged

  std::string text() const {
    return kind == Kind::Closed ? "channel closed" : fmt::format("channel lagged by {}", skipped);
  }
  std::string diagnostic() const {
    return kind == Kind::Closed ? "Closed" : fmt::format("Lagged({})", skipped);
  }
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

namespace detail {
template <typename T>
struct Queue {
  std::deque<T> items;
  std::uint64_t skipped = 0;
};

template <typename T>
struct Shared {
  explicit Shared(std::size_t cap) : capacity(cap ? cap : 1) {}
  const std::size_t capacity;
  std::mutex mutex;
  WaitList waiters;
  std::list<Queue<T>> queues;  // guarded by mutex; one per receiver
  std::size_t senders = 0;     // guarded by mutex
};
}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->waiters.notify();
  }

  // Sends a copy to every receiver; returns how many there were (0: nobody listens).
  std::size_t send(const T& value) const {
    std::lock_guard lock(shared_->mutex);
    for (auto& queue : shared_->queues) {
      queue.items.push_back(value);
      if (queue.items.size() > shared_->capacity) {
        queue.items.pop_front();
        ++queue.skipped;
      }
    }
    shared_->waiters.notify();
    return shared_->queues.size();
  }

  Receiver<T> subscribe() const { return Receiver<T>(shared_); }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    queue_ = shared_->queues.emplace(shared_->queues.end());
  }
  Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), queue_(other.queue_) {}
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->queues.erase(queue_);
  }

  // A new receiver that gets the values sent from now on.
  Receiver resubscribe() const { return Receiver(shared_); }

  boost::asio::awaitable<errors::Result<T, RecvError>> recv() {
    auto shared = shared_;
    std::optional<errors::Result<T, RecvError>> out;
    co_await shared->waiters.wait(shared->mutex, [&] { return take_locked(out); });
    co_return std::move(*out);
  }

 private:
  bool take_locked(std::optional<errors::Result<T, RecvError>>& out) {
    auto& queue = *queue_;
    if (queue.skipped > 0) {
      out.emplace(errors::fail(RecvError{RecvError::Kind::Lagged, queue.skipped}));
      queue.skipped = 0;
      return true;
    }
    if (!queue.items.empty()) {
      out.emplace(std::move(queue.items.front()));
      queue.items.pop_front();
      return true;
    }
    if (shared_->senders == 0) {
      out.emplace(errors::fail(RecvError{}));
      return true;
    }
    return false;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
  typename std::list<detail::Queue<T>>::iterator queue_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  Sender<T> sender(shared);
  Receiver<T> receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace ploxa::common_utils::runtime::broadcast
