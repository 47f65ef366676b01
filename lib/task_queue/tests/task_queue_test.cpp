/*
 * Exercises the task queue from posting to shutdown: order of tasks, callbacks on success, failure
 * and abort, log lines, back-pressure and the end of the worker thread. The queue tests post small
 * actions to a real worker while a hand-driven clock controls time, then compare a shared journal
 * and the recorded log with exact expectations. Waiting for a later action's answer serves as a
 * barrier, since the queue is serial. The last tests drive the action wrapper directly, without a
 * queue.
 */
#include "ploxa/task_queue/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "ploxa/testing/runtime_test_support.h"
#include "test_actions.h"

namespace ploxa::task_queue::testing {
namespace {

using namespace std::chrono_literals;
using common_utils::runtime::EnterGuard;
using common_utils::runtime::oneshot::channel;
using common_utils::testing::block_on_within;
using common_utils::testing::get_within;
using common_utils::testing::ManualRuntime;
namespace log = common_utils::log;
using Strings = std::vector<std::string>;

// Makes a runtime current, which creating a queue requires, and waits at the end for the workers
// of tracked queues. A test's own handles are locals, so they are gone before this teardown waits.
class TaskQueueTest : public ::testing::Test {
 protected:
  TaskQueueTest() : enter_(rt_.handle()) {}
  // Workers outlive their last handle briefly; none may touch a finished test's fixture.
  ~TaskQueueTest() override {
    // Without a queue from `make_queue` no State holds the promise, and this wait could only time
    // out.
    if (made_queue_) {
      EXPECT_TRUE(worker_ended());
    }
    for (auto& ended : other_workers_) {
      EXPECT_EQ(ended.wait_for(kLimit), std::future_status::ready);
    }
  }

  // For queues made by the test itself: their worker is awaited at the end too.
  std::shared_ptr<std::promise<std::thread::id>> track_worker() {
    // Each call makes a fresh promise, because a promise can be fulfilled only once; a test with
    // several queues needs one for each.
    auto dropped = std::make_shared<std::promise<std::thread::id>>();
    other_workers_.push_back(dropped->get_future());
    return dropped;
  }

  Queue make_queue(std::size_t capacity = 256, std::optional<std::string> name = "SoupSignalling",
                   common_utils::log::SpanPtr span = nullptr) {
    // Call this at most once per test: the State gets the fixture's single promise. The factory
    // copies the shared pointers rather than capturing `this`, as it runs later on the worker
    // thread.
    made_queue_ = true;
    return TaskQueue<TestState>::create(
        capacity, std::move(name), std::move(span),
        [journal = journal_, dropped = dropped_on_] { return TestState(journal, dropped); });
  }

  // Posts a gate and waits until the worker runs it; returns the key that opens it.
  common_utils::runtime::oneshot::Sender<std::monostate> block(const Queue& queue) {
    // Once the start signal arrives the worker has taken the gate out of the channel, so the whole
    // capacity is free and later posts stay buffered until the key is sent.
    auto [started_tx, started_rx] = channel<std::monostate>();
    auto [open_tx, open_rx] = channel<std::monostate>();
    queue->post_with_callback(Gate{std::move(started_tx), std::move(open_rx)},
                              JournalCallback<Gate>{journal_, "gate"});
    EXPECT_TRUE(started_rx.blocking_recv().ok());
    // The explicit move is needed: a structured binding is not moved implicitly on return.
    return std::move(open_tx);
  }

  // Waits on a shared future, so a test may ask, read the thread id, and still leave the teardown
  // able to wait again.
  bool worker_ended() { return dropped_on_future_.wait_for(kLimit) == std::future_status::ready; }

  template <typename A>
  typename A::Success await(const Queue& queue, A action) {
    auto result = block_on_within(rt_.handle(), queue->post_and_await(std::move(action)));
    EXPECT_TRUE(result.ok());
    // A failed result is recorded above and then answered with a default value, so that `value()`
    // is not called on an error.
    if constexpr (!std::is_void_v<typename A::Success>) {
      if (!result.ok()) return {};
      return std::move(result).value();
    }
  }

