// Test helpers for the runtime, sync and timers tests: a runtime on a manual clock, a log
// recorder, and blocking waits with a real-time safety limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/runtime/owned_threads.h"
#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/testing/watchdog.h"

namespace ploxa::common_utils::testing {

// Safety net only: every wait ends on an event long before this.
inline constexpr std::chrono::milliseconds kLimit = ploxa::testing::kWaitLimit;

// `handle.block_on(work)`, ending the test program if it has not finished within kLimit.
template <class T>
T block_on_within(const runtime::Handle& handle, boost::asio::awaitable<T> work) {
  ploxa::testing::Watchdog watchdog("block_on");
  return handle.block_on(std::move(work));
}

// Joins the engine threads the test started once they have ended, and gives the count still
// running after kLimit. A task queue's worker ends on its own after its queue is dropped; one
// still ending while the program exits is a leaked thread to a thread sanitizer.
inline std::size_t join_test_threads() { return runtime::join_owned_threads(kLimit); }

// The future's value, ending the test program if it is not ready within kLimit.
template <class T>
T get_within(std::future<T>& future) {
  ploxa::testing::Watchdog watchdog("waiting on a future");
  return future.get();
}

struct Record {
  log::Level level;
  std::string target;
  std::string message;
  log::SpanPtr span;
  std::vector<log::Field> fields;
};

// Records every event while installed; tests wait for the lines they expect.
class LogRecorder final : public log::Subscriber {
 public:
  static std::shared_ptr<LogRecorder> install() {
    auto recorder = std::make_shared<LogRecorder>();
    log::set_subscriber(recorder);
    return recorder;
  }
  ~LogRecorder() override = default;

  bool enabled(log::Level, std::string_view) const noexcept override { return true; }
  void on_event(const log::Event& event, const log::SpanPtr& span) noexcept override {
    std::lock_guard lock(mutex_);
    records_.push_back({event.level, std::string(event.target), event.message, span, event.fields});
    changed_.notify_all();
  }

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& record : records()) out.push_back(record.message);
    return out;
  }
  // Blocks until a record with exactly `message` exists; false after kLimit.
  bool wait_for(const std::string& message) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] {
      for (const auto& record : records_) {
        if (record.message == message) return true;
      }
      return false;
    });
  }
  // Blocks until `n` records with exactly `message` exist; false after kLimit.
  bool wait_for_count(const std::string& message, std::size_t n) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] {
      std::size_t seen = 0;
      for (const auto& record : records_) seen += record.message == message;
      return seen >= n;
    });
  }
  std::size_t count(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& record : records()) n += record.message == message;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> records_;
};

// A runtime on a manual clock, with the log recorder installed; uninstalls it at the end.
struct ManualRuntime {
  explicit ManualRuntime(std::size_t threads = 2)
      : clock(std::make_shared<timers::ManualClock>()),
        runtime({.worker_threads = threads, .clock = clock}),
        logs(LogRecorder::install()) {}
  ~ManualRuntime() { log::set_subscriber(nullptr); }

  runtime::Handle handle() const { return runtime.handle(); }

  std::shared_ptr<timers::ManualClock> clock;
  runtime::Runtime runtime;
  std::shared_ptr<LogRecorder> logs;
};

}  // namespace ploxa::common_utils::testing
