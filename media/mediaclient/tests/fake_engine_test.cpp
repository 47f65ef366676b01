// The device, transports and handlers over a fake engine that answers on its own thread with
// libwebrtc-style descriptions: load steps, error texts and their order, encodings from the
// offer, sender parameters, local ids, DTLS roles and the connection state.
#include <gtest/gtest.h>

#include <future>

#include "capture_log.h"
#include "fake_engine.h"
#include "fixture_files.h"
#include "ploxa/mediaclient/device.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"

namespace ploxa::mediaclient::testing {
namespace {

using nlohmann::json;

// The tests drive Device, SendTransport and RecvTransport through whole calls against FakeEngine,
// then inspect what came out on both sides: what the transport told its listener, and what the
// engine recorded as descriptions, transceivers and configurations. The fixture holds one engine,
// one device and one recording listener, and a test loads the device before it creates a
// transport. Produce and Consume then exchange descriptions with the engine and call back into the
// listener for the connect and produce steps. Errors are compared by their exact text, and calls
// with several bad arguments at once pin down which check comes first.
const json kIce = {{"usernameFragment", "uf"}, {"password", "pw"}, {"iceLite", true}};
const json kCandidates = json::array({{{"foundation", "f"},
                                       {"ip", "127.0.0.1"},
                                       {"port", 40000U},
                                       {"priority", 1U},
                                       {"protocol", "udp"},
                                       {"type", "host"}}});
// The role is that of the remote side. The tests expect the opposite role in OnConnect: "client"
// here gives "server" there, "server" gives "client", and "auto" gives "server".
json dtls(const std::string& role) {
  return {{"role", role},
          {"fingerprints", json::array({{{"algorithm", "sha-256"}, {"value", "AA:BB"}}})}};
}

// The result is set before the future is handed out, so a caller that waits on it goes on at once.
// The promise may go out of scope here because the shared state lives on in the future.
template <class T>
std::future<T> ready(T value) {
  std::promise<T> p;
  p.set_value(std::move(value));
  return p.get_future();
}
inline std::future<void> readyVoid() {
  std::promise<void> p;
  p.set_value();
  return p.get_future();
}

// It derives from both listener interfaces so that one object can serve send and receive
// transports. It records what it is told, and the tests read the records afterwards.
struct Listener : SendTransport::Listener, RecvTransport::Listener {
  std::future<void> OnConnect(Transport*, const json& dtlsParameters) override {
    connects.push_back(dtlsParameters);
    return readyVoid();
  }
  void OnConnectionStateChange(Transport*, const std::string& state) override {
    std::lock_guard lock(mutex);
    states.push_back(state);
  }
  std::future<std::string> OnProduce(SendTransport*, const std::string&, json rtpParameters,
                                     const json&) override {
    // Parameters are recorded before the refusal is decided, so a refused produce is in the list
    // as well. The id is built from the size after the insertion: the first call returns
    // "producer-1".
    produced.push_back(rtpParameters);
    if (refuseProduce) {
      std::promise<std::string> p;
      // The error travels inside the future and is thrown where the transport calls get(), not
      // from this callback.
      p.set_exception(std::make_exception_ptr(MediaSoupClientError("no producer")));
      return p.get_future();
    }
    return ready("producer-" + std::to_string(produced.size()));
  }
  std::future<std::string> OnProduceData(SendTransport*, const json&, const std::string&,
                                         const std::string&, const json&) override {
    // The promise is destroyed with no value, so get() on this future throws a broken promise
    // error instead of blocking. It fits only tests that create no data producer.
    return std::promise<std::string>().get_future();
  }
  std::vector<json> connects;
  std::vector<json> produced;
  bool refuseProduce = false;
  std::mutex mutex;  // guards states: they come on the engine's thread
  std::vector<std::string> states;
};

// Produce and Consume want a listener for the transport's closing. The tests look at IsClosed()
// instead, so both callbacks are empty.
struct Closes : Producer::Listener, Consumer::Listener {
  void OnTransportClose(Producer*) override {}
  void OnTransportClose(Consumer*) override {}
};

// Every call makes a new track on a new source, so a test can end one track and go on using
// another.
webrtc::MediaStreamTrack videoTrack() {
  return webrtc::make_ref_counted<webrtc::VideoTrack>(
      "video-track", webrtc::make_ref_counted<webrtc::PloxaVideoSource>());
}
webrtc::MediaStreamTrack audioTrack() {
  return webrtc::make_ref_counted<webrtc::AudioTrack>(
      "audio-track", webrtc::make_ref_counted<webrtc::PloxaAudioSource>());
}

class FakeEngineTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the device starts out unloaded. The options
  // come from this test's engine and have to be in place before load() or a transport helper
  // passes their address on.
  void SetUp() override {
    options = engine.options();
    router = jsonFixture("router_rtp_capabilities.json");
  }
  void load() { device.Load(router, &options); }