  // Declared before `enter_`, so the runtime is still there when the guard is destroyed.
  ManualRuntime rt_;
  EnterGuard enter_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<std::promise<std::thread::id>> dropped_on_ =
      std::make_shared<std::promise<std::thread::id>>();
  std::shared_future<std::thread::id> dropped_on_future_ = dropped_on_->get_future().share();
  bool made_queue_ = false;
  std::vector<std::future<std::thread::id>> other_workers_;
};

TEST_F(TaskQueueTest, WorkerThreadBearsTheQueueNameAndTasksTheOwnersSpan) {
  struct Row {
    std::optional<std::string> name;
    std::string full;
    std::string os;
  };
  // The OS keeps at most 15 characters of a thread name: the 16 of "ploxa-task-queue" lose one,
  // the 17 of "mediasoup-manager" lose two, and the 14 of "SoupSignalling" fit.
  const Row rows[] = {{std::nullopt, "ploxa-task-queue", "ploxa-task-queu"},
                      {"SoupSignalling", "SoupSignalling", "SoupSignalling"},
                      {"mediasoup-manager", "mediasoup-manager", "mediasoup-manag"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.full);
    auto span = common_utils::log::Span::create("client", {{"call_id", "3"}});
    std::promise<std::pair<std::string, std::string>> names;
    // The factory runs on the worker thread, inside the owner's span.
    auto queue = TaskQueue<TestState>::create(
        256, row.name, span, [&, journal = journal_, dropped = track_worker()] {
          EXPECT_EQ(common_utils::log::current_span(), span);
          names.set_value({common_utils::runtime::current_thread_name(),
                           common_utils::runtime::current_os_thread_name()});
          return TestState(journal, dropped);
        });
    auto named = names.get_future();
    EXPECT_EQ(get_within(named), std::make_pair(row.full, row.os));
    // The task's coroutine runs on the runtime, not on the thread that entered the span, so the
    // span is checked there separately.
    EXPECT_EQ(await(queue, WhereAmI{}).span, span);
  }
}

TEST_F(TaskQueueTest, NextTaskStartsOnlyAfterThePreviousCallbackEvenAcrossATimer) {
  auto queue = make_queue();
  queue->post_with_callback(Record{"A", 1s}, JournalCallback<Record>{journal_, "A"});
  queue->post_with_callback(Record{"B"}, JournalCallback<Record>{journal_, "B"});
  ASSERT_TRUE(rt_.clock->wait_for_sleepers(2, kLimit));  // A's sleep and its watchdog
  rt_.clock->advance(1s);
  // The count includes the asking action itself: A, B and Count make 3. Its answer also proves
  // that both earlier callbacks have run.
  EXPECT_EQ(await(queue, Count{}), 3);
  EXPECT_EQ(journal_->entries(),
            (Strings{"A start", "A done", "A callback ok", "B start", "B done", "B callback ok"}));
}

TEST_F(TaskQueueTest, DroppingTheLastHandleAbortsEveryBufferedTaskExactlyOnce) {
  auto queue = make_queue();
  auto open = block(queue);
  for (const char* label : {"1", "2", "3"}) {
    queue->post_with_callback(Record{label}, JournalCallback<Record>{journal_, label});
  }
  queue->post(Record{"4"});  // default callback: tells of the abort at debug level
  // The running gate still holds a strong handle, so the queue closes only as the gate's task
  // finishes. The worker then still receives the four buffered tasks, but can no longer lock its
  // weak handle and drops each unrun.
  queue.reset();
  (void)open.send(std::monostate{});
  ASSERT_TRUE(worker_ended());
  EXPECT_NE(dropped_on_future_.get(), std::this_thread::get_id());
  EXPECT_EQ(journal_->entries(), (Strings{"gate callback ok", "1 callback TaskAborted",
                                          "2 callback TaskAborted", "3 callback TaskAborted"}));
  EXPECT_EQ(rt_.logs->messages(), (Strings{"Task Record cut off: TaskAborted"}));
}

TEST_F(TaskQueueTest, PostAfterTheWorkerEndedAbortsThenLogsThePushFailure) {
  auto queue = make_queue();
  queue->post(Throw{});  // an unrecoverable failure ends the worker, not the process
  // The worker closes the receiving end before it drops the State, so from here on a push is
  // refused, not buffered.
  ASSERT_TRUE(worker_ended());
  ASSERT_TRUE(rt_.logs->wait_for(
      "Task queue SoupSignalling ended: task Throw failed unrecoverably: invariant broken"));

  queue->post_with_callback(Record{"late"}, JournalCallback<Record>{journal_, "late"});
  queue->post(Record{"later"});
  EXPECT_EQ(journal_->entries(), (Strings{"late callback TaskAborted"}));
  const auto messages = rt_.logs->messages();
  ASSERT_GE(messages.size(), 4u);
  // Only the tail is compared, as the Throw has logged before it. "late" has a journal callback
  // and adds just the push failure; "later" has the default one, which logs the abort before the
  // push failure.
  EXPECT_EQ(Strings(messages.end() - 3, messages.end()),
            (Strings{"Failed to push TaskQueue event Record: PushAfterClose",
                     "Task Record cut off: TaskAborted",
                     "Failed to push TaskQueue event Record: PushAfterClose"}));
  // The refused push has already sent the aborted value when this await begins, so it completes
  // without a worker.
  auto answer = block_on_within(rt_.handle(), queue->post_and_await(Count{}));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), TestError::aborted());
}

