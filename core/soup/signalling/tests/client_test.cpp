// The client's serial state and its send path, without a network: pending requests answer
// exactly once, time out on the runtime's clock, and events reach live subscribers only.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ploxa/soup/signalling/send_queue.h"
#include "ploxa/soup/testing/harness.h"

namespace ploxa::soup::signalling::testing {
namespace {

// Only a safety net: each wait ends on its event, which an instrumented build on a busy machine
// can take seconds to reach.
constexpr std::chrono::milliseconds kWait{10000};
namespace mpsc = common_utils::runtime::mpsc;
using Kind = SignallingError::Kind;

// Drives the client's state by posting actions to its own task queue, with a manual clock so that
// time-outs move only when a test advances it. Declaration order matters: the clock goes into the
// runtime, the runtime is entered, and only then is the client created. Destruction runs the other
// way round.
class SignallingClientTest : public ::testing::Test {
 protected:
  // Declared first, so it waits last: the client's queue stops with the runtime's end.
  struct ThreadsJoined {
    // Runs after the other members are gone, so a thread left over fails the test even though its
    // body has ended.
    ~ThreadsJoined() { EXPECT_EQ(common_utils::testing::join_test_threads(), 0u); }
  } threads_joined_;

  SignallingClientTest()
      : clock_(std::make_shared<common_utils::timers::ManualClock>()),
        runtime_(common_utils::runtime::RuntimeOptions{2, "ploxa-core", clock_}),
        enter_(runtime_.handle()),
        signalling_(SoupSignalling::create(nullptr, nullptr, {})) {}

  // Waiters that record every answer they get.
  struct Answers {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> got;  // guarded by mutex
    // Each answer is stored as the name, a colon and either the JSON or the error text, for
    // example "first:Response canceled".
    SoupResponseWaiterPtr waiter(std::string name) {
      return response_waiter([this, name](SoupResponseResult r) {
        std::lock_guard lock(mutex);
        got.push_back(name + ":" + (r ? r->msg_data.dump() : r.error().to_string()));
        arrived.notify_all();
      });
    }
    // The predicate also covers an answer that came before the wait began. The answers stay in
    // place for take().
    bool wait_for_one(std::chrono::milliseconds limit) {
      std::unique_lock lock(mutex);
      return arrived.wait_for(lock, limit, [&] { return !got.empty(); });
    }
    // Empties the list, so the next check sees only answers that came later.
    std::vector<std::string> take() {
      std::lock_guard lock(mutex);
      return std::exchange(got, {});
    }
  };

  template <class A>
  auto act(A action) {
    // Blocks until the queued action has finished, so its effect on the state can be checked on
    // the next line.
    return runtime_.handle().block_on(signalling_.task_queue()->post_and_await(std::move(action)));
  }
  void add_pending(const std::string& key, SoupResponseWaiterPtr waiter,
                   bool names_consumer = false) {
    // No time-out task listens on this channel; its receiver ends with this function. The waiter
    // is answered whatever becomes of the cancel signal.
    auto [cancel, ignored] = common_utils::runtime::oneshot::channel<bool>();
    (void)act(SoupActionAddPendingResponseHandler{
        {},
        key,
        PendingSoupResponseHandler(key, std::move(cancel), std::move(waiter), names_consumer)});
  }
  bool answer(const std::string& key, nlohmann::json data) {
    // The value is true when a request was pending under the key and false when none was found.
    return act(SoupActionHandlePendingResponse{{}, key, SoupResponse{std::move(data)}}).value();
  }

