/*
 * Checks the order in which events, answers and follow-up events reach the call manager's loop,
 * mostly by reading back a journal that the events share. In the queue test a queueing event
 * pushes a TestUpdate, whose post_event ties the waiter's responder to a completion and posts a
 * start event. That event answers at once or parks the responder in FakeMedia until a finish event
 * takes it out. Giving the answer also posts the completion's event, which lets the next update
 * start. Other tests cover a helper whose manager is gone and a background task that outlives the
 * test's handle.
 */
#include <thread>

#include "ploxa/call_manager/actor/background_task.h"
#include "ploxa/call_manager/actor/event_helper.h"
#include "ploxa/call_manager/input/try_handle_next_pending.h"
#include "support/call_manager_fixture.h"

namespace ploxa::call_manager {
namespace {

using call_manager::testing::AnswerWaiter;
using call_manager::testing::CallManagerEventTestRecord;
using call_manager::testing::Gate;
using call_manager::testing::Journal;

class EventHelperTest : public call_manager::testing::CallManagerFixture {
 protected:
  // Builds a helper from the current manager on each call, so call it before a test resets
  // manager.
  CallManagerEventHelper helper() const { return CallManagerEventHelper(manager); }
};

TEST_F(EventHelperTest, WithTheCallManagerGoneNothingIsPostedOrStarted) {
  // An empty weak_ptr locks to null just as an expired one does, so no manager has to be destroyed
  // to get here.
  CallManagerEventHelper gone{std::weak_ptr<CallManager>()};
  AnswerWaiter<int> original;
  // Set only if the helper asks for the follow-up event, which it must not do without a manager to
  // post it to.
  bool made = false;
  auto returned = gone.post_on_completion(original.responder(), [&] {
    made = true;
    return CallManagerEventTestRecord{journal, 1};
  });
  EXPECT_EQ(
      rt.logs->count("Call manager does not exist in CallManagerEventHelper::post_on_completion"),
      1u);
  // The very responder comes back: answering it reaches the original waiter.
  std::move(returned).respond(11);
  auto answer = original.get();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), 11);
  // Checked after the answer, because answering is the moment when a wrapped responder would have
  // built its follow-up.
  EXPECT_FALSE(made);

  bool started = false;
  // The flag and journal are parameters and not captures: the lambda object dies at the end of
  // this statement, while parameters live in the coroutine's frame. An asio awaitable does not run
  // its body until it is awaited or spawned, so the flag stays false.
  gone.spawn_background_task(
      [](bool& flag,
         std::shared_ptr<Journal> j) -> boost::asio::awaitable<CallManagerEventTestRecord> {
        flag = true;
        co_return CallManagerEventTestRecord{std::move(j), 2};
      }(started, journal));
  EXPECT_EQ(rt.logs->count(
                "Call manager does not exist in CallManagerEventHelper::spawn_background_task"),
            1u);
  EXPECT_FALSE(started);

  AnswerWaiter<int> posted;
  gone.post(posted.responder(), CallManagerEventTestRecord{journal, 3});
  auto cancelled = posted.get();
  // Two separate checks: an answer has to arrive, and it has to be an error. A waiter must not be
  // left hanging because the manager is gone.
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->ok());
}

TEST_F(EventHelperTest, TheFollowUpIsQueuedBeforeTheOriginalWaiterWakes) {
  Gate gate;
  // The posts below all happen before the gate opens, so the order in the journal comes from the
  // order of posting and not from the loop's speed.
  gate.close(*manager);
  // The original waiter posts a marker when it wakes: the follow-up must run first.
  auto original =
      CallManagerEventResponder<int>::callback([m = manager, j = journal](Answer<int> answer) {
        // Written directly by whichever thread releases the responder, while the "record" entries
        // wait for the loop. That is why this entry comes first in the journal.
        j->add(answer.ok() ? "original answered" : "original cancelled");
        m->post(CallManagerEventTestRecord{j, 2});
      });
  // Releasing the wrapped responder unanswered posts record 1 and then cancels the original, whose
  // callback posts record 2. Record 3 is posted after both.
  auto wrapped = helper().post_on_completion(std::move(original), [j = journal] {
    return CallManagerEventTestRecord{j, 1};
  });
  EXPECT_EQ(wrapped.debug_string(), "callback responder");
  { auto released = std::move(wrapped); }
  AnswerWaiter<int> last;
  // Last in the queue, so its answer shows that the earlier records have run.
  manager->post_inner(last.responder(), CallManagerEventTestRecord{journal, 3});
  gate.open();
  ASSERT_TRUE(last.get().has_value());
  EXPECT_EQ(journal->snapshot(),
            (std::vector<std::string>{"original cancelled", "record 1", "record 2", "record 3"}));
}