TEST_F(TaskQueueTest, RuntimeShutdownEndsAnIdleWorkerWhoseHandleIsStillHeld) {
  // Went wrong: the worker kept waiting for tasks that could never run, past the engine's end.
  auto runtime = std::make_unique<common_utils::runtime::Runtime>(
      common_utils::runtime::RuntimeOptions{.worker_threads = 1, .clock = rt_.clock});
  Queue queue;
  {
    // Makes the second runtime current in place of the fixture's, so the queue registers its
    // shutdown hook there.
    EnterGuard on_it(runtime->handle());
    queue = make_queue();  // no task: the worker is never inside one when the runtime ends
  }
  // The shutdown hook ends the receiving, which wakes the idle worker although `queue` is still
  // held.
  runtime.reset();
  {
    ploxa::testing::Watchdog watchdog("the idle worker's end after its runtime's", 1000ms);
    EXPECT_NE(dropped_on_future_.get(), std::this_thread::get_id());
  }
  // Closed as after its last handle: a late post is aborted at once, and the end was silent.
  queue->post_with_callback(Record{"late"}, JournalCallback<Record>{journal_, "late"});
  EXPECT_EQ(journal_->entries(), (Strings{"late callback TaskAborted"}));
  EXPECT_EQ(rt_.logs->messages(),
            (Strings{"Failed to push TaskQueue event Record: PushAfterClose"}));
}

TEST_F(TaskQueueTest, StateThatCannotBeBuiltEndsTheQueueNotTheProcess) {
  // Not tracked: no TestState comes to exist, so there is no drop to wait for.
  auto queue = TaskQueue<TestState>::create(
      1, "broken", nullptr, []() -> TestState { throw std::runtime_error("no device"); });
  // The post races with the worker's end. It is either buffered and destroyed with the buffer, or
  // refused by the push; both give the aborted value.
  auto answer = block_on_within(rt_.handle(), queue->post_and_await(Count{}));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), TestError::aborted());
  EXPECT_TRUE(
      rt_.logs->wait_for("Task queue broken ended: task None failed unrecoverably: no device"));
}

