/*
 * Pins how a responder delivers its answer, without a running call manager. Responders are
 * answered, released, moved or answered twice, and the tests check both what the receiving side
 * gets and what is logged. A waiter whose responder is released unanswered gets an error instead
 * of waiting forever. The later tests split one responder into parts that share it: the whole gets
 * its default answer when the parts succeed, or the first failure, with a later failure going to
 * the log.
 */
#include <atomic>
#include <thread>

#include "support/call_manager_fixture.h"

namespace ploxa::call_manager {
namespace {

using call_manager::testing::kLimit;
using common_utils::errors::CallError;
using common_utils::errors::InputsError;
using common_utils::errors::OperationInterrupted;
using common_utils::errors::Result;
using common_utils::runtime::oneshot::channel;

class ResponderTest : public ::testing::Test {
 protected:
  // Installed before the test body runs, so messages logged by a responder's destructor inside the
  // test are caught too.
  std::shared_ptr<common_utils::testing::LogRecorder> logs =
      common_utils::testing::LogRecorder::install();
  // Detaches the recorder so that later tests do not log into it.
  ~ResponderTest() override { common_utils::log::set_subscriber(nullptr); }
};

TEST_F(ResponderTest, EachKindDeliversExactlyOneAnswer) {
  struct Row {
    const char* label;
    bool answer_first;  // respond, then release; otherwise release unanswered
    // Empty means that an error answer is expected, not that no answer comes.
    std::optional<int> expected;
  } rows[] = {{"answered", true, 7}, {"released unanswered", false, std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    for (auto kind : {"async", "sync", "callback"}) {
      SCOPED_TRACE(kind);
      auto [tx, rx] = channel<Answer<int>>();
      int calls = 0;
      std::optional<Answer<int>> called;
      {
        // Lives only in this block, so its destructor has run before the answer is read.
        // Unanswered, it must cancel there; after respond(7) it must add nothing.
        auto responder = std::string(kind) == "async"
                             ? CallManagerEventResponder<int>::async(std::move(tx))
                         : std::string(kind) == "sync"
                             ? CallManagerEventResponder<int>::sync(std::move(tx))
                             : CallManagerEventResponder<int>::callback([&](Answer<int> a) {
                                 ++calls;
                                 called = std::move(a);
                               });
        if (row.answer_first) std::move(responder).respond(7);
      }
      Answer<int> answer =
          std::string(kind) == "callback"
              ? std::move(*called)
              : CallManagerEventSyncResponseReceiver<int>(std::move(rx)).blocking_recv();
      if (std::string(kind) == "callback") {
        EXPECT_EQ(calls, 1);
      }
      ASSERT_EQ(answer.ok(), row.expected.has_value());
      if (row.expected) {
        EXPECT_EQ(answer.value(), *row.expected);
      }
    }
  }
  // Each answer had someone to receive it, so nothing may be logged.
  EXPECT_TRUE(logs->messages().empty());
}

TEST_F(ResponderTest, AnAnswerNobodyWaitsForIsLoggedWithItsRendering) {
  struct Row {
    const char* label;
    bool sync;
    bool answer;
    std::string message;
  } rows[] = {
      {"async answered", false, true, "Error when sending async call manager response: Ok(42)"},
      {"sync released", true, false,
       "Error when sending sync call manager response: Err(Cancelled)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto [tx, rx] = channel<Answer<int>>();
    { auto gone = std::move(rx); }
    // The receiver is already gone, so the send must fail and leave its answer in the log.
    auto responder = row.sync ? CallManagerEventResponder<int>::sync(std::move(tx))
                              : CallManagerEventResponder<int>::async(std::move(tx));
    if (row.answer) std::move(responder).respond(42);
    { auto released = std::move(responder); }
    // The first row answers and then releases the same responder; a count of one shows that the
    // release does not log a second answer.
    EXPECT_EQ(logs->count(row.message), 1u);
  }
}

TEST_F(ResponderTest, SecondAnswersMovedFromAndIgnoreRespondersAreSilent) {
  int calls = 0;
  auto responder = CallManagerEventResponder<int>::callback([&](Answer<int>) { ++calls; });
  // respond_inner leaves the responder in place, unlike respond, which consumes it; that makes a
  // second answer possible to test.
  responder.respond_inner(Answer<int>(1));
  responder.respond_inner(Answer<int>(2));
  auto moved = CallManagerEventResponder<int>::callback([&](Answer<int>) { ++calls; });
  auto owner = std::move(moved);
  moved.respond_inner(Answer<int>(3));  // NOLINT(bugprone-use-after-move): the point
  // Only answer 1 counted: answer 2 met a spent responder and answer 3 a moved-from one.
  EXPECT_EQ(calls, 1);
  { auto dropped = std::move(owner); }
  // Dropping the new owner still cancels, so the call on the moved-from object did not use up its
  // answer.
  EXPECT_EQ(calls, 2);
  CallManagerEventResponder<int>::ignore().respond_inner(Answer<int>(4));
  EXPECT_TRUE(logs->messages().empty());
}

TEST_F(ResponderTest, ASyncWaiterBlockedOnAnotherThreadWakesWithCancelled) {
  auto [responder, receiver] = sync_pair<int>();
  std::promise<Answer<int>> woke;
  // The release below races with this thread's wait, and in either order the waiter has to wake
  // with an error.
  std::thread waiter(
      [&, rx = std::move(receiver)]() mutable { woke.set_value(std::move(rx).blocking_recv()); });
  { auto released = std::move(responder); }
  auto future = woke.get_future();
  // Bounded, so the check can fail on a waiter that never wakes instead of blocking on it.
  ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
  waiter.join();
  EXPECT_FALSE(future.get().ok());
}

TEST_F(ResponderTest, DiagnosticTextNamesTheKindWhateverTheSlot) {
  auto [tx1, rx1] = channel<Answer<int>>();
  auto [tx2, rx2] = channel<Answer<int>>();
  // Answered before its text is read, to show that a spent responder still reports its kind.
  auto answered = CallManagerEventResponder<int>::async(std::move(tx1));
  answered.respond_inner(Answer<int>(1));
  struct Row {
    const char* expected;
    CallManagerEventResponder<int> responder;
  } rows[] = {{"async responder", std::move(answered)},
              {"sync responder", CallManagerEventResponder<int>::sync(std::move(tx2))},
              {"callback responder", CallManagerEventResponder<int>::callback([](Answer<int>) {})},
              {"ignore response", CallManagerEventResponder<int>::ignore()}};
  for (const auto& row : rows) EXPECT_EQ(row.responder.debug_string(), row.expected);
}

using Publishing = int;
using Parts = CallManagerEventResponderAllParts<Publishing>;
using Whole = Parts::Output;
using InputsPart = Result<int, InputsError>;

// The name tells failures apart in both forms: "a" gives "Track name 'a' is already in use" as
// text and TrackNameAlreadyInUse("a") in the log.
InputsError failed_input(const std::string& name) {
  return InputsError::TrackNameAlreadyInUse{name};
}

TEST_F(ResponderTest, AllPartsAnswersTheDefaultOnlyWhenTheLastPartIsDone) {
  call_manager::testing::AnswerWaiter<Whole> whole;
  auto parts = Parts::create(whole.responder(), Whole(5));
  // Parts of one whole may differ in value and error type; here one yields an int and the other a
  // Unit.
  auto first = Parts::part<int, InputsError>(parts);
  auto second = Parts::part<Unit, CallError>(parts);
  // Gives up the test's own handle, so only the two parts stand between the whole and its answer.
  parts.reset();
  std::move(first).respond(InputsPart(1));
  EXPECT_FALSE(whole.ready());
  std::move(second).respond(Result<Unit, CallError>(Unit{}));
  auto answer = whole.get();
  ASSERT_TRUE(answer && answer->ok() && answer->value().ok());
  // The default 5, not the 1 that the first part answered: a part's success value does not reach
  // the whole.
  EXPECT_EQ(answer->value().value(), 5);
}

TEST_F(ResponderTest, AllPartsAnswersTheFirstFailureAndLogsTheRest) {
  struct Row {
    const char* label;
    std::function<void(CallManagerEventResponder<InputsPart>)> finish;
    std::string text;
  } rows[] = {
      {"failed",
       [](auto r) { std::move(r).respond(common_utils::errors::fail(failed_input("a"))); },
       "Track name 'a' is already in use"},
      {"released unanswered", [](auto r) { auto dropped = std::move(r); }, "Operation interrupted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    call_manager::testing::AnswerWaiter<Whole> whole;
    auto parts = Parts::create(whole.responder(), Whole(5));
    auto first = Parts::part<int, InputsError>(parts);
    auto second = Parts::part<int, InputsError>(parts);
    parts.reset();
    row.finish(std::move(first));
    // Read while the second part is still open, since a failure answers the whole without waiting
    // for the rest.
    auto answer = whole.get();
    // Two layers: the outer ok says that an answer was delivered, the inner result holds the
    // failure.
    ASSERT_TRUE(answer && answer->ok());
    ASSERT_FALSE(answer->value().ok());
    EXPECT_EQ(answer->value().error().text(), row.text);
    std::move(second).respond(common_utils::errors::fail(failed_input("b")));
    EXPECT_EQ(logs->count("Additional error for all parts responder: "
                          "Inputs(TrackNameAlreadyInUse(\"b\"))"),
              1u);
    // Both rows log the same message, so without a fresh recorder the second row would count 2.
    logs = common_utils::testing::LogRecorder::install();
  }
}

// Repeats the race many times, because a single round may never have the two failures overlap.
TEST_F(ResponderTest, TwoPartsFailingAtOnceOnTwoThreadsGiveExactlyOneAnswer) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> answers{0};
    std::promise<Answer<Whole>> got;
    auto parts = Parts::create(CallManagerEventResponder<Whole>::callback([&](Answer<Whole> a) {
                                 // Only the first answer is stored: a second set_value would
                                 // throw, while the counter still records the extra call.
                                 if (answers.fetch_add(1) == 0) got.set_value(std::move(a));
                               }),
                               Whole(5));
    auto a = Parts::part<int, InputsError>(parts);
    auto b = Parts::part<int, InputsError>(parts);
    parts.reset();
    // Both threads spin on this flag, so they respond as close together as possible instead of in
    // the order they were created.
    std::atomic<bool> go{false};
    auto fail = [&go](CallManagerEventResponder<InputsPart> r, std::string name) {
      while (!go.load()) std::this_thread::yield();
      std::move(r).respond(common_utils::errors::fail(failed_input(name)));
    };
    std::thread t1(fail, std::move(a), "a");
    std::thread t2(fail, std::move(b), "b");
    go.store(true);
    t1.join();
    t2.join();
    EXPECT_EQ(answers.load(), 1);
    auto answer = got.get_future().get();
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(answer.value().ok());
    // Either part may lose the race, so the two counts are added. The recorder is kept between
    // rounds and each round adds one message: 1 after round 0, 100 after round 99.
    EXPECT_EQ(logs->count("Additional error for all parts responder: "
                          "Inputs(TrackNameAlreadyInUse(\"a\"))") +
                  logs->count("Additional error for all parts responder: "
                              "Inputs(TrackNameAlreadyInUse(\"b\"))"),
              static_cast<std::size_t>(round + 1));
  }
}

}  // namespace
}  // namespace ploxa::call_manager
