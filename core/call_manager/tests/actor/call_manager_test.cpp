/*
 * Tests the call manager's event loop from the outside: the order of posts, termination, release
 * of the last handle, slow and throwing handlers, and the awaitable and callback ways to post.
 * Small test events run on the loop while waiters and promises collect their answers, and the
 * journal and recorded logs show what ran. A gate holds the loop still while a test fills the
 * queue. The last tests need no loop and check diagnostic texts and how a media session manager's
 * error is carried.
 */
#include <thread>

#include "ploxa/call_manager/state/subscription.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/soup/media/errors.h"
#include "support/call_manager_fixture.h"

namespace ploxa::call_manager {
namespace {

using namespace std::chrono_literals;
using call_manager::testing::AnswerWaiter;
using call_manager::testing::CallManagerEventTestRecord;
using call_manager::testing::Gate;

class CallManagerTest : public call_manager::testing::CallManagerFixture {
 protected:
  // Handling record(n) writes "record n" to the fixture's journal and answers 2 * n, so record(21)
  // answers 42.
  CallManagerEventTestRecord record(int value) { return {journal, value}; }
};

// Throws from its handler: stands for a broken handler.
struct CallManagerEventTestThrow {
  using Output = int;
  static constexpr std::string_view kName = "CallManagerEventTestThrow";
  static int on_handle(CallManagerEventTestThrow, CallManagerState&) {
    // The text comes back in the loop's failure log line, next to kName.
    throw std::runtime_error("boom");
  }
  std::string debug_string() const { return std::string(kName); }
};

// Five posts are made without waiting in between, then their answers are read: 0, 2, 4, 6 and 8.
TEST_F(CallManagerTest, PostsMadeBeforeTheLoopRunsAreRunInOrderAfterTheStateIsBuilt) {
  std::vector<AnswerWaiter<int>> waiters(5);
  for (int i = 0; i < 5; ++i) manager->post_inner(waiters[i].responder(), record(i));
  for (int i = 0; i < 5; ++i) {
    auto answer = waiters[i].get();
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), 2 * i);
  }
  // Compares the whole journal, so a wrong order, a lost event or one run twice would fail.
  EXPECT_EQ(journal->snapshot(),
            (std::vector<std::string>{"record 0", "record 1", "record 2", "record 3", "record 4"}));
  // The emitters were given their weak handles before the loop started.
  EXPECT_EQ(sfu->call_manager(), manager);
  // The slot holds a weak handle, so it must be locked to be compared.
  EXPECT_EQ(mediasoup->slot.lock(), manager);
}

// What was queued before the terminate still runs; what was queued after it is cancelled.
TEST_F(CallManagerTest, TerminateAnswersAndCancelsWhatIsQueuedBehindIt) {
  Gate gate;
  // The gate must close before the posts. Otherwise the loop could reach the terminate before the
  // third record is queued, and that record would be a late post, not a queued one.
  gate.close(*manager);
  AnswerWaiter<int> a, b, c;
  AnswerWaiter<Unit> terminated;
  manager->post_inner(a.responder(), record(1));
  manager->post_inner(b.responder(), record(2));
  manager->terminate(terminated.responder());
  manager->post_inner(c.responder(), record(3));
  gate.open();

  // Rows refer to the waiters above, and an empty value stands for an expected cancellation.
  struct Row {
    const char* label;
    AnswerWaiter<int>& waiter;
    std::optional<int> value;  // none: cancelled
  } rows[] = {{"A", a, 2}, {"B", b, 4}, {"C after terminate", c, std::nullopt}};
  for (auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto answer = row.waiter.get();
    // Two levels are checked: the outer optional says that some answer came in time, ok() whether
    // it is a value or `Cancelled`.
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->ok(), row.value.has_value());
    if (row.value) {
      EXPECT_EQ(answer->value(), *row.value);
    }
  }
  auto done = terminated.get();
  ASSERT_TRUE(done && done->ok());
  // The loop has to be over before the late post below, which is meant to fail at the posting
  // itself.
  EXPECT_TRUE(manager->wait_for_loop_end());
  // "record 3" is missing: the cancelled event's handler never ran.
  EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"record 1", "record 2"}));
  EXPECT_EQ(rt.logs->count("CallManager event loop terminating: terminate message posted"), 1u);

  // After the end every post fails: logged once, its waiter hears `Cancelled` at once.
  AnswerWaiter<int> late;
  manager->post_inner(late.responder(), record(4));
  auto answer = late.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok());
  EXPECT_EQ(rt.logs->count("Failed to post message: SendError { .. }"), 1u);
  manager.reset();
}