  std::shared_ptr<common_utils::timers::ManualClock> clock_;
  common_utils::runtime::Runtime runtime_;
  common_utils::runtime::EnterGuard enter_;
  SoupSignalling signalling_;
  Answers answers_;
};

TEST_F(SignallingClientTest, PendingHandlersAnswerOnce) {
  add_pending("1.0", answers_.waiter("first"));
  add_pending("1.0", answers_.waiter("second"));  // replaces the first
  // Replacing the entry destroys the first handler, and its destructor gives this answer.
  EXPECT_EQ(answers_.take(), (std::vector<std::string>{"first:Response canceled"}));
  EXPECT_TRUE(answer("1.0", {{"ok", true}}));
  EXPECT_FALSE(answer("1.0", {{"ok", true}}));  // already answered
  EXPECT_FALSE(answer("9.9", {}));              // never asked
  // One entry only: the repeated answer found no handler to resume.
  EXPECT_EQ(answers_.take(), (std::vector<std::string>{"second:{\"ok\":true}"}));

  add_pending("2.0", answers_.waiter("a"));
  add_pending("2.1", answers_.waiter("b"));
  (void)act(SoupActionClearPendingResponseHandlers{});
  (void)act(SoupActionClearPendingResponseHandlers{});
  // The second clear met an empty map and added nothing.
  auto cleared = answers_.take();
  // Sorted so that the check does not depend on the order in which the map drops its handlers.
  std::sort(cleared.begin(), cleared.end());
  EXPECT_EQ(cleared, (std::vector<std::string>{"a:Response canceled", "b:Response canceled"}));
}

// Only a consumer request that timed out has its late answer's consumer closed, once: an
// answered request's consumer is in use, even when the server repeats the answer.
TEST_F(SignallingClientTest, OnlyATimedOutConsumerRequestIsClaimedAndOnce) {
  const struct {
    const char* label;
    bool names_consumer;
    std::optional<Kind> ended_by;  // none: answered
    bool claimed;
  } cases[] = {
      {"consumer request timed out", true, Kind::ResponseReceiveTimeout, true},
      {"consumer request answered", true, std::nullopt, false},
      {"consumer request cancelled", true, Kind::ResponseCanceled, false},
      {"other request timed out", false, Kind::ResponseReceiveTimeout, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own key, "5.0" to "5.3", so no claim can match another case's request.
    const auto key = "5." + std::to_string(n++);
    add_pending(key, answers_.waiter(key), c.names_consumer);
    if (c.ended_by) {
      (void)act(SoupActionHandlePendingResponse{
          {}, key, common_utils::errors::fail(SignallingError::plain(*c.ended_by))});
    } else {
      EXPECT_TRUE(answer(key, {{"consumerParameters", {{"id", "c"}}}}));
    }
    EXPECT_EQ(act(SoupActionClaimTimedOutConsumerRequest{{}, key}).value(), c.claimed);
    // A successful claim removed the key, and in the other cases it was never recorded, so a
    // second claim fails for all of them.
    EXPECT_FALSE(act(SoupActionClaimTimedOutConsumerRequest{{}, key}).value());
  }
  // Only the latest ones are kept.
  for (std::size_t k = 0; k <= kTimedOutConsumerRequestsKept; ++k) {
    // The bound is inclusive, which makes one key more than the list holds. It starts empty, since
    // the one key recorded above was claimed, so the last push drops exactly "6.0" and leaves
    // "6.1" as the oldest.
    const auto key = "6." + std::to_string(k);
    add_pending(key, answers_.waiter(key), true);
    (void)act(SoupActionHandlePendingResponse{
        {}, key, common_utils::errors::fail(SignallingError::plain(Kind::ResponseReceiveTimeout))});
  }
  EXPECT_FALSE(act(SoupActionClaimTimedOutConsumerRequest{{}, "6.0"}).value());
  EXPECT_TRUE(act(SoupActionClaimTimedOutConsumerRequest{{}, "6.1"}).value());
  (void)answers_.take();
}

TEST_F(SignallingClientTest, EventsReachLiveSubscribersInOrder) {
  (void)act(SoupActionEmitSignallingEvent{{}, SignallingEvent::RoomDeleted});  // nobody hears it
  // Two subscribers: the first loses its receiver before anything is emitted, and must not keep
  // the second from hearing the events.
  auto [gone_sender, gone] = mpsc::unbounded_channel<SignallingEvent>();
  auto [kept_sender, kept] = mpsc::unbounded_channel<SignallingEvent>();
  (void)act(SoupActionAddSignallingEventSubscriber{{}, std::move(gone_sender)});
  (void)act(SoupActionAddSignallingEventSubscriber{{}, std::move(kept_sender)});
  { auto dropped = std::move(gone); }
  (void)act(SoupActionEmitSignallingEvent{{}, SignallingEvent::Reconnected});
  (void)act(SoupActionEmitSignallingEvent{{}, SignallingEvent::ReconnectFailed});
  // RoomDeleted was emitted before anyone subscribed and is not replayed, so Reconnected comes
  // first.
  EXPECT_EQ(kept.try_recv(), SignallingEvent::Reconnected);
  EXPECT_EQ(kept.try_recv(), SignallingEvent::ReconnectFailed);
  EXPECT_EQ(kept.try_recv(), std::nullopt);
  // No handler before join or after leave: actions are dropped.
  (void)act(SoupActionEmitSignallingAction{{}, SignallingAction(StaleWebsocket{})});
}

TEST_F(SignallingClientTest, RequestWithoutChannelFailsAtOnceAndNeverTimesOut) {
  // Nothing advances the manual clock here, so the call can return only because the request
  // failed, not because it timed out.
  auto result =
      runtime_.handle().block_on(signalling_.send_soup_msg_with_response(pause_consumer()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::ChannelNotOpen);
  // Its time-out task was ended with the answer.
  EXPECT_TRUE(clock_->wait_for_sleepers(0, kWait));
}

TEST_F(SignallingClientTest, UnansweredRequestTimesOutAfterTenSeconds) {
  // The test keeps the receiving end and puts the sender into the client's outgoing slot, so a
  // request finds a channel and its JSON can be read back here.
  auto [outgoing, wire] = mpsc::unbounded_channel<nlohmann::json>();
  runtime_.handle().block_on(
      [](SoupSignalling s, OutboundSender sender) -> boost::asio::awaitable<void> {
        *co_await s.bundle()->outgoing.write() = std::move(sender);
      }(signalling_, std::move(outgoing)));
  runtime_.handle().block_on(signalling_.send_soup_msg_with_response_callback(
      resume_consumer(), std::nullopt, answers_.waiter("request")));
  auto sent = wire.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["msgStr"], "resume-consumer");
  // The key travels in the message itself, and the late answer below reuses it.
  const std::string key = (*sent)["msgData"]["_sendTs"];
  EXPECT_TRUE(key.ends_with(".0"));  // the first key of a client
  // The clock may move only once the time-out task is asleep. A sleep begun after the advance
  // would count from the later time, and the last millisecond would not end it.
  ASSERT_TRUE(clock_->wait_for_sleepers(1, kWait));
  clock_->advance(std::chrono::milliseconds(9999));
  EXPECT_TRUE(answers_.take().empty());
  // 9999 + 1 = 10000 ms, exactly the limit, so the request must expire on this step and not
  // before.
  clock_->advance(std::chrono::milliseconds(1));
  // The answer arrives from the runtime's threads, so this waits in real time, not on the manual
  // clock.
  ASSERT_TRUE(answers_.wait_for_one(kWait));
  EXPECT_EQ(answers_.take(), (std::vector<std::string>{"request:Timed out waiting for response"}));
  // A late answer finds nobody.
  EXPECT_FALSE(answer(key, {{"_kTs", key}}));
}

TEST_F(SignallingClientTest, SendQueueAnswersEveryMessageWithoutChannel) {
  SoupSendQueue queue(signalling_);
  std::promise<std::string> signal_sent;
  // The waiter fulfils a promise, which also checks that it is called no more than once: a second
  // set_value would throw.
  queue.post(SoupSendQueueMessage(SignalMessage{
      SigBye{},
      send_waiter([&](SendResult r) { signal_sent.set_value(r ? "ok" : r.error().to_string()); }),
      core_types::PeerId::new_random()}));
  auto future = signal_sent.get_future();
  // Bounded, so a message that is never answered fails the test instead of blocking it in get().
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(future.get(), "Channel not open");
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing

namespace ploxa::soup::signalling::testing {
namespace {

class CancellationTest : public RuntimeFixture {};

TEST_F(CancellationTest, AWaitEndsWhenCancelledAndAfterwardsAtOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto cancel = std::make_shared<Cancellation>();
  auto [sender, receiver] = mpsc::unbounded_channel<int>();
  // The silent sender stays alive in this scope. Were it dropped, recv() could end by itself and
  // win the race below.
  auto [silent, quiet] = mpsc::unbounded_channel<int>();
  (void)common_utils::runtime::spawn(
      [](CancelFlag flag, mpsc::UnboundedReceiver<int> nothing,
         mpsc::UnboundedSender<int> done) -> boost::asio::awaitable<void> {
        // The || operator finishes with whichever wait ends first and cancels the other; the index
        // is 0 for recv() and 1 for the flag.
        auto first = co_await (nothing.recv() || flag->wait());
        (void)done.send(static_cast<int>(first.index()));
      }(cancel, std::move(quiet), std::move(sender)));
  EXPECT_FALSE(cancel->is_cancelled());
  // The task may or may not have reached its wait by now; the flag has to win in both cases.
  cancel->cancel();
  EXPECT_EQ(next(receiver, 2s), 1);
  EXPECT_TRUE(cancel->is_cancelled());
  // Already cancelled, so a new wait has to return without another cancel().
  run(cancel->wait(), 1s);
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing
