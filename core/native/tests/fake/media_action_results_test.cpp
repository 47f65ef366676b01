// The results of the media actions the call manager starts come back to it as their follow-up
// events, whose handlers go on with the work and answer the request: once when the action
// ran, and once with "Task aborted" when it never could.
#include <atomic>
#include <functional>
#include <string>

#include "call_manager_fixture.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/legacy_support/get_metrics_snapshot.h"
#include "ploxa/call_manager/subscription/create_recv_transport.h"
#include "ploxa/call_manager/subscription/reconnect_recv_transport.h"
#include "ploxa/soup/media/emitter.h"
#include "ploxa/soup/media/send_transport.h"

namespace ploxa::soup::media::testing {
namespace {

namespace cm = call_manager;
namespace ev = call_manager::events;

class ActionResultsTest : public CallManagerOverEmitterTest {
 protected:
  template <class E>
  std::string ask(E event) {
    auto answer = common_utils::testing::block_on_within(
        shared_runtime().handle(), call_manager_->post_and_wait_async(std::move(event)));
    if (!answer.ok()) return "cancelled";
    auto value = std::move(answer).value();
    if constexpr (std::is_same_v<decltype(value), std::vector<cm::PeerConnectionSnapshot>>) {
      return "ok " + std::to_string(value.size());
    } else {
      return value.ok() ? std::string("ok") : "err: " + value.error().text();
    }
  }

  void load() {
    auto caps = wire_json::from_value<mediasoupclient::RtpCapabilities>(router_capabilities());
    std::promise<ManagerResult<void>> loaded;
    auto future = loaded.get_future();
    emitter_->queue()->post_with_callback(
        MediasoupManagerActionEnsureLoaded{std::move(caps).value()},
        [&loaded](ManagerResult<void> result) { loaded.set_value(std::move(result)); });
    ASSERT_TRUE(common_utils::testing::get_within(future).ok());
  }

  struct Row {
    const char* label;
    std::function<std::string()> ask;
    std::string answer;
    std::string follow_up_line;  // what only the follow-up event's handler logs
  };
  void run(const Row& row) {
    SCOPED_TRACE(row.label);
    const std::size_t before = logged_starting(row.follow_up_line);
    EXPECT_EQ(row.ask(), row.answer);
    EXPECT_EQ(logged_starting(row.follow_up_line), before + 1);
  }
};

TEST_F(ActionResultsTest, EachResultReachesTheCallManagerOnce) {
  load();
  const Row rows[] = {
      {"create recv transport", [&] { return ask(ev::CallManagerEventCreateRecvTransport{}); },
       "ok", "Recv transport successfully created"},
      {"recreate recv transport", [&] { return ask(ev::CallManagerEventReconnectRecvTransport{}); },
       "ok", "Updating track subscriptions: reconnection"},
  };
  for (const auto& row : rows) run(row);
  ASSERT_TRUE(queue_create_send_transport(*emitter_).ok());
  EXPECT_EQ(sfu_->requests("create-transport").size(), 3U);
  // Both transports answer for the snapshot.
  mediaclient::Fake::stats = nlohmann::json::parse(
      R"([{"type":"transport","timestamp":1,"id":"T","dtlsState":"connected","bytesSent":1,
            "bytesReceived":2}])");
  EXPECT_EQ(ask(ev::CallManagerEventGetMetricsSnapshot{}), "ok 2");
}

// A leave that begins while a snapshot reads its first transport: that read is the snapshot's
// last, and the collector hears no snapshot, so the leave's teardown does not queue behind the
// other reads. A snapshot asked for afterwards, while the call is still joined, reads both.
TEST_F(ActionResultsTest, SnapshotEndsAtTheReadUnderWayWhenItsCallBeginsToLeave) {
  load();
  ASSERT_EQ(ask(ev::CallManagerEventCreateRecvTransport{}), "ok");
  ASSERT_TRUE(queue_create_send_transport(*emitter_).ok());
  mediaclient::Fake::stats = nlohmann::json::parse(
      R"([{"type":"transport","timestamp":1,"id":"T","dtlsState":"connected","bytesSent":1,
            "bytesReceived":2}])");
  std::atomic<int> reads{0};
  struct Unhook {
    ~Unhook() { mediaclient::Fake::on_stats = nullptr; }
  } unhook;
  mediaclient::Fake::on_stats = [&] {
    if (reads++ == 0) call_manager_->begin_leave();
  };
  EXPECT_EQ(ask(ev::CallManagerEventGetMetricsSnapshot{}), "ok 0");
  EXPECT_EQ(reads.load(), 1);
  reads = 1;  // no second leave
  EXPECT_EQ(ask(ev::CallManagerEventGetMetricsSnapshot{}), "ok 2");
  EXPECT_EQ(reads.load(), 3);
}

TEST_F(ActionResultsTest, ActionThatNeverRanStillAnswersOnceWithTaskAborted) {
  // A task that throws ends the queue's worker: later posts are refused unrun.
  emitter_->queue()->post_with_callback(
      Inspect{[](MediasoupManagerState&) { throw std::runtime_error("worker ends"); }},
      [](ManagerResult<void>) {});
  const Row rows[] = {
      {"create recv transport", [&] { return ask(ev::CallManagerEventCreateRecvTransport{}); },
       "err: Task aborted", "Failed to create recv transport: Task aborted"},
      {"recreate recv transport", [&] { return ask(ev::CallManagerEventReconnectRecvTransport{}); },
       "err: Task aborted", "Error recreating recv transport: Task aborted"},
      // The collector still hears an answer: no snapshots.
      {"metrics snapshot", [&] { return ask(ev::CallManagerEventGetMetricsSnapshot{}); }, "ok 0",
       "Failed to get metrics snapshot: "},
  };
  for (const auto& row : rows) run(row);
  EXPECT_TRUE(sfu_->requests("create-transport").empty());
}

}  // namespace
}  // namespace ploxa::soup::media::testing
