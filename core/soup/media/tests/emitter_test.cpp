// The media action emitter between a real call manager loop and the manager's queue: posting
// with a logged failure, with a follow-up event, with a responder; replacing the manager.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fake_signalling.h"
#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/lifecycle/network_status_updated.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/soup/media/emitter.h"

namespace ploxa::soup::media {
namespace {

namespace cm = call_manager;
namespace mpsc = common_utils::runtime::mpsc;
using namespace std::chrono_literals;
using testing::Inspect;
using testing::kLimit;
using testing::ManagerFixture;

class NoSfu final : public cm::ExternalSfuEmitter {
 public:
  void set_call_manager(std::weak_ptr<cm::CallManager>) override {}
  void send_signal(cm::Signal, std::string, core_types::PeerId) override {}
  void send_and_log_failure(std::string, cm::SoupRequest) override {}
  void send_with_response(cm::SoupRequest, std::optional<common_utils::timers::Duration>,
                          cm::UniqueFunction<void(cm::SfuResponse)>) override {}
};

// Counts its own destruction: stands for a responder a follow-up event would carry.
struct Carried {
  std::shared_ptr<std::atomic<int>> dropped;
  explicit Carried(std::shared_ptr<std::atomic<int>> d) : dropped(std::move(d)) {}
  Carried(Carried&& other) noexcept : dropped(std::move(other.dropped)) {}
  ~Carried() {
    if (dropped) ++*dropped;
  }
};

class EmitterTest : public ManagerFixture {
 protected:
  EmitterTest() {
    auto [sender, receiver] = mpsc::unbounded_channel<cm::Emittable>();
    events.emplace(std::move(receiver));
    emitter = std::make_shared<MediasoupEmitter>(nullptr, signalling, offline_deps());
    call_manager = cm::CallManager::create(nullptr, cm::ExternalEventEmitter(std::move(sender)),
                                           std::make_shared<NoSfu>(), emitter,
                                           core_types::PeerId::new_random());
  }

  // The next host event, or none within the limit (real time: the runtime's clock is manual).
  std::optional<cm::Emittable> next_event(std::chrono::milliseconds limit = 3s) {
    auto got = std::make_shared<std::promise<std::optional<cm::Emittable>>>();
    auto future = got->get_future();
    auto* receiver = &*events;
    auto task = common_utils::runtime::spawn(
        rt.handle(),
        [](auto got_in, auto* from) -> boost::asio::awaitable<void> {
          got_in->set_value(co_await from->recv());
        }(got, receiver),
        nullptr);
    if (future.wait_for(limit) != std::future_status::ready) {
      task.abort();
      return std::nullopt;
    }
    return future.get();
  }
  // Waits until everything posted to the current manager before has run.
  void fence() {
    ASSERT_TRUE(
        common_utils::testing::block_on_within(
            rt.handle(), emitter->queue()->post_and_await(Inspect{[](MediasoupManagerState&) {}}))
            .ok());
  }

  std::optional<mpsc::UnboundedReceiver<cm::Emittable>> events;
  std::shared_ptr<MediasoupEmitter> emitter;
  std::shared_ptr<cm::CallManager> call_manager;
};

// After a leave the new manager had no network-status callback: status changes of the next
// session's transports never reached the host.
TEST_F(EmitterTest, RecreatedManagerStillReportsNetworkStatus) {
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    if (session > 0) emitter->recreate();
    emitter->queue()->post(MediasoupManagerActionSendNetworkConnectionStatusEvent{
        NetworkEventType::Interrupted, NetworkConnectionType::RecvTransport});
    auto event = next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event, (nlohmann::json{{"action", "network-connection-status-updated"},
                                            {"event", "interrupted"},
                                            {"connection", "recvTransport"}}));
  }
}

TEST_F(EmitterTest, FailedActionIsLoggedWithItsLabel) {
  emitter->send_and_log_error("JoinAsNewPeer EnsureLoaded",
                              MediasoupManagerActionRtpCapabilities{});
  emitter->send_and_log_error("quiet", MediasoupManagerActionTeardown{});
  fence();
  std::vector<std::string> failures;
  for (const auto& m : rt.logs->messages()) {
    if (m.rfind("Mediasoup action ", 0) == 0) failures.push_back(m);
  }
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].rfind("Mediasoup action JoinAsNewPeer EnsureLoaded failed: "
                              "MediaSoupClientError(",
                              0),
            0U)
      << failures[0];
}

