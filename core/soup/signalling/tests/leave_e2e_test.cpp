// Leaving while other work is under way on the connection: a signal taken from the send queue,
// a recovery whose room lookup ends during the leave. The leave and that work must both end.
#include "e2e_fixture.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/soup/signalling/send_queue.h"

namespace ploxa::soup::signalling::testing {
namespace {

// A WebSocket channel whose close takes 400 ms, as a server slow to answer the close frame; it
// reports each close as it begins.
class SlowClosingChannel final : public SignalChannel {
 public:
  explicit SlowClosingChannel(mpsc::UnboundedSender<int> closing) : closing_(std::move(closing)) {}

  boost::asio::awaitable<ChannelResult<std::pair<OutboundSender, ChannelEvents>>> open(
      std::string url) override {
    co_return co_await inner_.open(std::move(url));
  }
  boost::asio::awaitable<ChannelResult<void>> send_now(const nlohmann::json& value) override {
    co_return co_await inner_.send_now(value);
  }
  boost::asio::awaitable<ChannelResult<void>> send_last(const nlohmann::json& value) override {
    co_return co_await inner_.send_last(value);
  }
  void start_healthcheck(HealthCheck check, common_utils::timers::Duration period) override {
    inner_.start_healthcheck(std::move(check), period);
  }
  boost::asio::awaitable<ChannelResult<void>> close() override {
    (void)closing_.send(0);
    co_await common_utils::timers::sleep(400ms);
    co_return co_await inner_.close();
  }
  bool has_socket() const override { return inner_.has_socket(); }

 private:
  WsSignalChannel inner_;
  mpsc::UnboundedSender<int> closing_;
};

// The room lookup over HTTP that, once held, reports each finished lookup and hands its answer
// back only when released.
class HeldRoomLookup final : public RoomLookup {
 public:
  HeldRoomLookup(std::shared_ptr<RoomLookup> inner, mpsc::UnboundedSender<int> looked_up,
                 mpsc::UnboundedReceiver<int> releases)
      : inner_(std::move(inner)),
        looked_up_(std::move(looked_up)),
        releases_(std::move(releases)) {}

  boost::asio::awaitable<RoomLookupOutcome> retry_lookup_room(
      std::optional<std::string> proxy, common_utils::url::UrlParameters room,
      std::optional<std::string> token, std::optional<core_types::PeerId> session_id,
      int attempts) override {
    auto outcome = co_await inner_->retry_lookup_room(std::move(proxy), std::move(room),
                                                      std::move(token), session_id, attempts);
    if (held_) {
      (void)looked_up_.send(0);
      (void)co_await releases_.recv();
    }
    co_return outcome;
  }
  void hold() { held_ = true; }

 private:
  std::shared_ptr<RoomLookup> inner_;
  mpsc::UnboundedSender<int> looked_up_;
  mpsc::UnboundedReceiver<int> releases_;
  std::atomic<bool> held_ = false;
};

class LeaveE2eTest : public SignallingE2eTest {
 protected:
  LeaveE2eTest() {
    auto [closing_sender, closing] = mpsc::unbounded_channel<int>();
    auto [looked_up_sender, looked_up] = mpsc::unbounded_channel<int>();
    auto [release_sender, releases] = mpsc::unbounded_channel<int>();
    closing_.emplace(std::move(closing));
    looked_up_.emplace(std::move(looked_up));
    release_.emplace(std::move(release_sender));
    held_lookup_ =
        std::make_shared<HeldRoomLookup>(lookup_, std::move(looked_up_sender), std::move(releases));
    create_signalling([&](SignallingOptions& options) {
      options.room_lookup = held_lookup_;
      options.channel_factory = [closing_sender] {
        return std::make_unique<SlowClosingChannel>(closing_sender);
      };
    });
  }

  // Starts the leave; its end is reported on `left_`.
  void start_leaving() {
    auto [left_sender, left] = mpsc::unbounded_channel<int>();
    left_.emplace(std::move(left));
    (void)common_utils::runtime::spawn(
        [](SoupSignalling signalling,
           mpsc::UnboundedSender<int> done) -> boost::asio::awaitable<void> {
          co_await signalling.disconnect();
          (void)done.send(0);
        }(signalling(), std::move(left_sender)));
  }

  std::optional<mpsc::UnboundedReceiver<int>> closing_;
  std::optional<mpsc::UnboundedReceiver<int>> looked_up_;
  std::optional<mpsc::UnboundedSender<int>> release_;
  std::optional<mpsc::UnboundedReceiver<int>> left_;
  std::shared_ptr<HeldRoomLookup> held_lookup_;
};

// Went wrong: a signal taken from the send queue while the channel was closing hung the leave
// and the queue for ever.
TEST_F(LeaveE2eTest, ASignalQueuedWhileLeavingDoesNotHangTheLeave) {
  ASSERT_TRUE(join());
  SoupSendQueue queue(signalling());
  start_leaving();
  ASSERT_TRUE(next(*closing_));
  std::promise<std::string> sent;
  queue.post(SoupSendQueueMessage(SignalMessage{SigAck{0}, send_waiter([&](SendResult r) {
                                                  sent.set_value(r ? "ok" : r.error().to_string());
                                                }),
                                                call_manager_->id()}));
  EXPECT_TRUE(next(*left_, 5s)) << "the leave hung";
  auto answer = sent.get_future();
  EXPECT_EQ(answer.wait_for(5s), std::future_status::ready) << "the send queue hung";
}

// Went wrong: a recovery whose room lookup ended during the leave hung it, and one that looked
// up after it reconnected the call that had been left.
TEST_F(LeaveE2eTest, ARecoveryThatLooksUpDuringTheLeaveEndsWithoutReconnecting) {
  ASSERT_TRUE(join());
  held_lookup_->hold();
  control("drop", {{"room", room_key_}});
  ASSERT_TRUE(next(*looked_up_));
  start_leaving();
  ASSERT_TRUE(next(*closing_));
  (void)release_->send(0);
  EXPECT_TRUE(next(*left_, 5s)) << "the leave hung";
  EXPECT_EQ(next_event(), SignallingEvent::Disconnected);
  // Nothing after the leave: no new connection, no report of a lost one.
  EXPECT_EQ(next_event(1s), std::nullopt);
  EXPECT_EQ(frames_named("join-for-sig").size(), 1u);
  EXPECT_FALSE(run(signalling().is_connected()));
}

}  // namespace
}  // namespace ploxa::soup::signalling::testing
