// The binding end to end: the real media client library over our engine, against the local
// SFU on loopback. The tests install the handlers a media session manager would: connect
// starts the SFU's connect and returns at once, produce asks the SFU for the producer id.
#include <gtest/gtest.h>

#include <dirent.h>

#include <future>
#include <mutex>
#include <thread>

#include "ploxa/media_testing/sfu_fixture.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/mediasoupclient/session_api/events.h"
#include "ploxa/mediasoupclient/session_api/transport.h"
#include "ploxa/testing/watchdog.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webrtc::testing::wait_until;
using Kind = MediaSoupClientError::Kind;

class BindingE2eTest : public webrtc::testing::SfuFixture {
 protected:
  void SetUp() override {
    SfuFixture::SetUp();
    static native::MediaSoupClient library = native::MediaSoupClient::initialize();
    native::set_log_level(2);  // the library's errors and warnings in the test output
    router_capabilities = router["rtpCapabilities"];
  }
  void TearDown() override {
    for (auto& request : requests) request.wait();
  }

  // The SFU child answers one request at a time; the handlers call it from their threads.
  json sfu_request(const std::string& method, const json& params) {
    std::lock_guard lock(sfu_mutex);
    return sfu->request(method, params);
  }

  void load(json capabilities) {
    auto caps = wire_json::from_value<RtpCapabilities>(capabilities);
    ASSERT_TRUE(caps) << caps.error().to_string();
    ASSERT_TRUE(device.load(std::move(caps).value(), &context->factory()));
  }

  TransportOptions sfu_transport() {
    json t = sfu_request("createWebRtcTransport", json::object());
    TransportOptions options;
    options.id = t["id"];
    options.ice_parameters = t["iceParameters"];
    options.ice_candidates = t["iceCandidates"];
    options.dtls_parameters = t["dtlsParameters"];
    return options;
  }

  // Connect answers at once and sends the SFU's connect from another thread, optionally
  // held until `hold` is released.
  template <class T>
  void install_connect(Transport<T>& transport, std::shared_future<void> hold = {}) {
    const std::string id = transport.id();
    transport.on_connect([this, id, hold](std::string dtls) {
      requests.push_back(std::async(std::launch::async, [this, id, hold, dtls] {
        if (hold.valid()) hold.wait();
        sfu_request("connectTransport",
                    {{"transportId", id}, {"dtlsParameters", json::parse(dtls)}});
      }));
    });
  }

  void install_produce(Transport<Send>& transport) {
    const std::string id = transport.id();
    transport.on_produce([this, id](std::string text) -> std::optional<std::string> {
      produce_thread = std::this_thread::get_id();
      auto event = read_event(text);
      if (!event) return std::nullopt;
      auto& produce = std::get<ProduceEvent>(*event);
      json answer =
          sfu_request("produce", {{"transportId", id},
                                  {"kind", produce.kind == MediaKind::Audio ? "audio" : "video"},
                                  {"rtpParameters", wire_json::to_value(produce.rtp_parameters)},
                                  {"appData", produce.app_data}});
      return answer["id"].get<std::string>();
    });
  }

  ProducerOptions video_options() {
    video_source = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
    audio_source = webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
    pump = std::make_unique<webrtc::testing::MediaPump>(audio_source, video_source);
    ProducerOptions options;
    options.track = context->factory()->CreateVideoTrack(video_source);
    options.encodings = std::vector<RtpEncodingParameters>{};
    options.app_data = json{{"peerId", "me"}, {"mediaTag", "cam-video"}};
    return options;
  }

  bool producer_sends(const std::string& producer_id) {
    return wait_until(
        [&] {
          json stats = sfu_request("getProducerStats", {{"producerId", producer_id}});
          return stats.is_array() && !stats.empty() && stats[0].value("byteCount", 0) > 0;
        },
        20s);
  }

  std::mutex sfu_mutex;
  std::vector<std::future<void>> requests;
  json router_capabilities;
  Device device;
  std::thread::id produce_thread;
  webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> video_source;
  webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> audio_source;
  std::unique_ptr<webrtc::testing::MediaPump> pump;
};

