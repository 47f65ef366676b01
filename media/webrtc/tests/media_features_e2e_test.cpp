// Simulcast, sender parameters, ICE restart, m-line reuse and statistics of our peer
// connections against the real SFU (tools/testservice) on loopback.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <set>

#include "ploxa/media_testing/simulcast_sdp.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"
#include "ploxa/testing/runtime_test_support.h"
#include "sdp_edit.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_done;
using testing::await_sdp;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

using testing::OfferedRids;
using testing::read_rids;
using testing::simulcast_produce_parameters;
using testing::with_simulcast;

class MediaFeaturesTest : public testing::TwoClientFixture {
 protected:
  // Publishes a tone and 640x480 video; with `layers` > 1 the video is simulcast.
  void publish(std::size_t layers) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    auto audio_source = make_ref_counted<PloxaAudioSource>();
    auto video_source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"0"};  // as the media client library does
    ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init));
    for (std::size_t i = 0; layers > 1 && i < layers; ++i) {
      RtpEncodingParameters e;
      e.rid = "r" + std::to_string(i);
      e.scale_resolution_down_by = static_cast<float>(1 << (layers - 1 - i));
      init.send_encodings.push_back(e);
    }
    auto video = pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init);
    ASSERT_TRUE(video);
    video_sender = video.value()->sender();
    pump = std::make_unique<testing::MediaPump>(audio_source, video_source, 640, 480);
    ASSERT_NO_FATAL_FAILURE(negotiate_send(pub_transport));
    ASSERT_TRUE(wait_until(
        [&] { return pub_observer.last_connection() == PeerConnectionState::kConnected; }, 5s));
  }

  void negotiate_send(const json& transport, bool ice_restart = false) {
    OfferAnswerOptions options;
    options.ice_restart = ice_restart;
    std::string local;
    ASSERT_NO_FATAL_FAILURE(offer(local, options));
    if (!ice_restart) connect_transport(transport, local);
    std::string answer = testing::build_send_answer(local, transport);
    for (const auto& m : testing::read_offer(local)) {
      const auto rids = read_rids(local, m.mid);
      if (!rids.rids.empty()) answer = with_simulcast(answer, m.mid, rids);
      if (ice_restart) continue;
      const json params = rids.rids.empty() ? testing::produce_parameters(m)
                                            : simulcast_produce_parameters(m, rids);
      (m.kind == "audio" ? audio_producer : video_producer) = produce(m.kind, params);
      if (m.kind == "video") offered_rids = rids;
    }
    ASSERT_NO_FATAL_FAILURE(apply_answer(answer));
  }

  // Bytes the SFU counted per rid (or "" without simulcast) for a producer.
  std::map<std::string, std::uint64_t> producer_bytes(const std::string& producer) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& stat : sfu->request("getProducerStats", {{"producerId", producer}})) {
      out[stat.value("rid", "")] += stat.value("byteCount", std::uint64_t{0});
    }
    return out;
  }

  // Receives the producers on a second peer connection.
  void consume(const std::vector<std::string>& producers) {
    ASSERT_NO_FATAL_FAILURE(open_subscriber());
    for (const auto& producer : producers)
      TwoClientFixture::consume(producer, router["rtpCapabilities"]);
    ASSERT_NO_FATAL_FAILURE(receive(testing::build_recv_offer(sub_transport, consumers)));
    connect_transport(sub_transport, sub->local_description().value());
    ASSERT_TRUE(wait_until(
        [&] { return sub_observer.last_connection() == PeerConnectionState::kConnected; }, 5s));
  }

  Result<json> stats(const PeerConnection& pc) {
    auto text = await_sdp([&](SdpCallback cb) { pc->GetStats(std::move(cb)); });
    if (!text) return text.error();
    return json::parse(text.value());
  }

  ScopedRefPtr<RtpSenderInterface> video_sender;
  std::string audio_producer;
  std::string video_producer;
  OfferedRids offered_rids;
};

