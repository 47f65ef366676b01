// The shim- and engine-facing layers over the fake library: texts handed to the flat
// interface, error mapping, handlers, release of library objects and the statistics adapters.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media_library.h"
#include "ploxa/mediasoupclient/session_api/events.h"
#include "ploxa/mediasoupclient/session_api/transport.h"
#include "ploxa/testing/runtime_test_support.h"
#include "ploxa/testing/watchdog.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient::api {
namespace {

using nlohmann::json;
using Kind = MediaSoupClientError::Kind;
using IKind = InternalMediaSoupClientError::Kind;

// The smallest set of values the tests need to create a transport. Only the id varies, so that a
// test can tell a send transport from a receive transport.
TransportOptions options(std::string id = "t1") {
  TransportOptions o;
  o.id = std::move(id);
  o.ice_parameters = {{"usernameFragment", "u"}, {"password", "secret"}};
  o.ice_candidates = json::array();
  o.dtls_parameters = {{"role", "auto"}};
  return o;
}

// The audio codec leaves out "channels" on purpose: the device test checks that it reads back as
// 1.
RtpCapabilities capabilities() {
  auto caps = wire_json::from_text<RtpCapabilities>(
      R"({"codecs":[{"kind":"audio","mimeType":"audio/opus","clockRate":48000,
          "preferredPayloadType":100}],"headerExtensions":[]})");
  return std::move(caps).value();
}

// The fixed id "track-1" is what the statistics test expects from the producer's get_track_id.
webrtc::MediaStreamTrack track(webrtc::MediaKind kind = webrtc::MediaKind::kVideo) {
  return webrtc::make_ref_counted<webrtc::MediaStreamTrackInterface>("track-1", kind);
}

// The encodings are set but empty. Left unset, the conversion fails with
// RtpEncodingsSerializationFailed, so this line is needed for produce to get as far as the
// handler.
ProducerOptions producer_options(webrtc::MediaKind kind = webrtc::MediaKind::kVideo) {
  ProducerOptions o;
  o.track = track(kind);
  o.encodings = std::vector<RtpEncodingParameters>{};
  o.app_data = json{{"peerId", "peer-1"}, {"mediaTag", "cam-video"}};
  return o;
}

// The peer id and media tag differ from those of producer_options, so a mix-up of the two sides
// shows in the statistics test.
ConsumerOptions consumer_options(json app_data = {{"peerId", "peer-2"}, {"mediaTag", "mic"}}) {
  auto rtp = wire_json::from_text<RtpParameters>(
      R"({"mid":"0","codecs":[],"headerExtensions":[],"encodings":[],"rtcp":{}})");
  // The fields are filled by position: the consumer's id, the producer's id, the kind, the RTP
  // parameters and the app data. Both ids are strings, so swapping them would still compile.
  return {"c1", "p1", MediaKind::Audio, std::move(rtp).value(), std::move(app_data)};
}

// Gives each test a loaded device over the fake library. The fake's counters are static and
// outlive a test, so TearDown checks them after the test body's locals are gone; an object left
// over would also upset the counts of later tests.
class ApiTest : public ::testing::Test {
 protected:
  // The fake library needs no peer connection factory, so null is passed where the end-to-end
  // tests hand over the engine's.
  void SetUp() override { ASSERT_TRUE(device.load(capabilities(), nullptr)); }
  void TearDown() override {
    // Every library object made in a test is freed once its holders are gone.
    EXPECT_EQ(mediaclient::Fake::live_producers, 0);
    EXPECT_EQ(mediaclient::Fake::live_consumers, 0);
  }

  // Comes with a produce handler that answers "p-9" at once, so tests that are not about the
  // handler can simply produce. A later on_produce call replaces it.
  Transport<Send> send_transport() {
    auto t = device.create_send_transport(options());
    EXPECT_TRUE(t);
    auto transport = std::move(t).value();
    transport.on_produce([](std::string) { return std::optional<std::string>("p-9"); });
    return transport;
  }
  Transport<Recv> recv_transport() {
    return std::move(device.create_recv_transport(options("t2"))).value();
  }