// Contrast with terminate: letting go of the last handle drops nothing that is already queued.
TEST_F(CallManagerTest, ReleasingTheLastHandleRunsEverythingQueuedThenEndsTheThread) {
  Gate gate;
  // Keeps both records waiting in the queue until the release is under way or about to start.
  gate.close(*manager);
  AnswerWaiter<int> a, b;
  manager->post_inner(a.responder(), record(1));
  manager->post_inner(b.responder(), record(2));
  // The release waits for the thread: do it off the test thread and open the gate meanwhile.
  std::thread releaser([m = std::move(manager)]() mutable { m.reset(); });
  // Must come before the join: the releaser waits for the loop thread, which the closed gate
  // holds, so joining first would hang.
  gate.open();
  // After this the loop has ended, so the log line counted below is already written. The manager
  // was moved into the thread and can't be used here any more.
  releaser.join();
  auto first = a.get();
  auto second = b.get();
  ASSERT_TRUE(first && first->ok() && second && second->ok());
  EXPECT_EQ(second->value(), 4);
  EXPECT_EQ(rt.logs->count("CallManager event loop terminating: input stream closed"), 1u);
}

// Takes 3 s of the manual clock.
struct CallManagerEventTestSlow {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventTestSlow";
  // The handler is static and sees just the event and the state, so the clock and the log recorder
  // travel in the event.
  std::shared_ptr<common_utils::timers::ManualClock> clock;
  std::shared_ptr<common_utils::testing::LogRecorder> logs;
  static Unit on_handle(CallManagerEventTestSlow event, CallManagerState&) {
    // Waits for the watchdog to be asleep on the clock. Advancing earlier could move the time
    // before its wait began, and it would not fire.
    EXPECT_TRUE(event.clock->wait_for_sleepers(1, call_manager::testing::kLimit));
    // Three seconds is past the watchdog's limit of two, and no real time has to pass.
    event.clock->advance(3s);
    // Still running when the watchdog fires.
    EXPECT_TRUE(event.logs->wait_for("Task 'CallManagerEventTestSlow' took longer than 2s"));
    return {};
  }
  std::string debug_string() const { return std::string(kName); }
};

// The second event checks that the loop goes on after a slow one and that the report doesn't spill
// over to it.
TEST_F(CallManagerTest, AnEventLongerThanTwoSecondsIsReportedOnceByName) {
  AnswerWaiter<Unit> slow;
  AnswerWaiter<int> next;
  manager->post_inner(slow.responder(), CallManagerEventTestSlow{rt.clock, rt.logs});
  manager->post_inner(next.responder(), record(5));
  // An answer to both events means both handlers have returned, so the counts below cover the two.
  ASSERT_TRUE(slow.get().has_value());
  ASSERT_TRUE(next.get().has_value());
  EXPECT_EQ(rt.logs->count("Task 'CallManagerEventTestSlow' took longer than 2s"), 1u);
  EXPECT_EQ(rt.logs->count("Task 'CallManagerEventTestRecord' took longer than 2s"), 0u);
}

// Notes the loop thread's names and whether a runtime is current there.
struct CallManagerEventTestWhere {
  using Output = std::string;
  static constexpr std::string_view kName = "CallManagerEventTestWhere";
  static std::string on_handle(CallManagerEventTestWhere, CallManagerState&) {
    // Joins three facts with "|" so that one string answer can be compared: the system's thread
    // name, the runtime's own thread name, and whether a runtime is current.
    return common_utils::runtime::current_os_thread_name() + "|" +
           common_utils::runtime::current_thread_name() + "|" +
           (common_utils::runtime::current() ? "runtime" : "none");
  }
  std::string debug_string() const { return std::string(kName); }
};

TEST_F(CallManagerTest, TheLoopRunsOnItsNamedThreadInsideTheRuntime) {
  AnswerWaiter<std::string> where;
  manager->post_inner(where.responder(), CallManagerEventTestWhere{});
  auto answer = where.get();
  ASSERT_TRUE(answer && answer->ok());
  // The system's name is cut to 15 characters, the limit on Linux: "Ploxa CallManager" has 17, so
  // "Ploxa CallManag" is left. The runtime's own name stays whole.
  EXPECT_EQ(answer->value(), "Ploxa CallManag|Ploxa CallManager|runtime");
}

// An exception in a handler costs its own poster the answer and nothing else.
TEST_F(CallManagerTest, AThrowingHandlerCancelsItsPosterAndTheLoopGoesOn) {
  AnswerWaiter<int> broken, next;
  manager->post_inner(broken.responder(), CallManagerEventTestThrow{});
  // Queued behind the broken event; its good answer shows that the loop survived.
  manager->post_inner(next.responder(), record(3));
  auto first = broken.get();
  ASSERT_TRUE(first.has_value());
  // The waiter does get an answer, just not a value, so a poster isn't left hanging by a throw.
  EXPECT_FALSE(first->ok());
  auto second = next.get();
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ(rt.logs->count("CallManager action 'CallManagerEventTestThrow' failed: boom"), 1u);
}