TEST_F(MediaFeaturesTest, ThreeLayerSimulcastReachesTheSfuAndFollowsThePreferredLayer) {
  ASSERT_NO_FATAL_FAILURE(publish(3));
  EXPECT_EQ(offered_rids.rids, (std::vector<std::string>{"r0", "r1", "r2"}));
  ASSERT_TRUE(wait_until(
      [&] {
        const auto bytes = producer_bytes(video_producer);
        return bytes.size() == 3 && bytes.at("r0") > 0 && bytes.at("r1") > 0 && bytes.at("r2") > 0;
      },
      5s))
      << json(producer_bytes(video_producer)).dump();
  // Our own statistics see the same three streams.
  auto own = await_sdp([&](SdpCallback cb) { pub->GetStats(video_sender.get(), std::move(cb)); });
  ASSERT_TRUE(own) << own.error().message;
  std::set<std::string> rids;
  for (const auto& o : json::parse(own.value()))
    if (o["type"] == "outbound-rtp") rids.insert(o.value("rid", ""));
  EXPECT_EQ(rids, (std::set<std::string>{"r0", "r1", "r2"}));
  ASSERT_NO_FATAL_FAILURE(consume({video_producer}));
  EXPECT_EQ(consumers[0]["type"], "simulcast");
  struct Row {
    int layer;
    int width;
    int height;
  };
  for (const Row& row : {Row{0, 160, 120}, Row{2, 640, 480}, Row{1, 320, 240}}) {
    SCOPED_TRACE(row.layer);
    sfu->request("setPreferredLayers",
                 {{"consumerId", consumers[0]["id"]}, {"spatialLayer", row.layer}});
    EXPECT_TRUE(wait_until(
        [&] { return video_sink.width() == row.width && video_sink.height() == row.height; },
        testing::slowed(5s)))
        << video_sink.width() << "x" << video_sink.height();
  }
}

TEST_F(MediaFeaturesTest, DeactivatingTheTopLayerStopsItAtTheSfu) {
  ASSERT_NO_FATAL_FAILURE(publish(3));
  ASSERT_TRUE(wait_until([&] { return producer_bytes(video_producer).size() == 3; }, 5s));
  auto parameters = video_sender->GetParameters();
  ASSERT_EQ(parameters.encodings.size(), 3U);
  parameters.encodings[2].active = false;
  parameters.encodings[0].max_bitrate_bps = 200000;
  ASSERT_TRUE(video_sender->SetParameters(parameters));
  EXPECT_FALSE(video_sender->GetParameters().encodings[2].active);
  // What was queued drains; then the top layer's count stands while the others rise.
  const auto settle = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - settle >= 500ms; }, 1s));
  const auto before = producer_bytes(video_producer);
  const auto from = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - from >= 1s; }, 2s));
  const auto after = producer_bytes(video_producer);
  EXPECT_EQ(after.at("r2"), before.at("r2"));
  EXPECT_GT(after.at("r0"), before.at("r0"));
  EXPECT_GT(after.at("r1"), before.at("r1"));
  // Back on, it sends again.
  parameters.encodings[2].active = true;
  ASSERT_TRUE(video_sender->SetParameters(parameters));
  EXPECT_TRUE(
      wait_until([&] { return producer_bytes(video_producer).at("r2") > after.at("r2"); }, 3s));
}

TEST_F(MediaFeaturesTest, AConsumerWhoseLayersStopMovesToTheOneLeft) {
  // The camera's adaptive layers may keep the top layer only, at up to 2 Mbit/s: the SFU must
  // move the consumer there, though it starts below what it assumes it can send the receiver.
  ASSERT_NO_FATAL_FAILURE(publish(3));
  ASSERT_NO_FATAL_FAILURE(consume({video_producer}));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 10; }, testing::slowed(5s)));
  auto parameters = video_sender->GetParameters();
  parameters.encodings[0].active = false;
  parameters.encodings[1].active = false;
  parameters.encodings[2].max_bitrate_bps = 2000000;
  ASSERT_TRUE(video_sender->SetParameters(parameters));
  EXPECT_TRUE(wait_until([&] { return video_sink.width() == 640; }, 8s)) << video_sink.width();
  const auto from = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - from >= 2s; }, 3s));
  EXPECT_GE(video_sink.frames_between(from + 1s, from + 2s), 10 / testing::kSlowdown);
}

