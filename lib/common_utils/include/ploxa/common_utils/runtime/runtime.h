// Runtime: the process-wide async runtime, an Asio thread pool driving C++20 coroutines.
//
// The runtime owns one io_context and its named worker threads ("ploxa-core" by default).
// Everything asynchronous in the engine (spawned tasks, timers, HTTP, WebSocket, the
// watchdogs) runs on these workers; coroutines are started with `spawn` (spawn.h), which
// gives each task a strand of its own wrapped in its log span.
//
// `Handle` is the cheap copyable way to reach the runtime. A thread "has a current runtime"
// when it is one of the workers or has entered it with `EnterGuard`; `current()` then gives
// the handle. Threads outside the pool (the task-queue workers, the call manager thread)
// enter the runtime and drive one coroutine at a time with `Handle::block_on`; one that waits
// on something else between tasks (a task queue's channel) stops with the runtime through
// `Handle::on_shutdown`.
//
// The clock that timers use is installed in the io_context (timers/clock.h); tests give the
// runtime a `ManualClock` through `RuntimeOptions::clock`.
//
// Thread names: Linux keeps at most 15 bytes of an OS thread name. `set_current_thread_name`
// cuts the OS name to fit and keeps the full name for log lines (`current_thread_name`).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ploxa/common_utils/log/span.h"

namespace ploxa::common_utils::timers {
class Clock;
}

namespace ploxa::common_utils::runtime {

inline constexpr std::size_t kMaxOsThreadName = 15;

// Names the calling thread. Returns the name the OS was given (at most 15 bytes, cut at a
// UTF-8 character boundary).
std::string set_current_thread_name(const std::string& name);
// The full name given to `set_current_thread_name` on this thread, or empty.
const std::string& current_thread_name();
// The OS name of the calling thread.
std::string current_os_thread_name();

// Thrown by `block_on` when the runtime is torn down before the task completes.
struct RuntimeShutDown : std::runtime_error {
  RuntimeShutDown() : std::runtime_error("async runtime shut down") {}
};

namespace detail {
// The lock every hand-over to a runtime's io_context takes (a spawn or blocking call from
// outside its workers, any wake-up of a waiting task), kept in the io_context itself so that
// a wake-up knowing only its executor finds it. Asio's service
// shutdown destroys the queued tasks without the locks a post takes: once the runtime's end
// has closed the gate, a hand-over is refused instead of raced.
class HandOverGate final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit HandOverGate(boost::asio::execution_context& context) : service(context) {}
  ~HandOverGate() override { drop_refused(); }

  // The runtime's gate, or null for an io_context no runtime made.
  static HandOverGate* of(boost::asio::execution_context& context) {
    return boost::asio::has_service<HandOverGate>(context)
               ? &boost::asio::use_service<HandOverGate>(context)
               : nullptr;
  }

  // Runs `post` unless the gate is closed; false if it is.
  template <typename Post>
  bool post_unless_closed(Post&& post) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    std::forward<Post>(post)();
    return true;
  }
  // Waits for a hand-over under way; every later one is refused.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // What a refused hand-over would have run, destroyed by the runtime's end rather than by
  // the refused thread, which may hold a lock the task's destruction takes.
  void keep(std::shared_ptr<void> refused) {
    std::lock_guard lock(mutex_);
    refused_.push_back(std::move(refused));
  }

 private:
  void shutdown() override { drop_refused(); }
  void drop_refused() {
    for (;;) {
      std::vector<std::shared_ptr<void>> dropped;
      {
        std::lock_guard lock(mutex_);
        if (refused_.empty()) return;
        dropped.swap(refused_);
      }
      // Unlocked: a dropped task's destruction may wake another, which is refused in turn.
    }
  }

  std::mutex mutex_;
  bool closed_ = false;                         // guarded by mutex_
  std::vector<std::shared_ptr<void>> refused_;  // guarded by mutex_
};

// What every handle of one runtime shares: the io_context and the threads blocked on it.
class RuntimeCore {
 public:
  explicit RuntimeCore(int concurrency)
      : io(concurrency), gate_(boost::asio::use_service<HandOverGate>(io)) {}

  // Registers what to run at shutdown (failing a blocked caller, ending a task queue); once
  // shut down, registers nothing and leaves `hook` untouched.
  std::optional<std::uint64_t> add_shutdown_hook(std::function<void()>&& hook);
  void remove_shutdown_hook(std::uint64_t id);
  // Runs every hook once, outside the lock, and refuses new ones: the tasks blocked callers
  // wait for will never complete.
  void shut_down();

  // Runs `post` (which hands a task to the io_context) unless the io_context's services are
  // being shut down; false if they are. A thread outside the runtime may post while the
  // runtime ends, and Asio's shutdown destroys the queued tasks without the locks a post takes.
  template <typename Post>
  bool post_unless_closed(Post&& post) {
    return gate_.post_unless_closed(std::forward<Post>(post));
  }
  // Shuts the io_context's services down (its queued tasks destroyed unrun) once no post is
  // under way; posts after this are refused.
  void close_and_shut_down_services();

  boost::asio::io_context io;

 private:
  HandOverGate& gate_;  // the io_context's own
  std::mutex mutex_;
  bool shut_down_ = false;                                // guarded by mutex_
  std::uint64_t next_id_ = 0;                             // guarded by mutex_
  std::map<std::uint64_t, std::function<void()>> hooks_;  // guarded by mutex_
};
}  // namespace detail

