// The call manager's media action emitter over the media session manager, with a real call
// manager loop: the manager's reports reach the call manager as events, follow-up events are
// posted while the call manager exists.
#include "media_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/lifecycle/network_status_updated.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/mediasoupclient/typed_handles/typed_handles.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/telemetry/records.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::native {
namespace {

namespace cm = call_manager;
namespace media = soup::media;
namespace mpsc = common_utils::runtime::mpsc;
using namespace std::chrono_literals;
using common_utils::testing::kLimit;

class NoSfu final : public cm::ExternalSfuEmitter {
 public:
  void set_call_manager(std::weak_ptr<cm::CallManager>) override {}
  void send_signal(cm::Signal, std::string, core_types::PeerId) override {}
  void send_and_log_failure(std::string, cm::SoupRequest) override {}
  void send_with_response(cm::SoupRequest, std::optional<common_utils::timers::Duration>,
                          cm::UniqueFunction<void(cm::SfuResponse)>) override {}
};

// A signalling client that answers every request with an empty answer.
class QuietSignalling final : public media::MediaSignalling {
 public:
  boost::asio::awaitable<media::SoupResponseResult> send_with_response(
      media::SoupRequest, std::optional<media::Duration>) override {
    co_return soup::signalling::SoupResponse{nlohmann::json::object()};
  }
  boost::asio::awaitable<void> send_with_response_callback(
      media::SoupRequest, std::optional<media::Duration>,
      media::SoupResponseWaiterPtr waiter) override {
    std::move(*waiter).on_result(soup::signalling::SoupResponse{nlohmann::json::object()});
    co_return;
  }
  boost::asio::awaitable<bool> is_connected() override { co_return true; }
};

// One runtime for the process: a released manager's thread may still run its last teardown on
// it after the test that made it.
common_utils::runtime::Runtime& shared_runtime() {
  static auto* shared = new common_utils::runtime::Runtime(
      {.worker_threads = 2, .clock = std::make_shared<common_utils::timers::ManualClock>()});
  return *shared;
}

// No ICE service: the room's servers, or none.
media::ManagerDeps offline_deps() {
  media::ManagerDeps deps;
  deps.ice.fetch = [](std::string, std::optional<std::string>)
      -> boost::asio::awaitable<std::optional<media::SfuIceConfig>> { co_return std::nullopt; };
  return deps;
}

// Counts its own destruction: stands for a responder a follow-up event would carry.
struct Carried {
  std::shared_ptr<std::atomic<int>> dropped;
  explicit Carried(std::shared_ptr<std::atomic<int>> d) : dropped(std::move(d)) {}
  Carried(Carried&& other) noexcept : dropped(std::move(other.dropped)) {}
  ~Carried() {
    if (dropped) ++*dropped;
  }
};

class MediaPortFixture : public ::testing::Test {
 protected:
  MediaPortFixture() : enter(shared_runtime().handle()) {
    static auto library = mediasoupclient::native::MediaSoupClient::initialize();
  }
  ~MediaPortFixture() override {
    EXPECT_EQ(common_utils::testing::join_test_threads(), 0u);
    common_utils::log::set_subscriber(nullptr);
  }

  std::shared_ptr<common_utils::testing::LogRecorder> logs =
      common_utils::testing::LogRecorder::install();
  common_utils::runtime::EnterGuard enter;
  std::shared_ptr<media::MediaSignalling> signalling = std::make_shared<QuietSignalling>();
};

class MediaPortTest : public MediaPortFixture {
 protected:
  MediaPortTest() {
    auto [sender, receiver] = mpsc::unbounded_channel<cm::Emittable>();
    events.emplace(std::move(receiver));
    port = std::make_shared<MediasoupEmitterPort>(
        std::make_shared<media::MediasoupEmitter>(nullptr, signalling, offline_deps()));
    call_manager =
        cm::CallManager::create(nullptr, cm::ExternalEventEmitter(std::move(sender)),
                                std::make_shared<NoSfu>(), port, core_types::PeerId::new_random());
  }