  // Declared before the device, so the recorder is installed before the device exists and is
  // released after it.
  std::shared_ptr<ploxa::common_utils::testing::LogRecorder> log =
      ploxa::common_utils::testing::LogRecorder::install();
  Device device;
};

TEST_F(ApiTest, DeviceFailuresMapToTheirVariants) {
  Device fresh;
  auto caps = fresh.rtp_capabilities();
  ASSERT_FALSE(caps);
  EXPECT_EQ(caps.error().kind(), Kind::GetDeviceRtpCapabilitiesFailed);
  // The caller gets only the outer variant; the inner cause, DeviceNotLoaded, is found in the log.
  EXPECT_TRUE(log->wait_for("Failed to get RTP capabilities: DeviceNotLoaded"));

  auto send = fresh.create_send_transport(options());
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error().kind(), Kind::CreateSendTransportFailed);
  auto recv = fresh.create_recv_transport(options());
  ASSERT_FALSE(recv);
  EXPECT_EQ(recv.error().kind(), Kind::CreateRecvTransportFailed);
  // The two failed creations above write this text once between them, not once each.
  EXPECT_EQ(log->count("WTFBBQ"), 1U);

  // The fixture has already loaded this device. A second load is refused, and the capabilities
  // from the first stay readable.
  auto again = device.load(capabilities(), nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), Kind::DeviceLoadFailed);
  auto loaded = device.rtp_capabilities();
  ASSERT_TRUE(loaded);
  // The device's capabilities crossed in the shim form: a codec without a count has one.
  EXPECT_EQ(loaded->codecs.at(0).channels, 1);
}

TEST_F(ApiTest, ShimTextsOfATransport) {
  native::Device& shim = device.native();
  // The length of 3 keeps the NUL in the id. A C string would end there and name another
  // transport, so the shim refuses the id, and its error shows the full text: 31 bytes of message
  // and 3 of id.
  native::TransportOptions bad{std::string("t\0x", 3), json::object(), json::array(),
                               json::object(),         json::array(),  std::nullopt};
  auto refused = shim.create_send_transport(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IKind::FfiStringError);
  EXPECT_EQ(refused.error().text(), std::string("Failed to create C-string from t\0x", 34));

  auto send = send_transport();
  EXPECT_EQ(send.id(), "t1");
  EXPECT_EQ(send.connection_state(), PeerConnectionState::New);
  // Both transports have the id "t1" and still compare unequal, so equality goes by the transport
  // object and not by its id.
  auto other = send_transport();
  EXPECT_TRUE(send == send);
  EXPECT_FALSE(send == other);
}

TEST_F(ApiTest, ConnectionStatesAreRead) {
  struct Row {
    const char* text;
    PeerConnectionState state;
  };
  // "completed" is read as Connected too: ICE has then finished checking and the connection is
  // usable. A handler still receives the original text.
  const Row rows[] = {{"new", PeerConnectionState::New},
                      {"checking", PeerConnectionState::Checking},
                      {"connected", PeerConnectionState::Connected},
                      {"completed", PeerConnectionState::Connected},
                      {"failed", PeerConnectionState::Failed},
                      {"disconnected", PeerConnectionState::Disconnected},
                      {"closed", PeerConnectionState::Closed}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(peer_connection_state(row.text), row.state);
  }
  // Matching is case-sensitive, and an unknown state ends the process instead of returning an
  // error. The death test runs the call in a child process, so the other tests go on.
  EXPECT_DEATH(peer_connection_state("Connected"), "Got unknown connection state: Connected");
}