TEST_F(MediaFeaturesTest, ScaleAndFrameRateChangeWhileSending) {
  ASSERT_NO_FATAL_FAILURE(publish(3));
  ASSERT_NO_FATAL_FAILURE(consume({video_producer}));
  sfu->request("setPreferredLayers", {{"consumerId", consumers[0]["id"]}, {"spatialLayer", 2}});
  ASSERT_TRUE(wait_until([&] { return video_sink.width() == 640; }, testing::slowed(5s)));
  // The top layer at half size: what the consumer decodes follows, no renegotiation.
  auto parameters = video_sender->GetParameters();
  parameters.encodings[2].scale_resolution_down_by = 2.0f;
  ASSERT_TRUE(video_sender->SetParameters(parameters));
  EXPECT_TRUE(wait_until([&] { return video_sink.width() == 320; }, testing::slowed(5s)))
      << video_sink.width();
  // At most 10 frames a second on that layer.
  parameters.encodings[2].max_framerate = 10.0f;
  ASSERT_TRUE(video_sender->SetParameters(parameters));
  // Counted over a second of the stream's own stamps in which the SFU forwarded that layer
  // throughout, from half a second before (frames take that long at most to reach the sink): on
  // a loaded host the SFU moves the consumer down a layer for a while, and r0 and r1 come at the
  // full frame rate. A slowed receiver hands its frames on in bunches, 15 arrivals of this
  // layer in one second under ThreadSanitizer, so arrivals are no measure of the rate.
  const auto settle = Clock::now();
  auto top_since = settle + 1s;  // what was queued before the cap has drained
  auto last_look = Clock::time_point{};
  int frames = -1;
  EXPECT_TRUE(wait_until(
      [&] {
        const auto now = Clock::now();
        if (now - last_look < 100ms) return false;
        last_look = now;
        const auto state = sfu->request("consumerState", {{"consumerId", consumers[0]["id"]}});
        const auto& layers = state["currentLayers"];
        if (!layers.is_object() || layers.value("spatialLayer", -1) != 2) {
          top_since = std::max(top_since, now);
          return false;
        }
        if (now - top_since < 1s + testing::slowed(500ms)) return false;
        frames = video_sink.frames_stamped_within(1s, now);
        return true;
      },
      10s))
      << "the SFU did not forward the top layer for 1.5 s";
  EXPECT_GE(frames, 5 / testing::kSlowdown);
  EXPECT_LE(frames, 13);
  // Nonsense is refused and changes nothing.
  parameters.encodings[2].scale_resolution_down_by = 0.5f;
  EXPECT_FALSE(video_sender->SetParameters(parameters));
  EXPECT_EQ(video_sender->GetParameters().encodings[2].scale_resolution_down_by, 2.0f);
}

