// The blocking channel between a task queue's posters and its worker thread.
//
// Capacity N > 0 buffers up to N items and a push into a full channel waits until the worker
// takes one; capacity 0 buffers nothing: each push waits until the worker takes that very
// item. The worker holds the only receiving end: once
// the sending end is gone it still yields every buffered item and only then reports the end.
// When the receiving end goes, the buffered items are destroyed (outside the lock: their
// destruction may post elsewhere) and every later push fails, handing its item back. Another
// thread may end the receiving (`end_receiving`): the worker's wait then reports the end at
// once, and the worker closes the receiving end itself, so that the buffer still goes on its
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ploxa::task_queue {

template <typename Item>
class TaskChannel {
 public:
  explicit TaskChannel(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; returns the item back when the receiving end is gone.
  [[nodiscard]] std::optional<Item> push(Item item) {
    std::unique_lock lock(mutex_);
    const std::size_t room = capacity_ == 0 ? 1 : capacity_;
    space_.wait(lock, [&] { return !receiver_alive_ || items_.size() < room; });
    if (!receiver_alive_) return item;
    items_.push_back(std::move(item));
    const std::uint64_t ticket = ++pushed_;
    filled_.notify_one();
    if (capacity_ == 0) {
      // Hand-over: the push completes when the worker has taken this item (or has gone,
      // in which case the item was destroyed with the buffer).
      space_.wait(lock, [&] { return !receiver_alive_ || taken_ >= ticket; });
    }
    return std::nullopt;
  }

  // Waits for the next item; nothing once the sender is gone and the buffer is empty, or once
  // the receiving was ended.
  std::optional<Item> recv() {
    std::unique_lock lock(mutex_);
    filled_.wait(lock, [&] { return !items_.empty() || !sender_alive_ || receiving_ended_; });
    if (receiving_ended_ || items_.empty()) return std::nullopt;
    std::optional<Item> item(std::move(items_.front()));
    items_.pop_front();
    ++taken_;
    space_.notify_all();
    return item;
  }

  void end_receiving() {
    std::lock_guard lock(mutex_);
    receiving_ended_ = true;
    filled_.notify_all();
  }

  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_alive_ = false;
    filled_.notify_all();
  }

  void close_receiver() {
    std::deque<Item> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_alive_ = false;
      dropped.swap(items_);
      space_.notify_all();
    }
    // `dropped` is destroyed here, unlocked, in buffer order.
    while (!dropped.empty()) dropped.pop_front();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable filled_;
  std::condition_variable space_;
  std::deque<Item> items_;        // guarded by mutex_
  bool sender_alive_ = true;      // guarded by mutex_
  bool receiver_alive_ = true;    // guarded by mutex_
  bool receiving_ended_ = false;  // guarded by mutex_
  std::uint64_t pushed_ = 0;      // guarded by mutex_
  std::uint64_t taken_ = 0;       // guarded by mutex_
};

}  // namespace ploxa::task_queue