TEST_F(EventHelperTest, ABackgroundTaskKeepsTheLoopUntilItsEventHasRun) {
  auto [release_work, work_released] = common_utils::runtime::oneshot::channel<int>();
  // Waits for the test's value, so the task is still pending when the test gives up its manager
  // handle. A lost sender would show as record -1.
  helper().spawn_background_task(
      [](common_utils::runtime::oneshot::Receiver<int> rx,
         std::shared_ptr<Journal> j) -> boost::asio::awaitable<CallManagerEventTestRecord> {
        auto value = co_await rx.recv();
        co_return CallManagerEventTestRecord{std::move(j), value.ok() ? value.value() : -1};
      }(std::move(work_released), journal));
  manager.reset();  // the task still holds a strong handle: the loop goes on
  EXPECT_EQ(rt.logs->count("CallManager event loop terminating: input stream closed"), 0u);
  (void)release_work.send(9);
  // Once the loop reports its end no more events can run, so the journal can be read without
  // further waiting. The 9 sent above must be in it as record 9.
  ASSERT_TRUE(rt.logs->wait_for("CallManager event loop terminating: input stream closed"));
  EXPECT_EQ(journal->snapshot(), std::vector<std::string>{"record 9"});
}

// An input update that reports to fake media work; the work answers at once unless held.
struct FakeMedia {
  std::mutex mutex;
  // Ids whose responder is parked instead of answered; tests fill it before they post an event
  // that reads it.
  std::set<int> hold;
  std::map<int, CallManagerEventResponder<int>> held;  // guarded by mutex
};

struct CallManagerEventTestStartUpdate {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventTestStartUpdate";
  int id;
  // Carries the update's int result and is separate from the event's own Unit answer, which comes
  // as soon as the handler returns.
  CallManagerEventResponder<int> responder;
  std::shared_ptr<FakeMedia> media;
  std::shared_ptr<Journal> journal;

  static Unit on_handle(CallManagerEventTestStartUpdate event, CallManagerState&) {
    event.journal->add("start " + std::to_string(event.id));
    std::lock_guard lock(event.media->mutex);
    // A parked responder leaves its update in flight, since the completion wrapped into it has not
    // fired.
    if (event.media->hold.contains(event.id)) {
      event.media->held.emplace(event.id, std::move(event.responder));
    } else {
      std::move(event.responder).respond(event.id);
    }
    return {};
  }
  std::string debug_string() const { return std::string(kName); }
};

// Answers a held update on the loop thread.
struct CallManagerEventTestFinishHeld {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventTestFinishHeld";
  int id;
  std::shared_ptr<FakeMedia> media;

  static Unit on_handle(CallManagerEventTestFinishHeld event, CallManagerState&) {
    std::unique_lock lock(event.media->mutex);
    // at() throws for an id that is not held, so the start event must have been handled first. The
    // entry stays in the map with a moved-from responder.
    auto responder = std::move(event.media->held.at(event.id));
    // The lock covers only the map access; the answer, which runs callbacks, is given without it.
    lock.unlock();
    std::move(responder).respond(event.id);
    return {};
  }
  std::string debug_string() const { return std::string(kName); }
};

struct TestUpdate final : CallManagerPendingUpdate {
  TestUpdate(int id, CallManagerEventResponder<int> responder, std::shared_ptr<FakeMedia> media,
             std::shared_ptr<Journal> journal)
      : id(id),
        responder(std::move(responder)),
        media(std::move(media)),
        journal(std::move(journal)) {}
  void post_event(const CallManagerEventHelper& helper, PendingUpdateCompletion completion) &&
      override {
    // Wrapping comes before posting because the start event must carry the responder that also
    // fires the completion. The original passed on directly would answer the waiter but never move
    // the queue on.
    auto wrapped = helper.post_on_completion(std::move(responder), std::move(completion));
    helper.post(CallManagerEventResponder<Unit>::ignore(),
                CallManagerEventTestStartUpdate{id, std::move(wrapped), media, journal});
  }
  int id;
  CallManagerEventResponder<int> responder;
  std::shared_ptr<FakeMedia> media;
  std::shared_ptr<Journal> journal;
};