  // The next host event, or none within the limit (real time: the runtime's clock is manual).
  std::optional<cm::Emittable> next_event(std::chrono::milliseconds limit = 3s) {
    auto got = std::make_shared<std::promise<std::optional<cm::Emittable>>>();
    auto future = got->get_future();
    auto* receiver = &*events;
    auto task = common_utils::runtime::spawn(
        shared_runtime().handle(),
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
    std::promise<void> ran;
    auto future = ran.get_future();
    port->media().send_with_responder(media::MediasoupManagerActionTeardown{},
                                      [&ran](media::ManagerResult<void>) { ran.set_value(); });
    ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
  }

  std::optional<mpsc::UnboundedReceiver<cm::Emittable>> events;
  std::shared_ptr<MediasoupEmitterPort> port;
  std::shared_ptr<cm::CallManager> call_manager;
};

// After a leave the new manager had no network-status callback: status changes of the next
// session's transports never reached the host.
TEST_F(MediaPortTest, RecreatedManagerStillReportsNetworkStatus) {
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    if (session > 0) port->recreate();
    port->media().queue()->post(media::MediasoupManagerActionSendNetworkConnectionStatusEvent{
        media::NetworkEventType::Interrupted, media::NetworkConnectionType::RecvTransport});
    auto event = next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event, (nlohmann::json{{"action", "network-connection-status-updated"},
                                            {"event", "interrupted"},
                                            {"connection", "recvTransport"}}));
  }
}

TEST_F(MediaPortTest, FollowUpEventReachesTheCallManager) {
  auto dropped = std::make_shared<std::atomic<int>>(0);
  port->send_with_response(
      media::MediasoupManagerActionTeardown{},
      [carried = Carried(dropped)](media::ManagerResult<void> result) {
        EXPECT_TRUE(result.ok());
        return cm::events::CallManagerEventNetworkStatusUpdated{
            cm::NetworkConnectionStatusUpdatedEvent{media::NetworkEventType::Connected,
                                                    media::NetworkConnectionType::SendTransport}};
      });
  auto event = next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->event.value("connection", ""), "sendTransport");
}

TEST_F(MediaPortTest, ResultForAnEndedCallManagerIsDropped) {
  auto dropped = std::make_shared<std::atomic<int>>(0);
  auto made = std::make_shared<std::atomic<int>>(0);
  call_manager.reset();  // the loop ends; the port's handle no longer upgrades
  port->send_with_response(media::MediasoupManagerActionTeardown{},
                           [carried = Carried(dropped), made](media::ManagerResult<void>) {
                             ++*made;
                             return cm::events::CallManagerEventNetworkStatusUpdated{};
                           });
  fence();
  EXPECT_EQ(*made, 0);
  EXPECT_GE(*dropped, 1);  // what the event would have carried is released (a responder cancels)
}

// The call manager's continuations hear the manager's failure in the manager's own words.
TEST_F(MediaPortTest, ContinuationHearsTheManagersErrorText) {
  std::promise<media::ManagerResult<mediasoupclient::RtpCapabilities>> own;
  auto own_future = own.get_future();
  port->media().rtp_capabilities(
      [&own](media::ManagerResult<mediasoupclient::RtpCapabilities> r) { own.set_value(r); });
  std::promise<cm::MediasoupOutcome<mediasoupclient::RtpCapabilities>> heard;
  auto future = heard.get_future();
  port->rtp_capabilities([&heard](cm::MediasoupOutcome<mediasoupclient::RtpCapabilities> r) {
    heard.set_value(std::move(r));
  });
  ASSERT_EQ(own_future.wait_for(kLimit), std::future_status::ready);
  ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
  auto expected = own_future.get();
  auto result = future.get();
  ASSERT_FALSE(expected.ok());  // the device is not loaded
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), expected.error().text());
  // The manager's error itself, not only its text.
  ASSERT_NE(result.error().manager_error(), nullptr);
  EXPECT_EQ(result.error().manager_error()->diagnostic(), expected.error().diagnostic());
}

using MediaPortDeathTest = MediaPortFixture;

TEST_F(MediaPortDeathTest, FollowUpWithoutCallManagerIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MediasoupEmitterPort lonely(
            std::make_shared<media::MediasoupEmitter>(nullptr, signalling, offline_deps()));
        lonely.send_with_response(media::MediasoupManagerActionTeardown{},
                                  [](media::ManagerResult<void>) {
                                    return cm::events::CallManagerEventNetworkStatusUpdated{};
                                  });
      },
      "set_call_manager was not invoked");
}

}  // namespace
}  // namespace ploxa::native