TEST_F(ApiTest, EventsAreReadByTheFirstVariantThatFits) {
  const std::string rtp =
      R"({"mid":"0","codecs":[],"headerExtensions":[],"encodings":[],"rtcp":{}})";
  const std::string produce = produce_event_text("video", rtp, "{}");
  // The JSON library sorts object keys, so appData comes first. The RTP parameters are parsed and
  // dumped again to bring their keys into the same order.
  EXPECT_EQ(produce, R"({"appData":{},"kind":"video","rtpParameters":)" + rtp.substr(0, 0) +
                         json::parse(rtp).dump() + "}");
  // The variant is the index in MediaSoupEvent: 0 for connect, 1 for produce, 2 for a connection
  // state.
  struct Row {
    const char* label;
    std::string text;
    int variant;  // -1: fails
  };
  // The order of the variants decides. A text with dtlsParameters is a connect event even if it
  // has a kind as well and the value is just a number. Produce needs its appData, and a bare 7 is
  // valid JSON that fits no variant.
  const Row rows[] = {
      {"produce", produce, 1},
      {"produce without appData", R"({"kind":"video","rtpParameters":)" + rtp + "}", -1},
      {"connection state", R"("connected")", 2},
      {"connect wins whatever else", R"({"dtlsParameters":1,"kind":"video"})", 0},
      {"number", "7", -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto event = read_event(row.text);
    if (row.variant < 0) {
      ASSERT_FALSE(event);
      EXPECT_EQ(event.error().message(),
                "data did not match any variant of untagged enum MediaSoupEvent");
    } else {
      ASSERT_TRUE(event) << event.error().to_string();
      EXPECT_EQ(static_cast<int>(event->index()), row.variant);
    }
  }
  EXPECT_EQ(debug_string(MediaSoupEvent(ConnectionStateChangeEvent{"new"})),
            "ConnectionStateChange(\"new\")");
}

// The produce handler runs on a thread of its own inside the transport's span and answers
// the id the producer gets; without an id the produce fails and says so.
TEST_F(ApiTest, ProduceGoesThroughTheHandler) {
  auto span = common_utils::log::Span::create("call");
  std::optional<common_utils::log::SpanGuard> in_call(span);
  auto send = std::move(device.create_send_transport(options())).value();
  // The span is left before produce is called. The handler can therefore see it only because the
  // transport kept the span that was current when it was created.
  in_call.reset();
  std::string connected;
  common_utils::log::SpanPtr produce_span;
  std::string event_text;
  send.on_connect([&](std::string dtls) { connected = dtls; });
  // The handler writes these locals from another thread without a lock. The reads below come after
  // produce has returned, which needs the handler's answer first.
  send.on_produce([&](std::string event) {
    produce_span = common_utils::log::current_span();
    event_text = event;
    return std::optional<std::string>("p-42");
  });
  auto producer = send.produce(producer_options());
  ASSERT_TRUE(producer);
  EXPECT_EQ(producer->get_id(), "p-42");
  EXPECT_EQ(connected, R"({"fingerprints":[],"role":"client"})");
  EXPECT_EQ(produce_span, span);
  auto event = read_event(event_text);
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<ProduceEvent>(*event).app_data["peerId"], "peer-1");

  // Replaces the handler on the live transport; the next produce uses the new one.
  send.on_produce([](std::string) { return std::optional<std::string>(); });
  auto refused = send.produce(producer_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::ProduceFailed);
  EXPECT_TRUE(log->wait_for("Produce failed: ProducerCreationFailed"));
}

// A state handler that waits (its post into a full queue) used to hold up the engine's
// signalling thread; the states now reach it in order on the binding's relay thread.
TEST_F(ApiTest, AWaitingStateHandlerNeverHoldsUpTheReporter) {
  ploxa::testing::Watchdog watchdog("state relay test");
  auto send = send_transport();
  // A gate that holds the handler at its first state until the test opens it.
  std::promise<void> queue_has_room;
  auto room = queue_has_room.get_future().share();
  std::mutex mutex;
  std::condition_variable seen_all;
  std::vector<std::string> seen;
  send.on_connection_state_change([&](std::string state) {
    room.wait();
    std::lock_guard lock(mutex);
    seen.push_back(state);
    seen_all.notify_all();
  });
  auto producer = std::move(send.produce(producer_options())).value();
  // The library reports on its thread: these calls return while the handler still waits.
  for (const char* state : {"checking", "connected", "disconnected", "connected"}) {
    // Calls the flat interface's callback with the transport's own listener, the way the library
    // reports a state, with this thread as the reporter.
    flat::mediasoupclient_sys_on_connection_state_change(&send.native().listener(), nullptr, state);
  }
  // Reached only if the reports returned without waiting for the handler. Otherwise the gate would
  // stay shut and the test would hang until the watchdog ends it.
  queue_has_room.set_value();
  std::unique_lock lock(mutex);
  // The condition is tested before the first wait, so it does no harm if the handler has already
  // recorded all four states.
  ASSERT_TRUE(seen_all.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == 4; }));
  // "connected" is expected twice: repeated states are neither merged nor dropped.
  EXPECT_EQ(seen, (std::vector<std::string>{"checking", "connected", "disconnected", "connected"}));
}