TEST_F(MediaFeaturesTest, ForcedIceRestartKeepsTheProducerFlowing) {
  ASSERT_NO_FATAL_FAILURE(publish(1));
  const auto old_local = pub->local_description().value();
  const json ice = sfu->request("restartIce", {{"transportId", pub_transport["id"]}});
  json restarted = pub_transport;
  restarted["iceParameters"] = ice["iceParameters"];
  ASSERT_NE(restarted["iceParameters"], pub_transport["iceParameters"]);
  const auto start = producer_bytes(audio_producer)[""];
  ASSERT_NO_FATAL_FAILURE(negotiate_send(restarted, true));
  // New local credentials, announced in our description.
  const auto ufrag = [](const std::string& sdp) {
    for (const auto& l : sdp_edit::split_lines(sdp))
      if (l.starts_with("a=ice-ufrag:")) return l;
    return std::string();
  };
  EXPECT_NE(ufrag(pub->local_description().value()), ufrag(old_local));
  // Media keeps coming: the SFU's byte count rises twice over a second after the restart.
  std::uint64_t last = start;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(wait_until([&] { return producer_bytes(audio_producer)[""] > last; }, 2s));
    last = producer_bytes(audio_producer)[""];
    const auto t = Clock::now();
    ASSERT_TRUE(wait_until([&] { return Clock::now() - t >= 500ms; }, 1s));
  }
  const auto transport = sfu->request("getTransportStats", {{"transportId", pub_transport["id"]}});
  ASSERT_FALSE(transport.empty());
  EXPECT_EQ(transport[0]["iceState"], "completed");
  EXPECT_EQ(pub_observer.last_connection(), PeerConnectionState::kConnected);
}

std::vector<json> of_type(const json& report, const std::string& type) {
  std::vector<json> out;
  for (const auto& o : report)
    if (o["type"] == type) out.push_back(o);
  return out;
}

double total(const json& report, const std::string& type, const char* member) {
  double sum = 0;
  for (const auto& o : of_type(report, type)) sum += o.value(member, 0.0);
  return sum;
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(MediaFeaturesTest, StatisticsOfALiveCallReadBackAsStandardObjects) {
  ASSERT_NO_FATAL_FAILURE(publish(1));
  ASSERT_NO_FATAL_FAILURE(consume({audio_producer, video_producer}));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 10; }, testing::slowed(5s)));
  // Receiver reports and sender reports come every second or so.
  const auto warm = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - warm >= 2s; }, 3s));
  auto first = stats(pub);
  ASSERT_TRUE(first) << first.error().message;
  auto sub_first = stats(sub);
  ASSERT_TRUE(sub_first) << sub_first.error().message;
  const auto wait = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - wait >= 1s; }, 2s));
  auto second = stats(pub);
  ASSERT_TRUE(second);
  auto sub_second = stats(sub);
  ASSERT_TRUE(sub_second);

  const std::set<std::string> sender_types = {
      "peer-connection",    "transport",    "candidate-pair", "local-candidate",
      "remote-candidate",   "certificate",  "codec",          "outbound-rtp",
      "remote-inbound-rtp", "media-source", "track",          "stream"};
  const std::set<std::string> receiver_types = {
      "peer-connection",     "transport",     "candidate-pair", "local-candidate",
      "remote-candidate",    "certificate",   "codec",          "inbound-rtp",
      "remote-outbound-rtp", "media-playout", "track",          "stream"};
  for (const auto& [name, report, types] :
       {std::tuple{"sender", second.value(), sender_types},
        std::tuple{"receiver", sub_second.value(), receiver_types}}) {
    SCOPED_TRACE(name);
    std::set<std::string> seen;
    for (const auto& o : report) {
      seen.insert(o["type"]);
      // Milliseconds since the Unix epoch, like the host's clock.
      EXPECT_NEAR(o["timestamp"].get<double>(), epoch_ms(), 60000.0) << o.dump();
    }
    for (const auto& t : types) EXPECT_TRUE(seen.contains(t)) << t;
  }
  EXPECT_GT(total(second.value(), "outbound-rtp", "bytesSent"),
            total(first.value(), "outbound-rtp", "bytesSent"));
  EXPECT_GT(total(second.value(), "outbound-rtp", "packetsSent"),
            total(first.value(), "outbound-rtp", "packetsSent"));
  EXPECT_GT(total(sub_second.value(), "inbound-rtp", "packetsReceived"),
            total(sub_first.value(), "inbound-rtp", "packetsReceived"));
  EXPECT_GT(total(sub_second.value(), "inbound-rtp", "framesDecoded"), 10);
  EXPECT_GT(total(second.value(), "transport", "bytesSent"),
            total(first.value(), "transport", "bytesSent"));
  for (const auto& o : of_type(second.value(), "media-source")) {
    if (o["kind"] != "audio") continue;
    EXPECT_GT(o.value("audioLevel", 0.0), 0.05);  // the pump's tone is a quarter of full scale
  }
  // The SFU's address is the remote candidate, ours the local one.
  const int sfu_port = pub_transport["iceCandidates"][0]["port"];
  for (const auto& c : of_type(second.value(), "remote-candidate")) {
    EXPECT_TRUE(c["isRemote"].get<bool>());
    EXPECT_EQ(c["port"], sfu_port);
  }
  for (const auto& c : of_type(second.value(), "local-candidate")) {
    EXPECT_FALSE(c["isRemote"].get<bool>());
    EXPECT_NE(c["port"], sfu_port);
  }
  const auto pair = of_type(second.value(), "candidate-pair").at(0);
  EXPECT_EQ(pair["state"], "succeeded");
  EXPECT_TRUE(pair["nominated"].get<bool>());
  // A sender's own report holds its streams and what they use, nothing of the others.
  auto own = await_sdp([&](SdpCallback cb) { pub->GetStats(video_sender.get(), std::move(cb)); });
  ASSERT_TRUE(own) << own.error().message;
  const auto own_report = json::parse(own.value());
  EXPECT_EQ(of_type(own_report, "outbound-rtp").size(), 1U);
  for (const auto& o : of_type(own_report, "outbound-rtp")) EXPECT_EQ(o["kind"], "video");
  EXPECT_TRUE(of_type(own_report, "peer-connection").empty());
}

