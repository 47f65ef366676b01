// `RendererThread<T>`: one named thread that hands items to a host callback, one at a time.
//
// The media engine's threads push received media here and never wait: the queue is bounded,
// and when it is full the oldest item is dropped and counted, so a slow host costs frames,
// not memory. The callback runs on the renderer thread with no lock of ours held, in the
// order the items were pushed. `stop` (also run by the destructor) closes the queue, lets
// the thread deliver what is still queued and joins it; called from the callback itself it
// only closes the queue and lets the thread end on its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

namespace ploxa::devices {

template <class T>
class RendererThread {
 public:
  using Deliver = std::function<void(T)>;

  RendererThread(std::string name, std::size_t capacity, Deliver deliver)
      : state_(std::make_shared<State>()) {
    state_->capacity = capacity == 0 ? 1 : capacity;
    thread_ = std::thread([state = state_, name = std::move(name), deliver = std::move(deliver)] {
      // Linux limits thread names to 15 bytes.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      run(*state, deliver);
    });
  }
  RendererThread(const RendererThread&) = delete;
  RendererThread& operator=(const RendererThread&) = delete;
  ~RendererThread() { stop(); }

  // Never blocks. Answers false once stopped (the item is dropped, not counted).
  bool push(T item) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      if (state_->items.size() >= state_->capacity) {
        state_->items.pop_front();
        ++state_->dropped;
      }
      state_->items.push_back(std::move(item));
    }
    state_->wake.notify_one();
    return true;
  }

  // Items dropped because the queue was full.
  std::uint64_t dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
  }
  std::size_t capacity() const { return state_->capacity; }

  void stop() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->wake.notify_one();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the thread holds its state and ends after this callback
    } else {
      thread_.join();
    }
  }

 private:
  struct State {
    mutable std::mutex mutex;  // guards the fields below
    std::condition_variable wake;
    std::deque<T> items;
    std::size_t capacity = 1;
    std::uint64_t dropped = 0;
    bool closed = false;
  };

  static void run(State& state, const Deliver& deliver) {
    for (;;) {
      T item;
      {
        std::unique_lock lock(state.mutex);
        state.wake.wait(lock, [&] { return state.closed || !state.items.empty(); });
        if (state.items.empty()) return;
        item = std::move(state.items.front());
        state.items.pop_front();
      }
      deliver(std::move(item));
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace ploxa::devices
