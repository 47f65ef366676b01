// Async locks: a mutex and a reader-writer lock whose waits suspend the task, never a thread.
//
// `AsyncMutex<T>` guards a value for one holder at a time (the signalling channel).
// `AsyncRwLock<T>` admits many readers or one writer (the proxy URL shared by the call
// client and the signalling client, the call's `PloxaLogger`). Both are fair: waiters are
// served in arrival order and a newcomer never overtakes them, so a waiting writer is not
// starved by a stream of readers. A waiting task that is cancelled leaves the queue. Guards
// release the lock when dropped, on whichever thread that happens. The lock must outlive its
// waiters and guards.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/runtime/wait_list.h"

namespace ploxa::common_utils::sync {

template <typename T>
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->unlock();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* lock) : lock_(lock) {}
    AsyncMutex* lock_;
  };

  explicit AsyncMutex(T value = T{}) : value_(std::move(value)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock() {
    co_await waiters_.wait(
        mutex_, [this] { return try_acquire(); }, /*fifo=*/true);
    co_return Guard(this);
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (waiters_.size() > 0 || !try_acquire()) return std::nullopt;
    return Guard(this);
  }

 private:
  // Caller holds mutex_.
  bool try_acquire() {
    if (locked_) return false;
    locked_ = true;
    return true;
  }
  void unlock() {
    std::lock_guard lock(mutex_);
    locked_ = false;
    waiters_.notify(/*fifo=*/true);
  }

  std::mutex mutex_;
  bool locked_ = false;        // guarded by mutex_
  runtime::WaitList waiters_;  // guarded by mutex_
  T value_;                    // owned by the guard holder
};

template <typename T>
class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->release_read();
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->release_write();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  explicit AsyncRwLock(T value = T{}) : value_(std::move(value)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<ReadGuard> read() {
    co_await waiters_.wait(
        mutex_, [this] { return try_read(); }, /*fifo=*/true);
    co_return ReadGuard(this);
  }

  boost::asio::awaitable<WriteGuard> write() {
    co_await waiters_.wait(
        mutex_, [this] { return try_write(); }, /*fifo=*/true);
    co_return WriteGuard(this);
  }

 private:
  // Caller holds mutex_.
  bool try_read() {
    if (writer_) return false;
    ++readers_;
    return true;
  }
  bool try_write() {
    if (writer_ || readers_ > 0) return false;
    writer_ = true;
    return true;
  }
  void release_read() {
    std::lock_guard lock(mutex_);
    if (--readers_ == 0) waiters_.notify(/*fifo=*/true);
  }
  void release_write() {
    std::lock_guard lock(mutex_);
    writer_ = false;
    waiters_.notify(/*fifo=*/true);
  }

  std::mutex mutex_;
  std::size_t readers_ = 0;    // guarded by mutex_
  bool writer_ = false;        // guarded by mutex_
  runtime::WaitList waiters_;  // guarded by mutex_
  T value_;                    // read by readers, written by the writer
};

}  // namespace ploxa::common_utils::sync