  // The device hands back a raw pointer that the caller owns, hence the wrapping. When creation
  // throws, the exception passes through to the test and there is nothing to free.
  std::unique_ptr<SendTransport> sendTransport(const json& dtlsParameters = dtls("auto")) {
    return std::unique_ptr<SendTransport>(
        device.CreateSendTransport(&listener, "send-1", kIce, kCandidates, dtlsParameters,
                                   json::array(), &options, json::object()));
  }
  std::unique_ptr<RecvTransport> recvTransport(const json& dtlsParameters = dtls("auto")) {
    return std::unique_ptr<RecvTransport>(
        device.CreateRecvTransport(&listener, "recv-1", kIce, kCandidates, dtlsParameters,
                                   json::array(), &options, json::object()));
  }

  // A consumer of the router's VP8 with RTX, as the SFU describes it.
  json consumerParameters(std::uint32_t ssrc, const std::string& mid = "") {
    json codecs = json::array();
    // The payload type of VP8 is looked up in a pass of its own, because an RTX codec names the
    // codec it repairs by that number in "apt". With two passes the order of the router's list
    // does not matter.
    int vp8 = 0;
    for (const auto& codec : router["codecs"]) {
      if (codec["mimeType"] == "video/VP8") vp8 = codec["preferredPayloadType"];
    }
    for (const auto& codec : router["codecs"]) {
      if (codec["mimeType"] == "video/VP8" ||
          (codec["mimeType"] == "video/rtx" && codec["parameters"]["apt"] == vp8)) {
        codecs.push_back({{"mimeType", codec["mimeType"]},
                          {"payloadType", codec["preferredPayloadType"]},
                          {"clockRate", codec["clockRate"]},
                          {"parameters", codec["parameters"]},
                          {"rtcpFeedback", json::array()}});
      }
    }
    // The RTX stream takes the next number after the main one: 5000 gives 5001. Tests with several
    // consumers therefore keep their numbers apart, such as 100, 200 and 300.
    json parameters = {
        {"codecs", codecs},
        {"headerExtensions", json::array()},
        {"encodings", json::array({{{"ssrc", ssrc}, {"rtx", {{"ssrc", ssrc + 1}}}}})},
        {"rtcp", {{"cname", "sfu-cname"}}}};
    // Without a "mid" the choice of the local id is left to the transport, which is what the first
    // consumers in the slot reuse test rely on.
    if (!mid.empty()) parameters["mid"] = mid;
    return parameters;
  }

