// Transport reconnection end to end: our engine and the media client library against the
// local SFU, whose path to one transport is cut (every packet dropped both ways) until that
// transport's ICE is restarted. The transport's state listener follows the manager's posting
// rule onto a real manager queue: the network status, then the reconnection action, whose
// task asks the SFU for "restart-ice" and restarts the transport's ICE.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ploxa/common_utils/runtime/runtime.h"
#include "ploxa/media_testing/sfu_fixture.h"
#include "ploxa/media_testing/strict_observer.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/mediasoupclient/session_api/events.h"
#include "ploxa/mediasoupclient/session_api/transport.h"
#include "ploxa/soup/media/reconnection.h"
#include "ploxa/testing/watchdog.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::media {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webrtc::testing::wait_until;
namespace api = mediasoupclient::api;

// The SFU child answers one request at a time; callers come from several threads.
struct SfuLink {
  // Not owned. SetUp fills it from the base fixture's sfu, and request() dereferences it without a
  // check, so no request may be made before that assignment.
  webrtc::testing::SfuProcess* sfu;
  std::mutex mutex;
  json request(const std::string& method, const json& params) {
    // Held for the whole round trip, not only while sending, so a caller that arrives during
    // another's request blocks its thread until that answer is back.
    std::lock_guard lock(mutex);
    return sfu->request(method, params);
  }
};

// The signalling client as the reconnection uses it: "restart-ice" goes to the SFU.
class SfuSignalling final : public MediaSignalling {
 public:
  explicit SfuSignalling(SfuLink& sfu) : sfu_(sfu) {}
  boost::asio::awaitable<SoupResponseResult> send_with_response(SoupRequest request,
                                                                std::optional<Duration>) override {
    // Any other kind of request records a test failure but still completes with an error, so the
    // reconnection task that awaits it can end instead of hanging.
    const auto* restart = std::get_if<messages::request::RestartIce>(&request.value);
    if (restart == nullptr) {
      ADD_FAILURE() << "unexpected request " << request.name();
      co_return result::fail(SignallingError::response_receive_timeout());
    }
    // A synchronous call inside a coroutine: the thread that runs it is held until the SFU
    // answers. The timeout argument is ignored, so nothing here cuts a slow answer short.
    co_return messages::SoupResponse{
        sfu_.request("restartIce", {{"transportId", restart->transport_id}})};
  }
  boost::asio::awaitable<void> send_with_response_callback(SoupRequest, std::optional<Duration>,
                                                           SoupResponseWaiterPtr) override {
    co_return;
  }
  boost::asio::awaitable<bool> is_connected() override { co_return true; }

 private:
  SfuLink& sfu_;
};

// Writes each reported status as text into a vector shared with the test. The manager owns this
// object, the vector is held jointly, and the mutex is only referenced, so the mutex has to
// outlive the manager.
class Statuses final : public NetworkConnectionStatusCallback {
 public:
  explicit Statuses(std::shared_ptr<std::vector<std::string>> seen, std::mutex& mutex)
      : seen_(std::move(seen)), mutex_(mutex) {}
  void on_network_status_changed(NetworkEventType event,
                                 NetworkConnectionType connection) override {
    std::lock_guard lock(mutex_);
    // Event first, then the connection, with one space between: an interruption on the receive
    // side is stored as "interrupted recvTransport", the exact text the tests compare with.
    seen_->push_back(std::string(core_types::participant::network_event_str(event)) + " " +
                     std::string(core_types::participant::network_connection_str(connection)));
  }

 private:
  std::shared_ptr<std::vector<std::string>> seen_;
  std::mutex& mutex_;
};