// The first peer connection of a process waited a few hundred milliseconds of RSA prime
// search for GStreamer's own certificate. Every DTLS transport presents one ECDSA P-256
// certificate, made once, and the descriptions announce its own fingerprint.
TEST_F(MediaFeaturesTest, EveryPeerConnectionPresentsOneEcdsaCertificateItsDescriptionNames) {
  ASSERT_NO_FATAL_FAILURE(publish(1));
  ASSERT_NO_FATAL_FAILURE(consume({audio_producer}));
  std::set<std::string> certificates;
  for (const auto* pc : {&pub, &sub}) {
    auto report = stats(*pc);
    ASSERT_TRUE(report) << report.error().message;
    // The local certificate is the one the local description names.
    const auto description = (*pc)->local_description().value();
    json certificate;
    for (const auto& c : of_type(report.value(), "certificate")) {
      if (description.find("a=fingerprint:sha-256 " + c["fingerprint"].get<std::string>()) !=
          std::string::npos)
        certificate = c;
    }
    ASSERT_TRUE(certificate.is_object()) << description << report.value().dump();
    certificates.insert(certificate["base64Certificate"].get<std::string>());

    gsize size = 0;
    guchar* der =
        g_base64_decode(certificate["base64Certificate"].get<std::string>().c_str(), &size);
    const unsigned char* cursor = der;
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(size));
    g_free(der);
    ASSERT_NE(x509, nullptr);
    EVP_PKEY* key = X509_get0_pubkey(x509);
    char curve[64] = {};
    size_t curve_size = 0;
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
    EXPECT_EQ(EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve,
                                             &curve_size),
              1);
    EXPECT_STREQ(curve, "prime256v1");
    X509_free(x509);
  }
  EXPECT_EQ(certificates.size(), 1U) << "one certificate for the process";
}