  // Returns the text of the exception so that a failing comparison shows both messages. The type
  // is not checked here, and tests that care about it use EXPECT_THROW or their own catch. The
  // fallback text makes a call that did not throw fail the comparison as well.
  template <class F>
  static std::string errorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Members are destroyed in reverse order and after the locals of the test body. Transports,
  // producers and consumers held in a test are thus gone before the listeners and the engine they
  // point to.
  FakeEngine engine;
  PeerConnection::Options options;
  json router;
  Device device;
  Listener listener;
  Closes closes;
};

// A failed load must leave the device as it was: still unloaded, and able to load properly
// afterwards. A second load after a good one must be refused and must leave the capabilities
// unchanged.
TEST_F(FakeEngineTest, DeviceBeforeAndAfterLoad) {
  EXPECT_FALSE(device.IsLoaded());
  EXPECT_EQ(errorOf([&] { (void)device.GetRtpCapabilities(); }), "not loaded");
  EXPECT_EQ(errorOf([&] { (void)sendTransport(); }), "not loaded");

  auto broken = router;
  // Taking "mimeType" from one codec of a copy makes the router's capabilities invalid and leaves
  // the fixture's own set usable for the real load below.
  broken["codecs"][0].erase("mimeType");
  {
    CaptureLog log;
    EXPECT_THROW(device.Load(broken, &options), MediaSoupClientTypeError);
    // The missing log line shows that the router's capabilities are refused before the step that
    // reports the native ones.
    for (const auto& line : log.lines())
      EXPECT_EQ(line.text.find("native RTP capabilities"), std::string::npos);
  }
  EXPECT_FALSE(device.IsLoaded());

  {
    CaptureLog log;
    load();
    std::vector<std::string> debug;
    // Lines of other classes are dropped by the prefix, and the text is cut at the first newline
    // because a dump may follow the heading. What remains is the sequence of load steps, compared
    // in order.
    for (const auto& line : log.lines())
      if (line.level == Logger::LogLevel::LOG_DEBUG && line.text.starts_with("[DEBUG] Device::"))
        debug.push_back(line.text.substr(0, line.text.find('\n')));
    EXPECT_EQ(debug,
              (std::vector<std::string>{"[DEBUG] Device::Load() | got native RTP capabilities:",
                                        "[DEBUG] Device::Load() | got extended RTP capabilities:",
                                        "[DEBUG] Device::Load() | got receiving RTP capabilities:",
                                        "[DEBUG] Device::Load() | got receiving SCTP capabilities:",
                                        "[DEBUG] Device::Load() | succeeded"}));
  }
  EXPECT_TRUE(device.IsLoaded());
  auto caps = device.GetRtpCapabilities();
  EXPECT_NO_THROW(ortc::validateRtpCapabilities(caps));
  EXPECT_EQ(errorOf([&] { load(); }), "already loaded");
  EXPECT_EQ(device.GetRtpCapabilities(), caps);
  EXPECT_TRUE(engine.made.front()->closed) << "the probe's peer connection is let go";
}

// Both ICE parameters and app data are wrong in the first call, and the app data message wins, so
// that check comes first. The second call has valid app data and reaches the ICE parameters, which
// lack "usernameFragment".
TEST_F(FakeEngineTest, TransportArgumentsAreCheckedInOrder) {
  load();
  const json badIce = {{"password", "pw"}};
  EXPECT_EQ(errorOf([&] {
              (void)device.CreateSendTransport(&listener, "t", badIce, kCandidates, dtls("auto"),
                                               json::array(), &options, json());
            }),
            "appData must be a JSON object");
  EXPECT_THROW((void)device.CreateRecvTransport(&listener, "t", badIce, kCandidates, dtls("auto"),
                                                json::array(), &options, json::object()),
               MediaSoupClientTypeError);
}

TEST_F(FakeEngineTest, ProduceErrorsInTheirOrder) {
  load();
  auto transport = sendTransport();
  auto track = videoTrack();
  auto ended = videoTrack();
  ended->set_ended();
  // Deleting the result keeps the closure free of leaks should a call succeed where an error is
  // expected. When Produce throws there is no result and the delete does not run.
  auto produce = [&](webrtc::MediaStreamTrackInterface* t) {
    delete transport->Produce(&closes, t, nullptr, nullptr, nullptr, false, false, false,
                              json::object());
  };
  EXPECT_EQ(errorOf([&] { produce(nullptr); }), "missing track");
  EXPECT_EQ(errorOf([&] { produce(ended.get()); }), "track ended");
  // The codec is an object and has a kind, so the missing "mimeType" is the one thing left to
  // complain about.
  const json badCodec = {{"kind", "video"}};
  EXPECT_EQ(errorOf([&] {
              delete transport->Produce(&closes, track.get(), nullptr, nullptr, &badCodec, false,
                                        false, false, json::object());
            }),
            "missing codec.mimeType");
  transport->Close();
  // The null track that gave "missing track" above now gives the closed error, which shows that
  // the closed state is checked before the arguments. Produce names SendTransport in its text,
  // while GetStats and RestartIce say "Transport".
  EXPECT_EQ(errorOf([&] { produce(nullptr); }), "SendTransport closed");
  EXPECT_EQ(errorOf([&] { (void)transport->GetStats(); }), "Transport closed");
  EXPECT_EQ(errorOf([&] { transport->RestartIce(kIce); }), "Transport closed");
}

TEST_F(FakeEngineTest, AKindTheRouterCannotTakeIsRefusedBeforeAnySender) {
  json audioOnly = router;
  json codecs = json::array();
  // Filtering by kind drops all video entries at once, so no codec is left that a video track
  // could be sent with.
  for (const auto& codec : router["codecs"])
    if (codec["kind"] == "audio") codecs.push_back(codec);
  audioOnly["codecs"] = codecs;
  device.Load(audioOnly, &options);
  auto transport = sendTransport();
  auto track = videoTrack();
  EXPECT_EQ(errorOf([&] {
              delete transport->Produce(&closes, track.get(), nullptr, nullptr, nullptr, false,
                                        false, false, json::object());
            }),
            "cannot produce track kind");
  // An empty list shows that the refusal came before the engine was asked for a transceiver. A
  // later check would leave a sender behind that nobody uses.
  EXPECT_TRUE(engine.last()->transceivers.empty());
}

// Up to one encoding, the single entry told to the SFU is identified by the SSRC found in the
// offer. With several, each entry is identified by a rid and carries no SSRC.
TEST_F(FakeEngineTest, EncodingsComeFromTheOfferOrTheRids) {
  load();
  auto transport = sendTransport();
  auto track = videoTrack();
  struct Row {
    const char* label;
    std::size_t encodings;
  };
  for (const auto& row : {Row{"none", 0}, Row{"one", 1}, Row{"three", 3}}) {
    SCOPED_TRACE(row.label);
    std::vector<webrtc::RtpEncodingParameters> given(row.encodings);
    for (auto& e : given) {
      e.max_bitrate_bps = 500000;
      e.bitrate_priority = 4.0;
    }
    // Zero encodings are passed as a null pointer, not as an empty vector, so the first row covers
    // a caller that gives no encodings at all.
    std::unique_ptr<Producer> producer(
        transport->Produce(&closes, track.get(), row.encodings == 0 ? nullptr : &given, nullptr,
                           nullptr, false, false, false, json::object()));
    const auto& encodings = listener.produced.back()["encodings"];
    if (row.encodings <= 1) {
      ASSERT_EQ(encodings.size(), 1U);
      EXPECT_TRUE(encodings[0].contains("ssrc"));
      EXPECT_EQ(encodings[0]["rtx"]["ssrc"], encodings[0]["ssrc"].get<std::uint32_t>() + 1);
      // Both rows yield one entry, but the bitrate and the priority show up just when the caller
      // gave an encoding to take them from.
      EXPECT_EQ(encodings[0].contains("maxBitrate"), row.encodings == 1);
      EXPECT_EQ(encodings[0].contains("networkPriority"), row.encodings == 1);
    } else {
      ASSERT_EQ(encodings.size(), 3U);
      for (std::size_t i = 0; i < 3; ++i) {
        // The rids are numbered from zero in the order of the given encodings: "r0", "r1", "r2".
        // The caller left them empty.
        EXPECT_EQ(encodings[i]["rid"], "r" + std::to_string(i));
        EXPECT_FALSE(encodings[i].contains("ssrc"));
        EXPECT_EQ(encodings[i]["scalabilityMode"], "S1T3");
        EXPECT_EQ(encodings[i]["maxBitrate"], 500000);
      }
      ASSERT_EQ(engine.last()->lastInit.send_encodings.size(), 3U);
      // The caller set 4.0 above, and the engine still sees 1.0, so this setting is not passed on.
      EXPECT_EQ(engine.last()->lastInit.send_encodings[2].bitrate_priority, 1.0)
          << "only six settings carry over";
    }
    if (row.encodings <= 1) {
      EXPECT_EQ(listener.produced.back()["rtcp"]["cname"], "fakecname");
    }
    // The listener outlives the rows, so the ids count on from "producer-1" to "producer-3".
    EXPECT_EQ(producer->GetId(), "producer-" + std::to_string(listener.produced.size()));
    producer->Close();
  }
  // Three producers went through the one transport, yet it asked to connect once: the DTLS
  // parameters are handed over with the first of them.
  EXPECT_EQ(listener.connects.size(), 1U);
  EXPECT_EQ(listener.connects[0]["role"], "server");
  EXPECT_TRUE(engine.last()->repliedOnOwnThread);
}

// Checks the exact JSON for one fully set encoding, so that an added, lost or renamed key is
// noticed. The bitrate priority is set too, and its absence from the expected text is part of the
// check.
TEST_F(FakeEngineTest, OneGivenEncodingReachesTheSfuInItsForm) {
  load();
  auto transport = sendTransport();
  auto track = videoTrack();
  std::vector<webrtc::RtpEncodingParameters> given(1);
  given[0].active = false;
  given[0].max_bitrate_bps = 500000;
  given[0].max_framerate = 0.1F;
  given[0].scale_resolution_down_by = 2.0F;
  given[0].scalability_mode = "L1T3";
  given[0].network_priority = webrtc::NetworkPriority::kHigh;
  given[0].bitrate_priority = 4.0;
  std::unique_ptr<Producer> producer(transport->Produce(
      &closes, track.get(), &given, nullptr, nullptr, false, false, false, json::object()));
  // This is a copy, so the erasures below leave the listener's record alone. The SSRCs are checked
  // by their relation and then removed, which lets the rest be compared as fixed text.
  json encoding = listener.produced.back()["encodings"].at(0);
  ASSERT_TRUE(encoding.contains("ssrc"));
  EXPECT_EQ(encoding["rtx"]["ssrc"], encoding["ssrc"].get<std::uint32_t>() + 1);
  encoding.erase("ssrc");
  encoding.erase("rtx");
  // The JSON library keeps keys in sorted order, which makes the text stable. The frame rate of
  // 0.1F is a float widened to double, hence 0.10000000149011612, and kHigh comes out as 3.
  EXPECT_EQ(encoding.dump(),
            R"({"active":false,"dtx":false,"maxBitrate":500000,)"
            R"("maxFramerate":0.10000000149011612,"networkPriority":3,"scalabilityMode":"L1T3",)"
            R"("scaleResolutionDownBy":2.0})");
  producer->Close();
}

// Changes after produce go through the sender's parameters: they are read, altered and written
// back. The checks look at what the engine's sender holds afterwards, not at the producer.
TEST_F(FakeEngineTest, SenderParametersFollowSpatialLayers) {
  load();
  auto transport = sendTransport();
  auto track = videoTrack();
  std::vector<webrtc::RtpEncodingParameters> given(3);
  std::unique_ptr<Producer> producer(transport->Produce(
      &closes, track.get(), &given, nullptr, nullptr, false, false, false, json::object()));
  // The producer's local id is the key for finding its transceiver in the engine, so the checks
  // are made on the very sender this producer drives.
  auto& sender = engine.last()->transceiver(producer->GetLocalId())->fakeSender();
  struct Row {
    std::uint8_t layer;
    std::vector<bool> active;
  };
  // Layer n keeps encodings 0 to n active: layer 1 gives on, on, off. The last row goes back from
  // 2 to 0 and shows that higher encodings are switched off again, not merely left as they were.
  for (const auto& row : {Row{0, {true, false, false}}, Row{1, {true, true, false}},
                          Row{2, {true, true, true}}, Row{0, {true, false, false}}}) {
    SCOPED_TRACE(int(row.layer));
    producer->SetMaxSpatialLayer(row.layer);
    const auto encodings = sender.GetParameters().encodings;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(encodings[i].active, row.active[i]);
  }
  const int calls = sender.setParametersCalls;
  // Layer 5 lies above the three encodings, which are compared by index, and the call is accepted
  // without an error. The counter rises by one, so there is no shortcut for a layer that changes
  // nothing.
  producer->SetMaxSpatialLayer(5);
  EXPECT_EQ(sender.setParametersCalls, calls + 1) << "written back even when unchanged";

  // The vector has one entry for three encodings. The first takes the new bitrate but keeps its
  // own rid and SSRC, since these identify the stream, and the second stays exactly as it was.
  std::vector<webrtc::RtpEncodingParameters> change(1);
  change[0].max_bitrate_bps = 123;
  change[0].rid = "other";
  const auto before = sender.GetParameters().encodings;
  producer->SetRtpEncodingParameters(change);
  const auto after = sender.GetParameters().encodings;
  EXPECT_EQ(after[0].max_bitrate_bps, 123U);
  EXPECT_EQ(after[0].rid, before[0].rid);
  EXPECT_EQ(after[0].ssrc, before[0].ssrc);
  EXPECT_EQ(after[1], before[1]);

  // The engine's refusal must reach the caller as an exception carrying the engine's own text, not
  // be swallowed.
  sender.refuseParameters = true;
  EXPECT_EQ(errorOf([&] { producer->SetMaxSpatialLayer(1); }), "bad");
  producer->Close();
}

// The listener is asked for an id after the engine has set up the sender, so a refusal at that
// point has to undo work already done. The video producer stays open meanwhile, which keeps the
// transport in ordinary use.
TEST_F(FakeEngineTest, ARefusedProduceStopsItsSender) {
  load();
  auto transport = sendTransport();
  auto video = videoTrack();
  std::unique_ptr<Producer> first(transport->Produce(&closes, video.get(), nullptr, nullptr,
                                                     nullptr, false, false, false, json::object()));
  auto track = audioTrack();
  // Set after the first Produce, because that one has to succeed and take the first section.
  listener.refuseProduce = true;
  EXPECT_EQ(errorOf([&] {
              delete transport->Produce(&closes, track.get(), nullptr, nullptr, nullptr, false,
                                        false, false, json::object());
            }),
            "no producer");
  // Index 0 belongs to the video producer, so the refused audio is at index 1. Its transceiver
  // stays in the list, without a track.
  auto t = engine.last()->transceivers.at(1);
  EXPECT_FALSE(t->sender()->track());
  EXPECT_TRUE(t->fakeSender().released);
  // In SDP a port of 0 marks a media section as rejected. The blank after the zero keeps other
  // port numbers from matching.
  EXPECT_NE(engine.last()->remoteDescriptions.back().find("m=audio 0 "), std::string::npos)
      << "its section is closed";
  first->Close();
}

// Rows that are wrong in more than one way fix the order of the checks: with both ids empty, the
// message is about the consumer's id. The other rows break one argument each, with the rest valid.
TEST_F(FakeEngineTest, ConsumeErrorsInTheirOrder) {
  load();
  auto transport = recvTransport();
  auto parameters = consumerParameters(5000);
  auto consume = [&](const std::string& id, const std::string& producerId, const std::string& kind,
                     json* p, const json& appData) {
    delete transport->Consume(&closes, id, producerId, kind, p, appData);
  };
  struct Row {
    const char* label;
    std::function<void()> call;
    const char* message;
  };
  json notReceivable = parameters;
  // Only the payload type is changed, to a number that does not match what the device can receive.
  // The parameters stay well formed, so the error is about receiving and not about their shape.
  notReceivable["codecs"][0]["payloadType"] = 55;
  json notAnObject = json::array();
  const std::vector<Row> rows = {
      {"no ids", [&] { consume("", "", "video", &parameters, json::object()); }, "missing id"},
      {"no producer id", [&] { consume("c", "", "video", &parameters, json::object()); },
       "missing producerId"},
      {"kind case", [&] { consume("c", "p", "Video", &parameters, json::object()); },
       "invalid kind"},
      {"no parameters", [&] { consume("c", "p", "video", nullptr, json::object()); },
       "missing rtpParameters"},
      {"app data", [&] { consume("c", "p", "video", &parameters, json::array()); },
       "appData must be a JSON object"},
      {"not receivable", [&] { consume("c", "p", "video", &notReceivable, json::object()); },
       "cannot consume this Producer"},
      {"not an object", [&] { consume("c", "p", "video", &notAnObject, json::object()); },
       "params is not an object"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(errorOf(row.call), row.message);
  }
  transport->Close();
  // Every argument is bad here, and the message is still the closed one, so that check precedes
  // them all.
  EXPECT_EQ(errorOf([&] { consume("", "", "x", nullptr, json()); }), "RecvTransport closed");
}

// Follows the media sections of a receive transport through adding, closing, reuse and a refused
// offer. The descriptions sent to the engine are searched for SSRCs, since those show which
// consumers a section still describes.
TEST_F(FakeEngineTest, LocalIdsProbatorAndSlotReuse) {
  load();
  auto transport = recvTransport(dtls("client"));
  auto p1 = consumerParameters(100);
  auto p2 = consumerParameters(200);
  std::unique_ptr<Consumer> first(
      transport->Consume(&closes, "c1", "p", "video", &p1, json::object()));
  std::unique_ptr<Consumer> second(
      transport->Consume(&closes, "c2", "p", "video", &p2, json::object()));
  // Ids are counted over all entries. The first consumer gets 0, the probator that comes with the
  // first video takes the next place, and the second consumer gets 2.
  EXPECT_EQ(first->GetLocalId(), "0");
  EXPECT_EQ(second->GetLocalId(), "2") << "the probator took an entry after the first";
  EXPECT_TRUE(engine.last()->transceiver("probator"));
  EXPECT_EQ(listener.connects.size(), 1U);
  EXPECT_EQ(listener.connects[0]["role"], "server") << "the remote side is the client";

  second->Close();
  // The given mid "5" is used as the local id instead of a counted one. The section itself is that
  // of the closed second consumer, so the count stays at three: first, probator, third.
  auto p3 = consumerParameters(300, "5");
  std::unique_ptr<Consumer> third(
      transport->Consume(&closes, "c3", "p", "video", &p3, json::object()));
  EXPECT_EQ(third->GetLocalId(), "5");
  EXPECT_EQ(engine.last()->transceivers.size(), 3U) << "the closed slot was taken";
  const auto& offer = engine.last()->remoteDescriptions.back();
  EXPECT_NE(offer.find("a=ssrc-group:FID 300 301"), std::string::npos) << offer;
  // The closed consumer's stream must be gone from the reused section. The blank in the search
  // text keeps longer numbers such as 2000 from matching.
  EXPECT_EQ(offer.find("a=ssrc:200 "), std::string::npos);

  // A remote offer the engine refuses is rolled back.
  engine.last()->refuseRemote = true;
  auto p4 = consumerParameters(400);
  EXPECT_EQ(
      errorOf([&] { delete transport->Consume(&closes, "c4", "p", "video", &p4, json::object()); }),
      "remote description refused");
  engine.last()->refuseRemote = false;
  // Another consumer forces a fresh offer. Had the refused one been kept in the local state, its
  // SSRC 400 would turn up here and be offered again.
  auto p5 = consumerParameters(500);
  std::unique_ptr<Consumer> fifth(
      transport->Consume(&closes, "c5", "p", "video", &p5, json::object()));
  EXPECT_EQ(engine.last()->remoteDescriptions.back().find("a=ssrc:400 "), std::string::npos);
  first->Close();
  third->Close();
  fifth->Close();
}

// The state is "new" until the first producer starts the connection, then follows the engine.
// Closing keeps the last state and closes the producers, and a second Close is accepted.
TEST_F(FakeEngineTest, ConnectionStatesAreReportedAndKeptAfterClose) {
  load();
  auto transport = sendTransport(dtls("server"));
  EXPECT_EQ(transport->GetConnectionState(), "new");
  auto track = audioTrack();
  std::unique_ptr<Producer> producer(transport->Produce(
      &closes, track.get(), nullptr, nullptr, nullptr, false, false, false, json::object()));
  // There is no wait here: the test counts on the fake having told its states by the time Produce
  // returns.
  EXPECT_EQ(transport->GetConnectionState(), "connected");
  {
    std::lock_guard lock(listener.mutex);
    EXPECT_EQ(listener.states, (std::vector<std::string>{"checking", "connected"}));
  }
  EXPECT_EQ(listener.connects[0]["role"], "client") << "the remote side is the server";
  EXPECT_EQ(transport->GetStats()[0]["type"], "transport");
  transport->Close();
  EXPECT_TRUE(producer->IsClosed()) << "closed with its transport";
  EXPECT_EQ(transport->GetConnectionState(), "connected");
  transport->Close();
}

// A transport whose ICE connected but whose DTLS handshake never completed read "connected"
// while it carried nothing: it reads connected once DTLS is connected too.
TEST_F(FakeEngineTest, ATransportReadsConnectedOnlyOnceItsDtlsHasConnected) {
  using Ice = webrtc::IceConnectionState;
  using Dtls = webrtc::PeerConnectionState;
  // The events in "then" are sent to the observer after Produce, and "states" is the full list the
  // listener must have seen, including the "checking" that came during Produce.
  struct Row {
    const char* label;
    std::vector<std::function<void(webrtc::PeerConnectionObserver&)>> then;
    std::vector<std::string> states;
  };
  // In the first row a later loss of ICE is passed on because DTLS is already up. In the second,
  // ICE and DTLS both fail, and the listener hears "failed" once, not twice.
  const std::vector<Row> rows = {
      {"the handshake completes",
       {[](auto& o) { o.OnConnectionChange(Dtls::kConnected); },
        // ICE lost and back, DTLS kept: told as it comes.
        [](auto& o) { o.OnIceConnectionChange(Ice::kDisconnected); },
        [](auto& o) { o.OnIceConnectionChange(Ice::kConnected); }},
       {"checking", "connected", "disconnected", "connected"}},
      {"the handshake is given up",
       {[](auto& o) { o.OnIceConnectionChange(Ice::kFailed); },
        [](auto& o) { o.OnConnectionChange(Dtls::kFailed); }},
       {"checking", "failed"}},
  };
  load();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    {
      // One listener serves both rows, so the states of the previous transport have to go before
      // the next one reports its own.
      std::lock_guard lock(listener.mutex);
      listener.states.clear();
    }
    auto transport = sendTransport(dtls("server"));
    auto pc = engine.last();
    ASSERT_NE(pc.get(), nullptr);
    // Has to be set before Produce, since that call starts the connection. Otherwise the fake
    // would complete DTLS and the state would already be "connected" below.
    pc->dtlsStalls.store(true);
    auto track = audioTrack();
    std::unique_ptr<Producer> producer(transport->Produce(
        &closes, track.get(), nullptr, nullptr, nullptr, false, false, false, json::object()));
    EXPECT_EQ(transport->GetConnectionState(), "checking") << "ICE alone carries nothing";
    for (const auto& event : row.then) pc->tell(event);
    {
      std::lock_guard lock(listener.mutex);
      EXPECT_EQ(listener.states, row.states);
    }
    EXPECT_EQ(transport->GetConnectionState(), row.states.back());
    transport->Close();
  }
}

// The credentials have to arrive in the engine's configuration while the log shows the URLs alone.
// The capture starts after load(), so it covers the creation of the transport.
TEST_F(FakeEngineTest, IceServersReachTheEngineAndNoCredentialIsLogged) {
  load();
  const json servers = json::array({{{"urls", {"turn:127.0.0.1:3478", "stun:127.0.0.1:3478"}},
                                     {"username", "user"},
                                     {"credential", "secret"}}});
  CaptureLog log;
  std::unique_ptr<SendTransport> transport(device.CreateSendTransport(
      &listener, "t", kIce, kCandidates, dtls("auto"), servers, &options, json::object()));
  const auto& config = engine.configs.back();
  // One server with two URLs stays one entry with two URLs. The log, in contrast, has a line per
  // URL, as the expected list below shows.
  ASSERT_EQ(config.ice_servers.size(), 1U);
  EXPECT_EQ(config.ice_servers[0].urls.size(), 2U);
  EXPECT_EQ(config.ice_servers[0].username, "user");
  EXPECT_EQ(config.ice_servers[0].credential, "secret");
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
    // This is a wide net: "usernameFragment" contains "user" too, so a dump of the ICE parameters
    // would also fail here.
    EXPECT_EQ(line.text.find("user"), std::string::npos) << line.text;
    if (line.text.starts_with("[DEBUG] Handler::PrintIceServers()")) lines.push_back(line.text);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[DEBUG] Handler::PrintIceServers() | Applied ICE servers",
                "[DEBUG] Handler::PrintIceServers() | ICE Server URL: :\nturn:127.0.0.1:3478",
                "[DEBUG] Handler::PrintIceServers() | ICE Server URL: :\nstun:127.0.0.1:3478"}));

  // A null JSON value counts as no servers, just like the empty array the helpers pass.
  std::unique_ptr<RecvTransport> none(device.CreateRecvTransport(
      &listener, "r", kIce, kCandidates, dtls("auto"), json(), &options, json::object()));
  EXPECT_TRUE(engine.configs.back().ice_servers.empty());
  const json noUrls = json::array({{{"username", "user"}}});
  // An entry without "urls" is reported by an exception of the JSON library, so callers that catch
  // just the client's own error types would miss it.
  EXPECT_THROW((void)device.CreateRecvTransport(&listener, "r", kIce, kCandidates, dtls("auto"),
                                                noUrls, &options, json::object()),
               json::exception);
}