// Produce returns with the SFU's id while the SFU's connect is still held back: the library
// never waits for it, and the id came from the produce thread.
TEST_F(BindingE2eTest, ProduceRoad) {
  ploxa::testing::Watchdog watchdog("produce road", 60s);
  load(router_capabilities);
  auto send = std::move(device.create_send_transport(sfu_transport())).value();
  std::promise<void> release_connect;
  install_connect(send, release_connect.get_future().share());
  install_produce(send);
  std::vector<std::string> states;
  std::mutex states_mutex;
  send.on_connection_state_change([&](std::string state) {
    std::lock_guard lock(states_mutex);
    states.push_back(state);
  });

  auto producer = send.produce(video_options());
  ASSERT_TRUE(producer) << producer.error().text();
  EXPECT_NE(produce_thread, std::this_thread::get_id());
  const auto id = producer->get_id();
  ASSERT_TRUE(id);
  release_connect.set_value();
  EXPECT_TRUE(producer_sends(*id));
  EXPECT_TRUE(
      wait_until([&] { return send.connection_state() == PeerConnectionState::Connected; }, 20s));
  EXPECT_FALSE(producer->get_stats().empty());
  // The handler hears the state on the binding's relay thread, shortly after the library.
  // ICE may go from checking straight to completed, which is connected as well.
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(states_mutex);
        return std::any_of(states.begin(), states.end(),
                           [](const auto& s) { return s == "connected" || s == "completed"; });
      },
      10s))
      << [&] {
           std::lock_guard lock(states_mutex);
           std::string seen;
           for (const auto& state : states) seen += state + " ";
           return seen;
         }();
  producer->close();
  send.close();
}

// A produce handler that has no id, or gives up waiting, fails the produce without a
// deadlock; the transport still produces afterwards.
TEST_F(BindingE2eTest, ProduceWithoutAnIdFails) {
  ploxa::testing::Watchdog watchdog("produce without id", 60s);
  load(router_capabilities);
  auto send = std::move(device.create_send_transport(sfu_transport())).value();
  install_connect(send);
  send.on_produce([](std::string) { return std::optional<std::string>(); });
  auto refused = send.produce(video_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::ProduceFailed);

  std::promise<std::string> never;
  auto answer = never.get_future();
  send.on_produce([&](std::string) -> std::optional<std::string> {
    if (answer.wait_for(300ms) == std::future_status::timeout) return std::nullopt;
    return answer.get();
  });
  auto timed_out = send.produce(video_options());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), Kind::ProduceFailed);

  install_produce(send);
  auto producer = send.produce(video_options());
  ASSERT_TRUE(producer) << producer.error().text();
  EXPECT_TRUE(producer_sends(*producer->get_id()));
  send.close();
}

// A device loaded from codecs without "channels" asks the SFU with one channel, and video
// consumed with those capabilities arrives.
TEST_F(BindingE2eTest, ConsumeRoadWithCapabilitiesWithoutChannels) {
  ploxa::testing::Watchdog watchdog("consume road", 60s);
  json stripped = router_capabilities;
  for (auto& codec : stripped["codecs"]) codec.erase("channels");
  load(stripped);
  auto caps = device.rtp_capabilities();
  ASSERT_TRUE(caps);
  const json caps_value = wire_json::to_value(*caps);
  for (const auto& codec : caps_value["codecs"]) {
    if (codec["kind"] == "audio") {
      EXPECT_EQ(codec["channels"], 1) << codec.dump();
    }
  }

  auto send = std::move(device.create_send_transport(sfu_transport())).value();
  install_connect(send);
  install_produce(send);
  auto producer = std::move(send.produce(video_options())).value();

  auto recv = std::move(device.create_recv_transport(sfu_transport())).value();
  install_connect(recv);
  json consumed = sfu_request("consume", {{"transportId", recv.id()},
                                          {"producerId", *producer.get_id()},
                                          {"rtpCapabilities", caps_value}});
  consumed["appData"] = {{"peerId", "me"}, {"mediaTag", "cam-video"}};
  auto options = wire_json::from_value<ConsumerOptions>(consumed);
  ASSERT_TRUE(options) << options.error().to_string();
  auto consumer = recv.consume(std::move(options).value());
  ASSERT_TRUE(consumer) << consumer.error().text();
  auto details = consumer->details();
  ASSERT_TRUE(details);
  EXPECT_EQ(details->id.id, consumed["id"]);
  EXPECT_EQ(consumer->kind(), "video");
  EXPECT_EQ(consumer->get_peer_id(), "me");

  webrtc::testing::CountingVideoSink sink;
  auto* track = static_cast<webrtc::VideoTrack*>(details->track.get());
  track->AddOrUpdateSink(&sink);
  EXPECT_TRUE(wait_until([&] { return sink.frames() > 5; }, 20s));
  track->RemoveSink(&sink);
  consumer->close();
  recv.close();
  send.close();
}