TEST_F(EmitterTest, FollowUpEventReachesTheCallManager) {
  auto dropped = std::make_shared<std::atomic<int>>(0);
  emitter->send_with_response(MediasoupManagerActionTeardown{}, [carried = Carried(dropped)](
                                                                    ManagerResult<void> result) {
    EXPECT_TRUE(result.ok());
    return cm::events::CallManagerEventNetworkStatusUpdated{cm::NetworkConnectionStatusUpdatedEvent{
        NetworkEventType::Connected, NetworkConnectionType::SendTransport}};
  });
  auto event = next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->event.value("connection", ""), "sendTransport");
}

TEST_F(EmitterTest, ResultForAnEndedCallManagerIsDropped) {
  auto dropped = std::make_shared<std::atomic<int>>(0);
  auto made = std::make_shared<std::atomic<int>>(0);
  call_manager.reset();  // the loop ends; the emitter's handle no longer upgrades
  emitter->send_with_response(MediasoupManagerActionTeardown{},
                              [carried = Carried(dropped), made](ManagerResult<void>) {
                                ++*made;
                                return cm::events::CallManagerEventNetworkStatusUpdated{};
                              });
  fence();
  EXPECT_EQ(*made, 0);
  EXPECT_GE(*dropped, 1);  // what the event would have carried is released (a responder cancels)
}

TEST_F(EmitterTest, ActionQueuedBeforeRecreateRunsOnTheOldQueue) {
  std::atomic<bool> ran{false};
  auto answered = std::make_shared<std::promise<std::string>>();
  auto answer = answered->get_future();
  emitter->send_with_responder(
      Inspect{[&](MediasoupManagerState&) { ran = true; }}, [answered](ManagerResult<void> result) {
        answered->set_value(result.ok() ? "ok" : result.error().diagnostic());
      });
  emitter->recreate();
  ASSERT_EQ(answer.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(answer.get(), "ok");
  EXPECT_TRUE(ran);
}

TEST_F(EmitterTest, ConsumerCloseGoesToTheQueueWithItsLabel) {
  emitter->close_consumer("clear consumer", "c-9", false);
  fence();
  EXPECT_EQ(
      rt.logs->count(
          R"(Mediasoup action clear consumer failed: ConsumerNoLongerExists(ConsumerId("c-9")))"),
      1U);
}

// The host's ICE override reached the manager without its placement.
TEST_F(EmitterTest, IceOverrideKeepsItsPlacement) {
  const IceServers turn{"alice", "s3cret", {"turn:127.0.0.1:3478"}};
  emitter->update_ice_config("Update ice config",
                             UserOverrideIceConfig{IceConfigPlacement::Back, {turn}});
  std::optional<UserOverrideIceConfig> stored;
  ASSERT_TRUE(
      common_utils::testing::block_on_within(
          rt.handle(), emitter->queue()->post_and_await(Inspect{[&](MediasoupManagerState& s) {
            stored = s.pc_config.user_override();
          }}))
          .ok());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (UserOverrideIceConfig{IceConfigPlacement::Back, {turn}}));

  emitter->update_ice_config("Update ice config", std::nullopt);
  ASSERT_TRUE(
      common_utils::testing::block_on_within(
          rt.handle(), emitter->queue()->post_and_await(Inspect{[&](MediasoupManagerState& s) {
            stored = s.pc_config.user_override();
          }}))
          .ok());
  EXPECT_FALSE(stored);
}

using EmitterDeathTest = ManagerFixture;

TEST_F(EmitterDeathTest, FollowUpWithoutCallManagerIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MediasoupEmitter lonely(nullptr, signalling, offline_deps());
        lonely.send_with_response(MediasoupManagerActionTeardown{}, [](ManagerResult<void>) {
          return cm::events::CallManagerEventNetworkStatusUpdated{};
        });
      },
      "set_call_manager was not invoked");
}

}  // namespace
}  // namespace ploxa::soup::media