TEST_F(ApiTest, ProducerOptionsConvertThroughJson) {
  ProducerOptions no_encodings = producer_options();
  no_encodings.encodings.reset();
  auto refused = try_from(std::move(no_encodings));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::RtpEncodingsSerializationFailed);

  // These options write their unset fields as null, while the native form further down leaves them
  // out. opusPtime is not among the nulls and appears only once it is set.
  ProducerCodecOptions codec_options;
  EXPECT_EQ(wire_json::to_value(codec_options),
            json::parse(R"({"opusStereo":null,"opusFec":null,"opusDtx":null,
              "opusMaxPlaybackRate":null,"opusMaxAverageBitrate":null,
              "videoGoogleStartBitrate":null,"videoGoogleMaxBitrate":null,
              "videoGoogleMinBitrate":null})"));
  codec_options.opus_max_playback_rate = 48000;
  // The whole number 20 comes out as 20.0 because the packet time is written as a floating-point
  // value.
  codec_options.opus_ptime = 20;
  ProducerOptions with_codec_options = producer_options();
  with_codec_options.codec_options = codec_options;
  auto converted = try_from(std::move(with_codec_options));
  ASSERT_TRUE(converted);
  ASSERT_TRUE(converted->codec_options);
  EXPECT_EQ(converted->codec_options->opus_max_playback_rate, 48000U);
  EXPECT_EQ(wire_json::to_text(*converted->codec_options),
            R"({"opusMaxPlaybackRate":48000,"opusPtime":20.0})");
  EXPECT_EQ(wire_json::to_text(native::ProducerCodecOptions{}), "{}");

  // A struct can also be read from an array by position. Four elements for five fields fail on the
  // length, and the nulls themselves are not what is reported.
  auto short_array =
      wire_json::from_value<ConsumerOptions>(json::array({nullptr, nullptr, nullptr, nullptr}));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message(),
            "invalid length 4, expected struct ConsumerOptions with 5 elements");
  EXPECT_EQ(
      wire_json::to_value(ConsumerOptions{}),
      json::parse(
          R"({"id":null,"producerId":null,"kind":null,"rtpParameters":null,"appData":null})"));
}

TEST_F(ApiTest, RestartAndEncodingsReportTheLibrarysOutcome) {
  auto send = send_transport();
  auto audio = std::move(send.produce(producer_options(webrtc::MediaKind::kAudio))).value();
  // The empty list of encodings makes the library refuse, and its refusal must reach the caller as
  // an error.
  auto encodings = audio.set_rtp_encoding_parameters({});
  ASSERT_FALSE(encodings);
  EXPECT_EQ(encodings.error().kind(), Kind::SetRtpEncodingParametersFailed);

  EXPECT_TRUE(send.restart_ice({"u2", "p2", std::nullopt}));
  // The same call succeeded just before, so the closed transport is what makes the next restart
  // fail.
  send.close();
  auto restarted = send.restart_ice({"u3", "p3", std::nullopt});
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().kind(), Kind::TransportRestartIceFailed);
}