// The remote description as the media client library writes it after sections were closed
// and reused: the mids given per slot, closed slots with port 0, inactive, no SSRCs, out of
// BUNDLE.
std::string shape_offer(const std::string& sdp, const std::vector<std::string>& mids,
                        const std::set<std::size_t>& closed) {
  std::vector<std::string> out;
  int index = -1;
  std::string bundle = "a=group:BUNDLE";
  for (std::size_t i = 0; i < mids.size(); ++i)
    if (!closed.contains(i)) bundle += " " + mids[i];
  for (auto line : sdp_edit::split_lines(sdp)) {
    if (line.starts_with("m=")) ++index;
    const bool shut = index >= 0 && closed.contains(static_cast<std::size_t>(index));
    if (line.starts_with("a=group:BUNDLE")) line = bundle;
    if (line.starts_with("a=mid:")) line = "a=mid:" + mids[static_cast<std::size_t>(index)];
    if (shut) {
      if (line.starts_with("m=")) line.replace(line.find(" 7 "), 3, " 0 ");
      if (line == "a=sendonly" || line == "a=recvonly") line = "a=inactive";
      if (line.starts_with("a=ssrc") || line.starts_with("a=extmap") || line.starts_with("a=msid"))
        continue;
    }
    out.push_back(line);
  }
  return sdp_edit::join_lines(out);
}

std::size_t media_sections(const std::string& sdp) {
  std::size_t n = 0;
  for (const auto& l : sdp_edit::split_lines(sdp)) n += l.starts_with("m=") ? 1 : 0;
  return n;
}

TEST_F(MediaFeaturesTest, ClosedConsumerSlotsAreReusedWithNewMids) {
  ASSERT_NO_FATAL_FAILURE(publish(1));
  ASSERT_NO_FATAL_FAILURE(consume({audio_producer, video_producer}));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  const std::size_t first_size = sub->local_description()->size();
  for (int round = 2; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The video consumer goes: its section is closed in place.
    sfu->request("closeConsumer", {{"consumerId", consumers[1]["id"]}});
    const std::string old_mid = std::to_string(round - 1);
    MediaStreamTrack old_track;
    for (auto& t : sub->GetTransceivers())
      if (t->mid() == old_mid) old_track = t->receiver()->track();
    ASSERT_TRUE(old_track);
    ASSERT_NO_FATAL_FAILURE(receive(
        shape_offer(testing::build_recv_offer(sub_transport, consumers), {"0", old_mid}, {1})));
    EXPECT_EQ(media_sections(*sub->local_description()), 2U);
    // A new one takes the slot under a new mid.
    consumers[1] = sfu->request("consume", {{"transportId", sub_transport["id"]},
                                            {"producerId", video_producer},
                                            {"rtpCapabilities", router["rtpCapabilities"]},
                                            {"paused", false}});
    const std::string mid = std::to_string(round);
    ASSERT_NO_FATAL_FAILURE(
        receive(shape_offer(testing::build_recv_offer(sub_transport, consumers), {"0", mid}, {})));
    const auto local = *sub->local_description();
    EXPECT_EQ(media_sections(local), 2U);
    EXPECT_NE(local.find("a=mid:" + mid), std::string::npos);
    EXPECT_LT(local.size(), first_size + first_size / 5);
    ScopedRefPtr<RtpTransceiverInterface> reused;
    for (auto& t : sub->GetTransceivers())
      if (t->mid() == mid) reused = t;
    ASSERT_TRUE(reused) << "no transceiver with mid " << mid;
    // The new consumer gets a track of its own; the old consumer's has ended.
    EXPECT_NE(reused->receiver()->track().get(), old_track.get());
    EXPECT_EQ(old_track->ready_state(), TrackState::kEnded);
    EXPECT_EQ(sub->GetTransceivers().size(), 2U);
    const int before = video_sink.frames();
    EXPECT_TRUE(wait_until([&] { return video_sink.frames() > before + 10; }, testing::slowed(5s)));
  }
}