struct CallManagerEventTestQueueUpdate {
  using Output = int;
  static constexpr std::string_view kName = "CallManagerEventTestQueueUpdate";
  int id;
  std::shared_ptr<FakeMedia> media;
  std::shared_ptr<Journal> journal;

  // Takes the responder and returns nothing, so the answer can come long after this handler is
  // done.
  static void on_handle(CallManagerEventTestQueueUpdate event, CallManagerState& state,
                        CallManagerEventResponder<int> responder) {
    state.inputs.pending_updates.push(std::make_unique<TestUpdate>(
        event.id, std::move(responder), std::move(event.media), std::move(event.journal)));
    // Called after each push: it starts the update when none is in flight and otherwise leaves it
    // queued.
    state.inputs.pending_updates.try_start_next(state.event_helper);
  }
  std::string debug_string() const { return std::string(kName); }
};

TEST_F(EventHelperTest, PendingUpdatesAreAnsweredInPostingOrderWhateverTheMediaDoes) {
  auto media = std::make_shared<FakeMedia>();
  media->hold = {1};  // the first update's work is slow; the others' would be instant
  std::vector<AnswerWaiter<int>> hosts(3);
  for (int id = 1; id <= 3; ++id) {
    auto host = hosts[id - 1].responder();
    manager->post_inner(CallManagerEventResponder<int>::callback(
                            [host = std::move(host), j = journal](Answer<int> a) mutable {
                              // Journalled before the answer is passed on, so the entry is there
                              // by the time the host's waiter wakes.
                              j->add("answer " + std::to_string(a.ok() ? a.value() : -1));
                              host.respond_inner(std::move(a));
                            }),
                        CallManagerEventTestQueueUpdate{id, media, journal});
  }
  // Two round trips: the first passes the queueing events, the second the start they posted.
  for (int probe = 0; probe < 2; ++probe) {
    AnswerWaiter<int> settled;
    manager->post_inner(settled.responder(), CallManagerEventTestRecord{journal, -1});
    ASSERT_TRUE(settled.get().has_value());
  }
  // rfind with position 0 matches only at the start of an entry, so this works as a prefix test
  // and drops the probes' records.
  auto only = [&](std::string_view prefix1, std::string_view prefix2) {
    std::vector<std::string> out;
    for (const auto& entry : journal->snapshot()) {
      if (entry.rfind(prefix1, 0) == 0 || entry.rfind(prefix2, 0) == 0) out.push_back(entry);
    }
    return out;
  };
  // Updates 2 and 3 would answer instantly, so their missing entries show that they wait for
  // update 1 and not for their own work.
  EXPECT_EQ(only("start", "answer"), std::vector<std::string>{"start 1"});

  // The slow work ends: its answer comes back through the loop, as media results do.
  manager->post(CallManagerEventTestFinishHeld{1, media});
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    auto answer = hosts[id - 1].get();
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), id);
  }
  EXPECT_EQ(only("start", "answer"), (std::vector<std::string>{"start 1", "answer 1", "start 2",
                                                               "answer 2", "start 3", "answer 3"}));
}

// Uses a queue owned by the test, not the one in the manager's state. The next-pending event acts
// on the manager's state, so nothing here clears the in-flight mark between the two calls.
TEST_F(EventHelperTest, TryStartNextWhileOneIsInFlightLeavesTheQueueAlone) {
  struct Row {
    const char* label;
    int queued;
    bool in_flight_after;
  } rows[] = {{"empty queue", 0, false}, {"one queued, held", 1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    CallManagerPendingUpdates updates([] {
      return wrap_event(events::CallManagerEventTryHandleNextPendingInputUpdate{},
                        CallManagerEventResponder<Unit>::ignore());
    });
    auto media = std::make_shared<FakeMedia>();
    media->hold = {1, 2};
    // Pushes one more than should stay queued, because the first call takes one out. With queued =
    // 1 two go in, one starts and one is left; with queued = 0 the single update is cleared again,
    // so the call finds nothing.
    for (int id = 1; id <= row.queued + 1; ++id) {
      updates.push(std::make_unique<TestUpdate>(id, CallManagerEventResponder<int>::ignore(), media,
                                                journal));
    }
    if (row.queued == 0) updates.clear();
    updates.try_start_next(helper());
    EXPECT_EQ(updates.in_progress(), row.in_flight_after);
    const auto before = updates.queued();
    updates.try_start_next(helper());
    EXPECT_EQ(updates.queued(), before);
  }
}

}  // namespace
}  // namespace ploxa::call_manager