// Library transports, producers and consumers used to be kept for ever (no free function,
// and a handler holding its transport kept it alive): they go with their last holder.
TEST_F(ApiTest, LibraryObjectsAreReleased) {
  // Compared with the count at the start and not with zero, so transports alive before this test
  // do not matter.
  const int transports_before = mediaclient::Fake::live_transports;
  {
    auto send = std::make_shared<Transport<Send>>(send_transport());
    std::weak_ptr<Transport<Send>> watch = send;
    // The handler owns the transport that owns the handler. This cycle keeps both alive until
    // close() drops the handler.
    send->on_connection_state_change([held = send](std::string) {});
    auto kept_open = std::move(send->produce(producer_options())).value();
    auto closed = std::move(send->produce(producer_options())).value();
    closed.close();
    auto recv = recv_transport();
    auto consumer = std::move(recv.consume(consumer_options())).value();
    // One producer is already closed and still counts: close() does not free the library's object,
    // the end of its last holder does.
    EXPECT_EQ(mediaclient::Fake::live_producers, 2);
    EXPECT_EQ(mediaclient::Fake::live_consumers, 1);
    send->close();
    send.reset();
    // Holds right after the reset only if close() let go of the handler before it returned. The
    // producers and the consumer are still held here and go at the end of the block.
    EXPECT_TRUE(watch.expired());
  }
  EXPECT_EQ(mediaclient::Fake::live_transports, transports_before);
}

TEST_F(ApiTest, StatisticsAdapters) {
  auto send = send_transport();
  auto recv = recv_transport();
  auto producer = std::move(send.produce(producer_options())).value();
  auto consumer = std::move(recv.consume(consumer_options())).value();
  EXPECT_EQ(producer.get_peer_id(), "peer-1");
  EXPECT_EQ(producer.get_media_tag(), "cam-video");
  EXPECT_EQ(producer.get_track_id(), "track-1");
  EXPECT_EQ(consumer.get_peer_id(), "peer-2");
  EXPECT_EQ(consumer.producer_id(), "p1");
  EXPECT_EQ(consumer.get_id_string(), "c1");
  EXPECT_EQ(consumer.kind(), "audio");
  EXPECT_EQ(consumer.get_track_id(), "remote-c1");
  // A paused consumer reports no track id, so its statistics are not tied to a track; resuming
  // brings the same id back.
  consumer.pause();
  EXPECT_EQ(consumer.get_track_id(), std::nullopt);
  consumer.resume();
  EXPECT_EQ(consumer.get_track_id(), "remote-c1");
  producer.replace_track(std::nullopt);
  EXPECT_EQ(producer.get_track_id(), std::nullopt);

  // A peer id that is a number and a missing media tag both read as no value. The consume itself
  // still succeeds, since app data may be any JSON.
  auto odd = std::move(recv.consume(consumer_options({{"peerId", 5}}))).value();
  EXPECT_EQ(odd.get_peer_id(), std::nullopt);
  EXPECT_EQ(odd.get_media_tag(), std::nullopt);

  struct Row {
    const char* label;
    json stats;
    std::size_t count;
  };
  const json codec = {{"type", "codec"},          {"id", "c"},          {"timestamp", 1.0},
                      {"mimeType", "audio/opus"}, {"payloadType", 100}, {"clockRate", 48000}};
  // The list is read as a whole: one entry of unknown type also loses the valid codec beside it,
  // giving 0 and not 1. Unreadable statistics show as an empty list, not as an error.
  const Row rows[] = {
      {"object", json::object(), 0},
      {"empty array", json::array(), 0},
      {"unknown type spoils the list", json::array({codec, {{"type", "nope"}}}), 0},
      {"valid", json::array({codec}), 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // One static value feeds both the producer and the consumer, so each row checks the two
    // adapters on the same input.
    mediaclient::Fake::stats = row.stats;
    EXPECT_EQ(producer.get_stats().size(), row.count);
    EXPECT_EQ(consumer.get_stats().size(), row.count);
  }
  // The value is static and would otherwise carry over into the tests that run later.
  mediaclient::Fake::stats = json::array();
}

}  // namespace
}  // namespace ploxa::mediasoupclient::api