// Joins real transports to a manager. install() turns a transport's state changes into manager
// actions, Statuses records what the manager reports in return, and the tests poll that record
// from their own thread while media runs through the SFU.
class ReconnectionE2eTest : public webrtc::testing::SfuFixture {
 protected:
  void SetUp() override {
    SfuFixture::SetUp();
    // Function-local static, so the library is initialized in the first test's SetUp only, and the
    // result is kept until the process ends.
    static auto library = mediasoupclient::native::MediaSoupClient::initialize();
    link.sfu = sfu.get();
    auto caps = wire_json::from_value<mediasoupclient::RtpCapabilities>(router["rtpCapabilities"]);
    ASSERT_TRUE(caps);
    // Has to succeed before a transport is created from the device. The receive test also sends
    // the loaded device's rtp_capabilities() with its consume request.
    ASSERT_TRUE(device.load(std::move(caps).value(), &context->factory()));
    common_utils::runtime::EnterGuard enter(runtime.handle());
    manager = MediasoupManager::create(common_utils::log::current_span(),
                                       std::make_shared<SfuSignalling>(link));
    // Queued before any transport is installed, so the callback is in line ahead of the first
    // status event that a listener can post.
    manager->queue()->post(MediasoupManagerActionSetNetworkConnectionStatusCallback{
        std::make_unique<Statuses>(statuses, statuses_mutex)});
  }
  void TearDown() override {
    // The tasks capture this and use link, so they are finished before the manager and the members
    // are taken down.
    for (auto& request : requests) request.wait();
    // Dropped here rather than by the destructor: statuses_mutex is declared after manager and so
    // would be destroyed first, while the Statuses object held by the manager still refers to it.
    manager.reset();
  }

  // Both tests create their transports here with the relayed flag set, and these are the
  // transports they later cut with "breakIce".
  mediasoupclient::TransportOptions relayed_transport() {
    json t = link.request("createWebRtcTransport", {{"relayed", true}});
    mediasoupclient::TransportOptions options;
    options.id = t["id"];
    options.ice_parameters = t["iceParameters"];
    options.ice_candidates = t["iceCandidates"];
    options.dtls_parameters = t["dtlsParameters"];
    return options;
  }

  // Connects one transport to the SFU and to the manager. It has to run before produce() or
  // consume() on that transport, since the first of these calls for the DTLS connection that the
  // connect handler passes on.
  template <class Direction>
  void install(const std::shared_ptr<api::Transport<Direction>>& transport) {
    // The connect handler captures the id as text. Capturing the shared_ptr would make the
    // transport own itself through its own callback and never be freed.
    const std::string id = transport->id();
    transport->on_connect([this, id](std::string dtls) {
      // Runs on a thread of its own so that the handler returns without waiting for the SFU. The
      // future must be kept: the destructor of a future from std::async blocks until the task
      // ends, so dropping it would make the call synchronous again.
      requests.push_back(std::async(std::launch::async, [this, id, dtls] {
        link.request("connectTransport",
                     {{"transportId", id}, {"dtlsParameters", json::parse(dtls)}});
      }));
    });
    constexpr bool kSend = std::is_same_v<Direction, api::Send>;
    // The slot is filled before the listener is registered, so a reconnection action posted by the
    // listener carries a slot that already has its transport.
    auto slot = std::make_shared<TransportSlot<Direction>>();
    *runtime.handle().block_on(slot->cell.write()) = transport;
    slots.push_back(slot);
    // The manager's posting rule, holding the transport weakly as its listeners do.
    transport->on_connection_state_change(
        [queue = ManagerQueueWeak(manager->queue()), weak = std::weak_ptr(transport), slot,
         signalling = std::make_shared<SfuSignalling>(link), kSend,
         last = std::optional<NetworkEventType>()](std::string state) mutable {
          // A state change that arrives after the manager has gone has no queue to go to and is
          // dropped whole, status and reconnection alike.
          auto strong_queue = queue.lock();
          if (!strong_queue) return;
          const auto connection =
              kSend ? NetworkConnectionType::SendTransport : NetworkConnectionType::RecvTransport;
          // last lives in the closure, one for each transport, which is why the lambda is mutable.
          // A state that maps to no status gives an empty optional and posts nothing.
          if (auto status = network_status_of(state, last)) {
            strong_queue->post(
                MediasoupManagerActionSendNetworkConnectionStatusEvent{*status, connection});
          }
          // Checked only after the status was posted, so an interruption is reported even if the
          // transport has gone. Only "disconnected" asks for a reconnection: "failed" can yield a
          // status but posts no second action.
          auto disconnected = weak.lock();
          if (state != "disconnected" || !disconnected) return;
          // The action takes over the strong reference, so the transport cannot be freed while the
          // action waits in the queue.
          strong_queue->post(MediasoupManagerActionTryToReconnectDisconnectedTransport<Direction>{
              std::move(disconnected), signalling, slot});
        });
  }