TEST_F(FakeEngineTest, AnEngineRefusalIsWarnedThenThrown) {
  load();
  auto transport = recvTransport();
  auto parameters = consumerParameters(700);
  engine.last()->refuseRemote = true;
  // Created after the transport, and at warning level, so that the one line expected below can
  // come from the refusal alone.
  CaptureLog log(Logger::LogLevel::LOG_WARN);
  try {
    delete transport->Consume(&closes, "c", "p", "video", &parameters, json::object());
    // A non-fatal failure, so the log is still checked and shown when the exception is missing.
    ADD_FAILURE() << "the refusal was not thrown";
  } catch (const MediaSoupClientError& e) {
    EXPECT_STREQ(e.what(), "remote description refused");
  }
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0].text,
            "[WARN] PeerConnection::OnFailure() | webtc::SetSessionDescriptionObserver failure "
            "[INVALID_PARAMETER:remote description refused]");
}

// The SFU says that the sender's audio is stereo with "sprop-stereo". The receiving side has to
// ask for stereo decoding itself, with "stereo=1" in its answer.
TEST_F(FakeEngineTest, AStereoConsumerGetsAStereoAnswer) {
  load();
  auto transport = recvTransport();
  json opus;
  for (const auto& codec : router["codecs"])
    if (codec["mimeType"] == "audio/opus") opus = codec;
  json parameters = {
      {"codecs", json::array({{{"mimeType", "audio/opus"},
                               {"payloadType", opus["preferredPayloadType"]},
                               {"clockRate", 48000},
                               {"channels", 2},
                               {"parameters", {{"sprop-stereo", 1}, {"useinbandfec", 1}}},
                               {"rtcpFeedback", json::array()}}})},
      {"headerExtensions", json::array()},
      {"encodings", json::array({{{"ssrc", 900U}}})},
      {"rtcp", {{"cname", "sfu-cname"}}}};
  std::unique_ptr<Consumer> consumer(
      transport->Consume(&closes, "c", "p", "audio", &parameters, json::object()));
  const auto& answer = engine.last()->localDescriptions.back();
  // Throws out_of_range when the answer has no fmtp line, which fails the test as well.
  const auto fmtp = answer.substr(answer.find("a=fmtp:"));
  // The semicolon matters: without it "stereo=1" would also match the end of "sprop-stereo=1",
  // which says something else.
  EXPECT_NE(fmtp.find(";stereo=1"), std::string::npos) << fmtp.substr(0, fmtp.find('\r'));
  EXPECT_EQ(engine.last()->transceivers.size(), 1U) << "no probation receiver for audio";
  consumer->Close();
}