// A hook registered with `Handle::on_shutdown`; dropping it unregisters the hook. A hook the
// shutting-down thread has already started may still be running then, so a hook holds what
// it uses weakly.
class ShutdownHook {
 public:
  ShutdownHook() = default;
  ShutdownHook(ShutdownHook&& other) noexcept;
  ShutdownHook& operator=(ShutdownHook&& other) noexcept;
  ~ShutdownHook() { reset(); }

  void reset();

 private:
  friend class Handle;
  ShutdownHook(std::weak_ptr<detail::RuntimeCore> core, std::uint64_t id)
      : core_(std::move(core)), id_(id) {}

  std::weak_ptr<detail::RuntimeCore> core_;
  std::uint64_t id_ = 0;
};

class Handle {
 public:
  explicit Handle(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}

  boost::asio::io_context& context() const { return core_->io; }
  boost::asio::io_context::executor_type executor() const { return core_->io.get_executor(); }
  // A fresh strand on the pool that runs everything inside `span`: the executor of a task.
  boost::asio::any_io_executor task_executor(log::SpanPtr span) const;

  // Runs `task` on the runtime inside the calling thread's span and blocks the calling thread
  // until it completes; what the task throws is rethrown here. Never call it from a runtime
  // worker: the blocked worker could be the one the task needs. When the runtime is torn down
  // first, throws `RuntimeShutDown` instead of waiting forever.
  template <typename T>
  T block_on(boost::asio::awaitable<T> task) const;
  void block_on(boost::asio::awaitable<void> task) const;

  // Runs `hook` once when the runtime shuts down, on the thread that shuts it down, after the
  // pending tasks are gone; at once on the caller when it already has. For threads outside
  // the pool that wait on something other than the runtime, which would otherwise outlive it.
  [[nodiscard]] ShutdownHook on_shutdown(std::function<void()> hook) const;

  // Runs `post` (which hands a task to the runtime) unless the runtime's end is destroying its
  // queued tasks; false then, without running it. For threads outside the pool.
  template <typename Post>
  bool post_unless_closed(Post&& post) const {
    return core_->post_unless_closed(std::forward<Post>(post));
  }

  friend bool operator==(const Handle&, const Handle&) = default;

 private:
  std::shared_ptr<detail::RuntimeCore> core_;
};

// The handle of the runtime current on this thread, if any.
std::optional<Handle> current();

// Makes `handle` the calling thread's current runtime for the guard's lifetime.
class EnterGuard {
 public:
  explicit EnterGuard(Handle handle);
  ~EnterGuard();
  EnterGuard(const EnterGuard&) = delete;
  EnterGuard& operator=(const EnterGuard&) = delete;

 private:
  std::optional<Handle> previous_;
};

struct RuntimeOptions {
  std::size_t worker_threads = 2;
  std::string thread_name = "ploxa-core";
  // The clock of every timer on this runtime; null means the system clock.
  std::shared_ptr<timers::Clock> clock;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the io_context, joins the workers (and Asio's resolver), destroys the pending tasks
  // unrun, then releases threads blocked on one of them (block_on) with RuntimeShutDown and
  // runs the other shutdown hooks.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Handle handle() const { return Handle(core_); }

 private:
  std::shared_ptr<detail::RuntimeCore> core_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

namespace detail {
// Asio hands a completion a default value next to an exception; results need not have one.
template <typename T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
  co_return co_await std::move(task);
}
inline boost::asio::awaitable<std::monostate> as_monostate(boost::asio::awaitable<void> task) {
  co_await std::move(task);
  co_return std::monostate{};
}
}  // namespace detail

template <typename T>
T Handle::block_on(boost::asio::awaitable<T> task) const {
  // Settled once: by the task's completion or by the runtime's shutdown, whichever is first.
  // A shutdown settles it empty and the blocked thread makes its own RuntimeShutDown: an
  // exception made on the shutting-down thread would be released there, unordered (for
  // ThreadSanitizer) with this thread's reading of it.
  struct Waiter {
    std::promise<std::optional<T>> promise;
    std::atomic<bool> settled{false};
    bool claim() { return !settled.exchange(true); }
  };
  auto waiter = std::make_shared<Waiter>();
  auto future = waiter->promise.get_future();
  auto id = core_->add_shutdown_hook([waiter] {
    if (waiter->claim()) waiter->promise.set_value(std::nullopt);
  });
  if (!id) throw RuntimeShutDown();
  struct Unregister {
    detail::RuntimeCore& core;
    std::uint64_t id;
    ~Unregister() { core.remove_shutdown_hook(id); }
  } unregister{*core_, *id};
  const bool posted = core_->post_unless_closed([&] {
    boost::asio::co_spawn(task_executor(log::current_span()), detail::as_optional(std::move(task)),
                          [waiter](std::exception_ptr error, std::optional<T> value) {
                            if (!waiter->claim()) return;
                            if (error) {
                              waiter->promise.set_exception(error);
                            } else {
                              waiter->promise.set_value(std::move(value));
                            }
                          });
  });
  if (!posted) throw RuntimeShutDown();
  std::optional<T> result = future.get();
  if (!result) throw RuntimeShutDown();
  return std::move(*result);
}

inline void Handle::block_on(boost::asio::awaitable<void> task) const {
  (void)block_on(detail::as_monostate(std::move(task)));
}

}  // namespace ploxa::common_utils::runtime