  // Opens a send transport and produces one video track on it. The connect and produce handlers
  // are set before produce(), which relies on both. The producer stays in the fixture; the caller
  // gets the transport and closes both.
  std::shared_ptr<api::Transport<api::Send>> publish() {
    auto send = std::make_shared<api::Transport<api::Send>>(
        std::move(device.create_send_transport(relayed_transport())).value());
    install(send);
    const std::string id = send->id();
    // Answers in place, on the calling thread: the returned text is the id the SFU gave, which
    // becomes the producer's own id and later the key for its stats. An event that cannot be read
    // gives no id.
    send->on_produce([this, id](std::string text) -> std::optional<std::string> {
      auto event = api::read_event(text);
      if (!event) return std::nullopt;
      auto& produce = std::get<api::ProduceEvent>(*event);
      return link
          .request("produce", {{"transportId", id},
                               {"kind", "video"},
                               {"rtpParameters", wire_json::to_value(produce.rtp_parameters)},
                               {"appData", produce.app_data}})["id"]
          .get<std::string>();
    });
    source = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
    // Needed only because the pump takes both sources. No audio track is produced, so the produce
    // handler can state the kind as "video".
    audio = webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
    pump = std::make_unique<webrtc::testing::MediaPump>(audio, source);
    api::ProducerOptions options;
    options.track = context->factory()->CreateVideoTrack(source);
    options.encodings = std::vector<mediasoupclient::RtpEncodingParameters>{};
    options.app_data = json{{"peerId", "me"}, {"mediaTag", "cam-video"}};
    auto produced = send->produce(std::move(options));
    EXPECT_TRUE(produced) << produced.error().text();
    // Read before the next line moves the producer out of produced.
    producer_id = *produced->get_id();
    producer.emplace(std::move(produced).value());
    return send;
  }

