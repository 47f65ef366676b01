/*
 * Checks how three kinds of channel deliver, end and refuse: a queue with copyable senders, a
 * single-use answer and a broadcast. Tests end one side by moving it into a local of an inner
 * block, then look at what the other side reports. Awaited receives are driven by block_on_within
 * on a manual runtime, blocking ones need no runtime. For the queue and the single-use channel,
 * send returns nothing on success and hands the value back on refusal, so EXPECT_FALSE around a
 * send means it was accepted; a broadcast send returns the number of receivers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ploxa/common_utils/runtime/broadcast.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/common_utils/runtime/oneshot.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::common_utils::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing::block_on_within;
using testing::ManualRuntime;

TEST(MpscTest, DeliversInOrderAndEndsOnlyAfterTheBufferIsDrained) {
  ManualRuntime rt;
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  {
    // This copy dies with the block while tx lives on, so the channel must stay open and still
    // accept 3.
    auto second = tx;
    EXPECT_FALSE(tx.send(1));
    EXPECT_FALSE(second.send(2));
  }
  EXPECT_FALSE(tx.send(3));
  { auto drop = std::move(tx); }
  auto got = block_on_within(rt.handle(), [](auto& receiver) -> awaitable<std::vector<int>> {
    // The loop ends on the empty result, which may come only after the last sender has gone and 1,
    // 2 and 3 have been read.
    std::vector<int> out;
    while (auto item = co_await receiver.recv()) out.push_back(*item);
    co_return out;
  }(rx));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(MpscTest, WaitingReceiverWakesForASendFromAnotherThread) {
  ManualRuntime rt;
  auto [tx, rx] = mpsc::unbounded_channel<std::string>();
  // The thread sends through its own copy, so its end does not close the channel. The yield only
  // makes it likelier that the receiver is already waiting; the result is the same in either
  // order.
  std::thread sender([tx = tx] {
    std::this_thread::yield();
    EXPECT_FALSE(tx.send("hello"));
  });
  auto got = block_on_within(rt.handle(), rx.recv());
  sender.join();
  EXPECT_EQ(got, "hello");
}

TEST(MpscTest, DroppedReceiverDestroysBufferedItemsAndRefusesSends) {
  auto [tx, rx] = mpsc::unbounded_channel<std::shared_ptr<int>>();
  auto item = std::make_shared<int>(7);
  EXPECT_FALSE(tx.send(item));
  // One count is the local pointer, the other the buffered copy. Back at 1 after the receiver's
  // end, the buffer was destroyed although tx still exists.
  EXPECT_EQ(item.use_count(), 2);
  { auto drop = std::move(rx); }
  EXPECT_EQ(item.use_count(), 1);
  auto back = tx.send(item);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, item);
  EXPECT_TRUE(tx.is_closed());
}

TEST(MpscTest, ClosedReceiverStillYieldsWhatWasBuffered) {
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  EXPECT_FALSE(tx.send(1));
  rx.close();
  // After close() the new value is handed back, but 1 stays readable. The last receive then
  // returns empty instead of blocking, even with tx alive.
  EXPECT_EQ(tx.send(2), 2);
  EXPECT_EQ(rx.blocking_recv(), 1);
  EXPECT_EQ(rx.blocking_recv(), std::nullopt);
}

TEST(MpscTest, ReceiveCancelledByATimeOutLosesNothing) {
  ManualRuntime rt;
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  std::thread advance([clock = rt.clock] {
    // The clock may move only once the timeout is sleeping on it. Advanced earlier, the second
    // would pass before the deadline was set, and nothing else here moves the clock.
    ASSERT_TRUE(clock->wait_for_sleepers(1, testing::kLimit));
    clock->advance(1s);
  });
  auto first = block_on_within(rt.handle(), timers::platform_independent_timeout(1s, rx.recv()));
  advance.join();
  EXPECT_FALSE(first.ok());
  EXPECT_FALSE(tx.send(5));
  EXPECT_EQ(block_on_within(rt.handle(), rx.recv()), 5);
}

TEST(OneshotTest, OutcomesByWhatTheSenderDid) {
  ManualRuntime rt;
  struct Row {
    const char* label;
    bool send;
    bool drop_sender;
    std::optional<int> expected;
  };
  const Row rows[] = {
      {"sent before the receiver waits", true, false, 42},
      {"sender dropped unsent", false, true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto [tx, rx] = oneshot::channel<int>();
    if (row.send) {
      EXPECT_FALSE(tx.send(42));
    }
    // In the first row the sender outlives the receive, so the value alone must complete it; in
    // the second, the sender's destruction must.
    if (row.drop_sender) {
      auto drop = std::move(tx);
    }
    auto got = block_on_within(rt.handle(), rx.recv());
    if (row.expected) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value(), *row.expected);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), "oneshot canceled");
      EXPECT_EQ(got.error().diagnostic(), "Canceled");
    }
  }
}

TEST(OneshotTest, SendToAGoneReceiverHandsTheValueBack) {
  auto [tx, rx] = oneshot::channel<std::string>();
  EXPECT_FALSE(tx.is_closed());
  { auto drop = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.send("answer"), "answer");
}

TEST(OneshotTest, BlockingReceiverOutsideTheRuntimeWakesOnSendAndOnDrop) {
  for (bool send : {true, false}) {
    SCOPED_TRACE(send ? "send" : "drop");
    auto [tx, rx] = oneshot::channel<int>();
    // The thread owns the sender. With send false it does nothing, and the destruction of its
    // closure is what wakes the blocked receiver with an error.
    std::thread answerer([send, tx = std::move(tx)]() mutable {
      if (send) {
        EXPECT_FALSE(tx.send(9));
      }
    });
    auto got = rx.blocking_recv();
    answerer.join();
    EXPECT_EQ(got.ok(), send);
  }
}

TEST(BroadcastTest, EveryReceiverGetsEveryValueThenClosed) {
  ManualRuntime rt;
  auto [tx, first] = broadcast::channel<int>(4);
  // Subscribed before the first send, so both sends count 2 receivers. The two values fit the
  // capacity of 4 and nobody lags.
  auto second = tx.subscribe();
  EXPECT_EQ(tx.send(1), 2u);
  EXPECT_EQ(tx.send(2), 2u);
  { auto drop = std::move(tx); }
  // The receivers are read one after the other, with the sender already gone: what the first reads
  // must remain there for the second.
  for (auto* rx : {&first, &second}) {
    auto got =
        block_on_within(rt.handle(), [](auto& receiver) -> awaitable<std::vector<std::string>> {
          std::vector<std::string> out;
          while (true) {
            auto item = co_await receiver.recv();
            if (!item.ok()) {
              out.push_back(item.error().text());
              co_return out;
            }
            out.push_back(std::to_string(item.value()));
          }
        }(*rx));
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "channel closed"}));
  }
}

TEST(BroadcastTest, SlowReceiverLearnsHowManyItMissed) {
  ManualRuntime rt;
  auto [tx, rx] = broadcast::channel<int>(2);
  // Five sends into a capacity of 2 keep only 4 and 5. The first receive reports the 3 lost values
  // as an error, and the next ones carry on from 4.
  for (int i = 1; i <= 5; ++i) (void)tx.send(i);
  auto lagged = block_on_within(rt.handle(), rx.recv());
  ASSERT_FALSE(lagged.ok());
  EXPECT_EQ(lagged.error().text(), "channel lagged by 3");
  EXPECT_EQ(block_on_within(rt.handle(), rx.recv()).value(), 4);
  EXPECT_EQ(block_on_within(rt.handle(), rx.recv()).value(), 5);
}

TEST(BroadcastTest, SendWithoutReceiversReachesNobody) {
  auto [tx, rx] = broadcast::channel<int>(1);
  { auto drop = std::move(rx); }
  // Having no receiver left is reported as a count of 0, not by handing the value back.
  EXPECT_EQ(tx.send(1), 0u);
}

}  // namespace
}  // namespace ploxa::common_utils::runtime