TEST_F(CallManagerTest, PostAndWaitAsyncYieldsTheAnswerAndPostsNothingUntilAwaited) {
  // Kept but never awaited: an awaitable does nothing until then, so "record 99" must be missing
  // from the journal at the end.
  auto never_awaited = manager->post_and_wait_async(record(99));
  std::promise<Answer<int>> got;
  // The lambda captures nothing and takes what it needs as arguments. Arguments are kept in the
  // coroutine's frame, while captures would die with the temporary lambda. The promise goes by
  // reference and stays owned by the test.
  common_utils::runtime::spawn([](std::shared_ptr<CallManager> m, CallManagerEventTestRecord event,
                                  std::promise<Answer<int>>& out) -> boost::asio::awaitable<void> {
    out.set_value(co_await m->post_and_wait_async(std::move(event)));
  }(manager, record(21), got));
  auto future = got.get_future();
  // Bounded wait, so a coroutine that never finishes fails the test and doesn't hang it.
  ASSERT_EQ(future.wait_for(call_manager::testing::kLimit), std::future_status::ready);
  auto answer = future.get();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), 42);
  EXPECT_EQ(journal->snapshot(), std::vector<std::string>{"record 21"});
}

// Covers both outcomes in turn on one manager: a normal answer, then a cancellation.
TEST_F(CallManagerTest, PostAndWaitCallbackRunsTheFunctionOnceWithTheAnswerOrCancelled) {
  std::promise<Answer<int>> answered;
  // The promise also guards against a second call, since set_value throws when the value is
  // already set.
  manager->post_and_wait_callback(
      record(4), [&](Answer<int> answer) { answered.set_value(std::move(answer)); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(call_manager::testing::kLimit), std::future_status::ready);
  EXPECT_EQ(future.get().value(), 8);

  // Queued behind a terminate: the function hears `Cancelled`.
  Gate gate;
  // Holds the loop so that the terminate and the record behind it are both queued before either is
  // taken.
  gate.close(*manager);
  AnswerWaiter<Unit> terminated;
  manager->terminate(terminated.responder());
  std::promise<Answer<int>> interrupted;
  manager->post_and_wait_callback(
      record(5), [&](Answer<int> answer) { interrupted.set_value(std::move(answer)); });
  gate.open();
  auto cancelled_future = interrupted.get_future();
  ASSERT_EQ(cancelled_future.wait_for(call_manager::testing::kLimit), std::future_status::ready);
  // The function is still called for an event that never ran; it is told so by an answer that
  // isn't ok.
  EXPECT_FALSE(cancelled_future.get().ok());
  ASSERT_TRUE(terminated.get().has_value());
  EXPECT_TRUE(manager->wait_for_loop_end());
  manager.reset();
}

TEST_F(CallManagerTest, EmitAfterTheHostStoppedReceivingIsLogged) {
  { auto receiver = std::move(events.second); }
  // The block above moved the receiver into a local that is already destroyed, so the channel has
  // no reading end. The emit has to come back normally and leave one log line.
  ExternalEventEmitter(events_tx).emit(Emittable{{{"action", "call-state-updated"}}});
  EXPECT_EQ(rt.logs->count("Error forwarding external event: SendError { .. }"), 1u);
}

// Checks the exact texts without running a loop. An ignoring responder is enough, because its kind
// is shown and nothing is answered.
TEST(CallManagerLoopActionTest, DiagnosticTextsShowTheResponderKindOnly) {
  auto journal = std::make_shared<call_manager::testing::Journal>();
  auto wrapper =
      wrap_event(CallManagerEventTestRecord{journal, 3}, CallManagerEventResponder<int>::ignore());
  EXPECT_EQ(wrapper->name(), "CallManagerEventTestRecord");
  // The text nests: the outer wrapper holds a non-deferred wrapper, which holds the event itself.
  // name() skips both layers and gives the event's own name.
  EXPECT_EQ(wrapper->debug_text(),
            "CallManagerEventWrapper { event: CallManagerEventNonDeferredResponseWrapper { event: "
            "CallManagerEventTestRecord { value: 3 } }, responder: ignore response }");
  CallManagerEventLoopTerminate terminate(CallManagerEventResponder<Unit>::ignore());
  EXPECT_EQ(terminate.name(), "CallManagerEventLoopTerminate");
  EXPECT_EQ(terminate.debug_text(), "CallManagerEventLoopTerminate { responder: ignore response }");
}

// The media session manager's error as the call manager carries it: the manager's own error is
// kept whole, and the forms the host and the log lines see are those of the manager's text.
TEST(MediaSessionErrorTest, HostSeesTheManagersTextAndTheManagersErrorIsKept) {
  using common_utils::errors::BoxedError;
  using common_utils::errors::ConnectionError;
  using common_utils::errors::InputsError;
  using ManagerError = soup::media::MediasoupManagerError;
  // One row for each way a text is made: a fixed sentence, a JSON payload and a payload in debug
  // form.
  const struct {
    const char* label;
    ManagerError error;
  } rows[] = {
      {"fixed sentence", ManagerError(ManagerError::TaskAborted{})},
      {"JSON payload", ManagerError(ManagerError::ConnectFailed{{{"error", "dtls"}}})},
      {"payload in its debug form", ManagerError(ManagerError::ConsumerNoLongerExists{{"c1"}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Expected texts are built from the manager's own text, so a change of its wording doesn't
    // break this test, but a change in how it is wrapped does.
    const std::string text = row.error.text();
    const MediasoupManagerError carried(row.error);
    EXPECT_EQ(carried.text(), text);
    EXPECT_EQ(carried.diagnostic(), "MediasoupManagerError(" + text + ")");

    // The answers that carry it to the host.
    const auto subscription = state::SubscriptionError::mediasoup_manager(carried);
    // This wrapper puts a prefix before the text, while the inputs and connection errors below
    // pass it on unchanged.
    EXPECT_EQ(subscription.text(), "Mediasoup manager error: " + text);
    // The name appears twice because the outer case and the carried error share it. For the
    // connection error below the outer case is Mediasoup, so there the two differ.
    EXPECT_EQ(subscription.diagnostic(),
              "MediasoupManagerError(MediasoupManagerError(" + text + "))");
    const InputsError inputs(InputsError::MediasoupManagerError{BoxedError(carried)});
    EXPECT_EQ(inputs.text(), text);
    EXPECT_EQ(inputs.diagnostic(), "MediasoupManagerError(MediasoupManagerError(" + text + "))");
    const ConnectionError connection(ConnectionError::Mediasoup{BoxedError(carried)});
    EXPECT_EQ(connection.text(), text);
    EXPECT_EQ(connection.diagnostic(), "Mediasoup(MediasoupManagerError(" + text + "))");

    // The manager's own error reads back, case and payload, from inside a box too.
    const auto* boxed =
        inputs.get_if<InputsError::MediasoupManagerError>()->error.get_if<MediasoupManagerError>();
    // Checked before the loop below, whose list already calls through this pointer.
    ASSERT_NE(boxed, nullptr);
    for (const auto* back : {carried.manager_error(), boxed->manager_error()}) {
      ASSERT_NE(back, nullptr);
      // The index compares which case is held and the diagnostic compares its payload; either
      // alone could miss a difference.
      EXPECT_EQ(back->value().index(), row.error.value().index());
      EXPECT_EQ(back->diagnostic(), row.error.diagnostic());
    }
  }
}

// This refusal comes from the call manager's side, with no manager's error behind it, so it brings
// its own sentence.
TEST(MediaSessionErrorTest, RefusalWithoutManagerHasItsOwnText) {
  const auto refusal = MediasoupManagerError::no_media_session_manager();
  EXPECT_EQ(refusal.text(), "No media session manager for this action");
  EXPECT_EQ(refusal.diagnostic(),
            "MediasoupManagerError(No media session manager for this action)");
  // A null result is how a caller tells this refusal from an error that a manager reported.
  EXPECT_EQ(refusal.manager_error(), nullptr);
}

TEST(MediaSessionErrorTest, EqualOnlyForTheSameCaseAndTexts) {
  using ManagerError = soup::media::MediasoupManagerError;
  // Wraps a manager's error the way the call manager carries it, so the rows below compare the
  // carried type.
  const auto carried = [](ManagerError error) { return MediasoupManagerError(std::move(error)); };
  const auto refusal = MediasoupManagerError::no_media_session_manager();
  const auto aborted = carried(ManagerError::TaskAborted{});
  const auto dtls = carried(ManagerError::ConnectFailed{{{"error", "dtls"}}});
  // Pairs differ in one respect at a time: the case, the payload, or whether a manager's error is
  // held at all.
  const struct {
    const char* label;
    MediasoupManagerError a;
    MediasoupManagerError b;
    bool equal;
  } cases[] = {
      {"the same case", aborted, carried(ManagerError::TaskAborted{}), true},
      {"the same payload", dtls, carried(ManagerError::ConnectFailed{{{"error", "dtls"}}}), true},
      {"two refusals", refusal, MediasoupManagerError::no_media_session_manager(), true},
      {"another case", aborted, carried(ManagerError::ServerError{}), false},
      {"another payload", dtls, carried(ManagerError::ConnectFailed{{{"error", "ice"}}}), false},
      {"a refusal and a manager's error", refusal, aborted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Compared both ways round, so an equality that looks at just one side's case would show up.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

}  // namespace
}  // namespace ploxa::call_manager