// A consumer's stream that arrived before the offer naming it was handed to the first
// m-line's receiver, an audio one: "a video stream reached a audio receiver", no frames.
TEST_F(MediaFeaturesTest, AStreamArrivingBeforeItsOfferReachesItsOwnReceiver) {
  const auto logs = common_utils::testing::LogRecorder::install();
  struct Uninstall {
    ~Uninstall() { common_utils::log::set_subscriber(nullptr); }
  } uninstall;
  ASSERT_NO_FATAL_FAILURE(publish(1));
  ASSERT_NO_FATAL_FAILURE(consume({audio_producer, video_producer}));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 5; }, testing::slowed(5s)));
  sfu->request("closeConsumer", {{"consumerId", consumers[1]["id"]}});
  ASSERT_NO_FATAL_FAILURE(
      receive(shape_offer(testing::build_recv_offer(sub_transport, consumers), {"0", "1"}, {1})));
  consumers[1] = sfu->request("consume", {{"transportId", sub_transport["id"]},
                                          {"producerId", video_producer},
                                          {"rtpCapabilities", router["rtpCapabilities"]},
                                          {"paused", false}});
  // The SFU sends at once: the stream is here before its offer.
  ASSERT_TRUE(logs->wait_for("a new stream waits for the description that names it"));
  const int before = video_sink.frames();
  ASSERT_NO_FATAL_FAILURE(
      receive(shape_offer(testing::build_recv_offer(sub_transport, consumers), {"0", "2"}, {})));
  EXPECT_TRUE(logs->wait_for("a waiting stream reached its receiver"));
  EXPECT_TRUE(wait_until([&] { return video_sink.frames() > before + 10; }, testing::slowed(5s)));
  for (const auto& message : logs->messages())
    EXPECT_FALSE(message.starts_with("cannot receive")) << message;
}

TEST_F(MediaFeaturesTest, ClosedProducerSlotIsTakenByTheNextSender) {
  ASSERT_NO_FATAL_FAILURE(publish(1));
  const auto offered = testing::read_offer(*pub->local_description());
  ASSERT_EQ(offered.size(), 2U);
  const std::vector<std::string> mids = {offered[0].mid, offered[1].mid};
  // The video producer goes: its section is closed in the answer.
  sfu->request("closeProducer", {{"producerId", video_producer}});
  ASSERT_TRUE(pub->RemoveTrackOrError(video_sender.get()));
  auto offer = await_sdp([&](SdpCallback cb) { pub->CreateOffer({}, std::move(cb)); });
  ASSERT_TRUE(offer);
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    pub->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  }));
  const auto closing =
      shape_offer(testing::build_send_answer(*pub->local_description(), pub_transport), mids, {1});
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    pub->SetRemoteDescription(SdpType::kAnswer, closing, std::move(cb));
  }));
  // A new camera takes the slot: same m-line and mid, and the SFU receives it.
  auto video_source = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  init.stream_ids = {"0"};
  auto again = pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value()->mid(), mids[1]);
  EXPECT_EQ(pub->GetTransceivers().size(), 2U);
  testing::MediaPump second(make_ref_counted<PloxaAudioSource>(), video_source, 320, 240);
  offer = await_sdp([&](SdpCallback cb) { pub->CreateOffer({}, std::move(cb)); });
  ASSERT_TRUE(offer);
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    pub->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  }));
  const auto local = *pub->local_description();
  EXPECT_EQ(media_sections(local), 2U);
  std::string producer;
  for (const auto& m : testing::read_offer(local)) {
    if (m.kind != "video") continue;
    producer = sfu->request("produce", {{"transportId", pub_transport["id"]},
                                        {"kind", "video"},
                                        {"rtpParameters", testing::produce_parameters(m)}})["id"];
  }
  ASSERT_TRUE(await_done([&](DoneCallback cb) {
    pub->SetRemoteDescription(SdpType::kAnswer, testing::build_send_answer(local, pub_transport),
                              std::move(cb));
  }));
  EXPECT_TRUE(wait_until([&] { return producer_bytes(producer)[""] > 10000; }, 5s));
  second.stop();
}

}  // namespace
}  // namespace ploxa::webrtc