// The binding answers connect and produce from threads of its own while the caller waits.
TEST_F(FakeEngineTest, ListenerFuturesMayBeFulfilledFromOtherThreads) {
  // Replaces the two callbacks that return ready futures and inherits the rest. It is declared
  // before the transport, so it outlives it.
  struct Async : Listener {
    std::future<void> OnConnect(Transport*, const json&) override {
      return std::async(std::launch::async, [] {});
    }
    std::future<std::string> OnProduce(SendTransport*, const std::string&, json,
                                       const json&) override {
      return std::async(std::launch::async, [] { return std::string("from-another-thread"); });
    }
  } async;
  load();
  // Created by hand because the fixture's helper passes its own listener.
  std::unique_ptr<SendTransport> transport(device.CreateSendTransport(
      &async, "t", kIce, kCandidates, dtls("auto"), json::array(), &options, json::object()));
  auto track = audioTrack();
  std::unique_ptr<Producer> producer(transport->Produce(
      &closes, track.get(), nullptr, nullptr, nullptr, false, false, false, json::object()));
  EXPECT_EQ(producer->GetId(), "from-another-thread");
  producer->Close();
}

// These are static tables and functions, so neither the fixture nor an engine is needed. The texts
// are what applications compare states with, and a change in spelling would break them.
TEST(PeerConnectionTest, StateTextsAndSctpCapabilities) {
  EXPECT_EQ(PeerConnection::iceConnectionState2String.at(webrtc::IceConnectionState::kDisconnected),
            "disconnected");
  EXPECT_EQ(PeerConnection::signalingState2String.at(webrtc::SignalingState::kHaveLocalPrAnswer),
            "have-local-pranswer");
  EXPECT_EQ(PeerConnection::iceGatheringState2String.at(webrtc::IceGatheringState::kGathering),
            "gathering");
  EXPECT_EQ(PeerConnection::sdpType2String.at(PeerConnection::SdpType::PRANSWER), "pranswer");
  EXPECT_EQ(Handler::GetNativeSctpCapabilities(),
            json::parse(R"({"numStreams": {"MIS": 1024, "OS": 1024}})"));
}

}  // namespace
}  // namespace ploxa::mediaclient::testing