std::size_t entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

// Transports, their listeners, producers and consumers were never released (the flat
// interface had no free function and a handler could hold its own transport), so every
// call leaked its peer connections with their threads and descriptors.
TEST_F(BindingE2eTest, ProduceConsumeCloseCyclesLeakNothing) {
  // Under the entry's time-out (180 s, four times that sanitized): a sanitized run on a loaded
  // machine took 59 s and once over 170 s.
  ploxa::testing::Watchdog watchdog("leak cycles", webrtc::testing::slowed(170s));
  load(router_capabilities);
  const json caps = wire_json::to_value(*device.rtp_capabilities());
  auto source = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
  auto cycle = [&] {
    auto send = std::make_shared<Transport<Send>>(
        std::move(device.create_send_transport(sfu_transport())).value());
    install_connect(*send);
    install_produce(*send);
    // A handler holding its own transport, as a reconnecting state handler does.
    send->on_connection_state_change([send](std::string) {});
    ProducerOptions options;
    options.track = context->factory()->CreateVideoTrack(source);
    options.encodings = std::vector<RtpEncodingParameters>{};
    auto producer = std::move(send->produce(std::move(options))).value();

    auto recv = std::move(device.create_recv_transport(sfu_transport())).value();
    install_connect(recv);
    json consumed = sfu_request("consume", {{"transportId", recv.id()},
                                            {"producerId", *producer.get_id()},
                                            {"rtpCapabilities", caps}});
    consumed["appData"] = json::object();
    auto consumer =
        std::move(recv.consume(*wire_json::from_value<ConsumerOptions>(consumed))).value();
    for (auto& request : requests) request.wait();
    requests.clear();
    consumer.close();
    producer.close();
    sfu_request("closeTransport", {{"transportId", recv.id()}});
    sfu_request("closeTransport", {{"transportId", send->id()}});
    recv.close();
    send->close();
  };
  for (int i = 0; i < 3; ++i) cycle();  // GStreamer's plugins and pooled threads
  const std::size_t threads = entries("/proc/self/task");
  {
    // While a cycle's objects live they hold threads and descriptors: what the count watches.
    auto held = std::move(device.create_send_transport(sfu_transport())).value();
    install_connect(held);
    install_produce(held);
    ProducerOptions options;
    options.track = context->factory()->CreateVideoTrack(source);
    options.encodings = std::vector<RtpEncodingParameters>{};
    auto producer = std::move(held.produce(std::move(options))).value();
    for (auto& request : requests) request.wait();
    requests.clear();
    RecordProperty("threads_with_one_transport", std::to_string(entries("/proc/self/task")));
    RecordProperty("descriptors_with_one_transport", std::to_string(entries("/proc/self/fd")));
    producer.close();
    held.close();
  }
  const std::size_t descriptors = entries("/proc/self/fd");
  constexpr int kCycles = 100;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(cycle());
  }
  // The pump's pushes wake the wait while the last pipelines wind down.
  webrtc::testing::MediaPump pump(webrtc::make_ref_counted<webrtc::PloxaAudioSource>(), source);
  // Some slack for GStreamer's pooled threads, far below one connection's worth each.
  EXPECT_TRUE(wait_until(
      [&] {
        return entries("/proc/self/task") <= threads + 8 &&
               entries("/proc/self/fd") <= descriptors + 8;
      },
      20s))
      << "threads " << threads << " -> " << entries("/proc/self/task") << ", descriptors "
      << descriptors << " -> " << entries("/proc/self/fd");
  RecordProperty("threads",
                 std::to_string(threads) + " -> " + std::to_string(entries("/proc/self/task")));
  RecordProperty("descriptors",
                 std::to_string(descriptors) + " -> " + std::to_string(entries("/proc/self/fd")));
}

}  // namespace
}  // namespace ploxa::mediasoupclient::api