TEST_F(TaskQueueTest, PostAndAwaitGivesTheActionsOwnOutcome) {
  auto queue = make_queue();
  EXPECT_EQ(await(queue, Count{}), 1);
  auto failed = block_on_within(rt_.handle(), queue->post_and_await(Fail{}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().diagnostic(), "Boom");  // not the aborted value
  queue->post(Fail{});
  // Failed actions do not raise the count, so this is 2. The answer also ensures that the posted
  // Fail has been logged; the awaited one went to its caller and left no log line.
  EXPECT_EQ(await(queue, Count{}), 2);
  EXPECT_EQ(rt_.logs->messages(), (Strings{"Task Fail failed: Boom"}));
}

TEST_F(TaskQueueTest, ThrowingActionStillAnswersItsCallbackOnce) {
  // Regression: a task whose coroutine threw left its callback uncalled.
  auto queue = make_queue();
  queue->post_with_callback(Throw{}, JournalCallback<Throw>{journal_, "throw"});
  // The wrapper answers the callback before rethrowing, and the rethrow is what ends the worker,
  // so the journal is complete here.
  ASSERT_TRUE(worker_ended());
  EXPECT_EQ(journal_->entries(), (Strings{"throw callback TaskAborted"}));
}

TEST_F(TaskQueueTest, LongTaskIsReportedOnceAndStillCompletes) {
  auto queue = make_queue();
  queue->post(Record{"slow", 6s});
  ASSERT_TRUE(rt_.clock->wait_for_sleepers(2, kLimit));
  // Just past the 5 s limit but short of the task's 6 s, so the report must come while it still
  // runs. The next step adds 999 ms, reaching exactly 6000 ms.
  rt_.clock->advance(5001ms);
  ASSERT_TRUE(rt_.logs->wait_for("Task 'Record' took longer than 5s"));
  rt_.clock->advance(999ms);
  EXPECT_EQ(await(queue, Count{}), 2);
  EXPECT_EQ(rt_.logs->count("Task 'Record' took longer than 5s"), 1u);
  EXPECT_EQ(journal_->entries(), (Strings{"slow start", "slow done"}));
}

TEST_F(TaskQueueTest, FullChannelMakesThePosterWaitForTheWorker) {
  struct Row {
    std::size_t capacity;
    int buffered;  // posts that return while the worker is held up
  };
  for (const Row row : {Row{256, 256}, Row{2, 2}, Row{0, 0}}) {
    SCOPED_TRACE(row.capacity);
    auto queue = TaskQueue<TestState>::create(
        row.capacity, "q", nullptr,
        [journal = journal_, dropped = track_worker()] { return TestState(journal, dropped); });
    auto open = block(queue);
    for (int i = 0; i < row.buffered; ++i) queue->post(Record{"r"});
    // Needs a thread of its own, since this post blocks. With capacity 2 it waits for room; with
    // capacity 0 it places its item and waits until the worker takes it.
    auto extra = std::async(std::launch::async, [&] { queue->post(Record{"extra"}); });
    // Negative check: the extra post is still waiting a while later.
    EXPECT_EQ(extra.wait_for(20ms), std::future_status::timeout);
    (void)open.send(std::monostate{});
    EXPECT_EQ(extra.wait_for(kLimit), std::future_status::ready);
    // The buffered records, the extra one and Count itself: 2 + 2 = 4 for capacity 2. The gate is
    // not counted.
    EXPECT_EQ(await(queue, Count{}), row.buffered + 2);
  }
}

TEST(ActionWrapperTest, CallbackRunsOnceWhetherTheWrapperRunsOrIsDropped) {
  auto journal = std::make_shared<Journal>();
  using Wrapper = ActionWrapper<TestState, Record, JournalCallback<Record>>;
  { Wrapper unrun(Record{"x"}, JournalCallback<Record>{journal, "unrun"}); }
  EXPECT_EQ(journal->entries(), (Strings{"unrun callback TaskAborted"}));

  ManualRuntime rt;
  TestState state(journal);
  auto wrapper = std::make_unique<Wrapper>(Record{"x"}, JournalCallback<Record>{journal, "run"});
  // Asked before the run, which takes the action out; from then on the name would be "None".
  EXPECT_EQ(wrapper->task_name(), "Record");
  // `run` takes ownership of the very wrapper it is called on, so the pointer for the call is
  // fetched before the move.
  auto* raw = wrapper.get();
  block_on_within(rt.handle(), raw->run(std::move(wrapper), state, nullptr));
  EXPECT_EQ(journal->entries(),
            (Strings{"unrun callback TaskAborted", "x start", "x done", "run callback ok"}));
}

// A client's queue closing with a subscription still queued logged "Task
// SoupActionAddSignallingEventSubscriber failed: ResponseCanceled" as an error while the process
// ended normally. A task cut off is told at debug level; a task that fails is an error.
TEST(ActionWrapperTest, ThePostCallbackLogsFailuresNotTasksCutOff) {
  struct Row {
    const char* label;
    bool run;  // false: dropped unrun, as by a closing queue
    log::Level level;
    std::string message;
  };
  // The default callback compares error texts: "TaskAborted" equals that of the aborted value and
  // goes to debug, while "Boom" differs and is an error.
  const std::vector<Row> rows = {
      {"dropped unrun", false, log::Level::Debug, "Task Fail cut off: TaskAborted"},
      {"failed", true, log::Level::Error, "Task Fail failed: Boom"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ManualRuntime rt;  // records the log
    auto wrapper = std::make_unique<ActionWrapper<TestState, Fail, DefaultCallback<Fail>>>(
        Fail{}, DefaultCallback<Fail>{});
    if (row.run) {
      TestState state(std::make_shared<Journal>());
      auto* raw = wrapper.get();
      block_on_within(rt.handle(), raw->run(std::move(wrapper), state, nullptr));
    } else {
      // Destroying the unrun wrapper calls its callback with the aborted value.
      wrapper.reset();
    }
    std::vector<std::pair<log::Level, std::string>> lines;
    for (const auto& record : rt.logs->records()) {
      // Keeps only the queue's own target, so lines logged by other parts cannot upset the exact
      // comparison.
      if (record.target == kLogTarget) lines.emplace_back(record.level, record.message);
    }
    EXPECT_EQ(lines, (std::vector<std::pair<log::Level, std::string>>{{row.level, row.message}}));
  }
}

TEST(ActionWrapperTest, GenericActionNamesCarryTheirArgument) {
  // Only the name is read. Leaving scope unrun, the wrapper still calls its default callback with
  // the aborted value.
  ActionWrapper<TestState, Reconnect<Recv>, DefaultCallback<Reconnect<Recv>>> wrapper(
      Reconnect<Recv>{}, {});
  EXPECT_EQ(wrapper.task_name(), "MediasoupManagerActionTryToReconnectDisconnectedTransport<Recv>");
}

}  // namespace
}  // namespace ploxa::task_queue::testing