  double producer_bytes() {
    json stats = link.request("getProducerStats", {{"producerId", producer_id}});
    // Counts the first stats entry only. An answer that is no array, an empty one or a missing
    // byteCount gives 0.0, so a polling caller simply asks again.
    return stats.is_array() && !stats.empty() ? stats[0].value("byteCount", 0.0) : 0.0;
  }
  // The statuses reported, a status repeated in a row counted once: a transport may report
  // "disconnected" and then "failed", each an interruption.
  std::vector<std::string> changes() {
    std::lock_guard lock(statuses_mutex);
    std::vector<std::string> out;
    for (const auto& s : *statuses) {
      // For example connected, interrupted, interrupted, connected on one transport gives three
      // entries. Statuses of two transports that alternate are not merged, since only neighbours
      // are compared.
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }
  bool saw(const std::vector<std::string>& expected) {
    // Compares the full history since SetUp, not its newest entries, so a later call has to list
    // the earlier statuses again.
    return wait_until([&] { return changes() == expected; }, 45s);
  }
  // Text for failure messages. Unlike changes() it keeps the repeats, so it shows what was
  // reported.
  std::string seen() {
    std::lock_guard lock(statuses_mutex);
    std::string out;
    for (const auto& s : *statuses) out += s + "; ";
    return out;
  }

  // Declared first, so it is destroyed after the members below it.
  common_utils::runtime::Runtime runtime{{.worker_threads = 2}};
  SfuLink link;
  api::Device device;
  std::unique_ptr<MediasoupManager> manager;
  std::mutex statuses_mutex;
  std::shared_ptr<std::vector<std::string>> statuses = std::make_shared<std::vector<std::string>>();
  // Held as shared_ptr<void> so that send and receive slots, which are different types, fit in one
  // list; each still gets its proper deleter.
  std::vector<std::shared_ptr<void>> slots;
  std::vector<std::future<void>> requests;
  webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> source;
  webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> audio;
  std::unique_ptr<webrtc::testing::MediaPump> pump;
  std::string producer_id;
  std::optional<api::Producer> producer;
};

// A cut path was never noticed (the agent's keepalives go unanswered by design), so a
// transport whose peer had gone stayed "connected" and nothing restarted it.
TEST_F(ReconnectionE2eTest, SendTransportCutOffIsReportedAndComesBackThroughAnIceRestart) {
  ploxa::testing::Watchdog watchdog("send transport reconnection", 120s);
  auto send = publish();
  ASSERT_TRUE(saw({"connected sendTransport"})) << seen();
  // Media has to arrive before the cut. Otherwise the rise checked at the end could be the first
  // media ever, not a recovery.
  ASSERT_TRUE(wait_until([&] { return producer_bytes() > 0; }, 20s));

  // The next "connected" has to come the long way round: the state turns "disconnected", the
  // listener posts the action, and its "restart-ice" request reaches the SFU through
  // SfuSignalling.
  link.request("breakIce", {{"transportId", send->id()}});
  ASSERT_TRUE(
      saw({"connected sendTransport", "interrupted sendTransport", "connected sendTransport"}))
      << seen();
  // Media reaches the SFU again: its byte count keeps rising after the restart.
  const double after = producer_bytes();
  // The margin keeps a few stray packets from passing as recovery: with 50000 bytes at the start,
  // the count has to go beyond 60000.
  EXPECT_TRUE(wait_until([&] { return producer_bytes() > after + 10000; }, 20s));
  EXPECT_EQ(send->connection_state(), api::PeerConnectionState::Connected);
  producer->close();
  send->close();
}

// The client receives its own video: the SFU forwards the published producer to the receive
// transport. Only that second leg is cut, so the interruption belongs to the receive side while
// sending goes on.
TEST_F(ReconnectionE2eTest, ReceiveTransportCutOffComesBackWithFramesFlowingAgain) {
  ploxa::testing::Watchdog watchdog("receive transport reconnection", 120s);
  auto send = publish();
  auto recv = std::make_shared<api::Transport<api::Recv>>(
      std::move(device.create_recv_transport(relayed_transport())).value());
  install(recv);
  const json caps = wire_json::to_value(*device.rtp_capabilities());
  json consumed = link.request(
      "consume",
      {{"transportId", recv->id()}, {"producerId", producer_id}, {"rtpCapabilities", caps}});
  // Added on this side because the consume request carries no appData, while ConsumerOptions is
  // read from this object.
  consumed["appData"] = {{"peerId", "me"}, {"mediaTag", "cam-video"}};
  auto consumer =
      std::move(recv->consume(*wire_json::from_value<api::ConsumerOptions>(consumed))).value();
  auto details = consumer.details();
  ASSERT_TRUE(details);
  webrtc::testing::CountingVideoSink sink;
  // Unchecked cast, valid because the consumed producer is a video one.
  auto* track = static_cast<webrtc::VideoTrack*>(details->track.get());
  track->AddOrUpdateSink(&sink);
  ASSERT_TRUE(wait_until([&] { return sink.frames() > 5; }, 20s));

  link.request("breakIce", {{"transportId", recv->id()}});
  ASSERT_TRUE(wait_until(
      [&] {
        // The record also holds the send transport's statuses, in no fixed order against these, so
        // saw() would not do. Connected, interrupted, connected on the receive side makes two and
        // one.
        const auto reported = changes();
        return std::count(reported.begin(), reported.end(), "connected recvTransport") == 2 &&
               std::count(reported.begin(), reported.end(), "interrupted recvTransport") == 1;
      },
      45s))
      << seen();
  const int before = sink.frames();
  // Counted from a figure taken after the reconnection: with 40 frames by then, the 51st is the
  // one that passes.
  EXPECT_TRUE(wait_until([&] { return sink.frames() > before + 10; }, 20s));
  // The track keeps a plain pointer to the local sink, so the sink is taken off before it goes out
  // of scope.
  track->RemoveSink(&sink);
  consumer.close();
  recv->close();
  producer->close();
  send->close();
}

}  // namespace
}  // namespace ploxa::soup::media
