// A test State, error and actions for the task-queue tests.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/task_queue/task_queue.h"

namespace ploxa::task_queue::testing {

using boost::asio::awaitable;
using common_utils::errors::fail;
using common_utils::errors::Result;

inline constexpr std::chrono::milliseconds kLimit{5000};

// A default-constructed value has kind Failed and reads "Boom", which is what Fail returns;
// aborted() gives the one that reads "TaskAborted". Equality compares the kind alone.
struct TestError {
  enum class Kind { Aborted, Failed } kind = Kind::Failed;
  static TestError aborted() { return {Kind::Aborted}; }
  std::string diagnostic() const { return kind == Kind::Aborted ? "TaskAborted" : "Boom"; }
  friend bool operator==(const TestError&, const TestError&) = default;
};

// Thread-safe journal of what happened, in order.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so a test can walk the entries while actions on other
  // threads keep adding.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct TestState {
  // With `dropped_on` left null the destructor reports nothing; otherwise it must be a promise
  // that nobody else fulfils.
  explicit TestState(std::shared_ptr<Journal> j,
                     std::shared_ptr<std::promise<std::thread::id>> dropped_on = nullptr)
      : journal(std::move(j)), dropped_on_(std::move(dropped_on)) {}
  // Declared because the user-written destructor suppresses the implicit move, and it also rules
  // out copying. Moving empties the source's `dropped_on_`, so a moved-from state stays silent
  // when destroyed and the promise is set once, by the last holder. A second set_value would throw
  // out of a destructor and end the program.
  TestState(TestState&& other) noexcept = default;
  // Reports the thread that destroys the state, which lets a test check where the state was
  // dropped.
  ~TestState() {
    if (dropped_on_) dropped_on_->set_value(std::this_thread::get_id());
  }
  std::shared_ptr<Journal> journal;
  int counter = 0;

 private:
  std::shared_ptr<std::promise<std::thread::id>> dropped_on_;
};

using Queue = TaskQueuePtr<TestState>;

// Journals its label, optionally after sleeping on the runtime clock.
struct Record {
  using Success = void;
  using Error = TestError;
  static constexpr std::string_view kName = "Record";
  std::string label;
  common_utils::timers::Duration sleep{0};

  awaitable<Result<void, TestError>> run(TestState& state, Queue) && {
    state.journal->add(label + " start");
    // With the default zero sleep there is no suspension between the two entries. With a positive
    // one the coroutine suspends here, after "start" is journaled and before the counter moves.
    if (sleep.count() > 0) co_await common_utils::timers::sleep(sleep);
    ++state.counter;
    state.journal->add(label + " done");
    co_return Result<void, TestError>{};
  }
};

// Waits until the test opens the gate; tells the test when it has started.
struct Gate {
  using Success = void;
  using Error = TestError;
  static constexpr std::string_view kName = "Gate";
  common_utils::runtime::oneshot::Sender<std::monostate> started;
  common_utils::runtime::oneshot::Receiver<std::monostate> open;

  // Signals `started` before waiting on `open`: a test that waits for the signal before opening
  // the gate would otherwise wait forever. The value received is discarded, so the action succeeds
  // whatever recv returns.
  awaitable<Result<void, TestError>> run(TestState&, Queue) && {
    (void)started.send(std::monostate{});
    (void)co_await open.recv();
    co_return Result<void, TestError>{};
  }
};

struct Fail {
  using Success = void;
  using Error = TestError;
  static constexpr std::string_view kName = "Fail";
  awaitable<Result<void, TestError>> run(TestState&, Queue) && { co_return fail(TestError{}); }
};

struct Count {
  using Success = int;
  using Error = TestError;
  static constexpr std::string_view kName = "Count";
  // Returns the counter after the increment, so the first Count on a fresh state yields 1 and the
  // next 2. Record raises the same counter: one Record followed by one Count yields 2.
  awaitable<Result<int, TestError>> run(TestState& state, Queue) && { co_return ++state.counter; }
};

struct Throw {
  using Success = void;
  using Error = TestError;
  static constexpr std::string_view kName = "Throw";
  awaitable<Result<void, TestError>> run(TestState&, Queue) && {
    throw std::runtime_error("invariant broken");
    // Not reached, but it makes the function a coroutine. The exception is therefore raised when
    // the action is awaited, not by the call to run().
    co_return Result<void, TestError>{};
  }
};

// Reports where it runs: thread name, OS thread name, span.
struct WhereAmI {
  struct Place {
    std::string name;
    std::string os_name;
    common_utils::log::SpanPtr span;
  };
  using Success = Place;
  using Error = TestError;
  static constexpr std::string_view kName = "WhereAmI";
  awaitable<Result<Place, TestError>> run(TestState&, Queue) && {
    // All three are read inside the running coroutine, so they describe the thread and span that
    // execute the action rather than those of the code that submitted it.
    co_return Place{common_utils::runtime::current_thread_name(),
                    common_utils::runtime::current_os_thread_name(),
                    common_utils::log::current_span()};
  }
};

// Does nothing and succeeds; what matters is the name, taken from the tag. Reconnect<Recv> thus
// carries a long name with a template argument in angle brackets.
template <typename Tag>
struct Reconnect {
  using Success = void;
  using Error = TestError;
  static constexpr std::string_view kName = Tag::kName;
  awaitable<Result<void, TestError>> run(TestState&, Queue) && {
    co_return Result<void, TestError>{};
  }
};
struct Recv {
  static constexpr std::string_view kName =
      "MediasoupManagerActionTryToReconnectDisconnectedTransport<Recv>";
};

// A callback that journals each call; results are kept as "ok" or the error's text.
template <typename A>
struct JournalCallback {
  std::shared_ptr<Journal> journal;
  std::string label;
  // Copies of the callback share one journal. With label "a", a successful result journals "a
  // callback ok" and a failed one with the default TestError "a callback Boom".
  void operator()(ActionResult<A> result) const {
    journal->add(label + " callback " +
                 (result.ok() ? std::string("ok") : result.error().diagnostic()));
  }
};

}  // namespace ploxa::task_queue::testing
