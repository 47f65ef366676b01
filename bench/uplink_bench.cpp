// Video that fits the uplink: the default camera through the SFU to a receiver while the
// publisher's uplink is limited and lifted, and each encoding's sent rate against its cap.
//
// Runs in a network namespace of its own (root; otherwise it says why and stops), the local SFU
// there, the uplink limited with tc htb on what goes to the SFU's port, as bwe_bench does. The
// publisher sends a microphone and the default camera layers (90, 200 and 680 kbit/s, L1T3,
// 640x480 under noise); a second peer connection receives the camera through the SFU.
//
// Per second it prints the estimate, what the publisher's transport sent, and the receiver's
// frames and width, and the layer the SFU forwards it. Per phase (none, 300, none, 1000, none
// kbit/s) JSON figures: the seconds until the receiver had video again (10 frames in a second)
// after the limit came, its median frame rate and width over the phase's second half, the
// publisher's median sent rate and estimate there against the limit, and after a lifting the
// seconds until the SFU forwarded the top layer again (its width says less: an encoder short of
// rate steps its picture down). Then the caps table: per format (VP8, H.264, H.264 in three
// simulcast layers, H.265) and cap, the rate as the SFU counted it over 5 s and the frames
// encoded a second (of the slowest layer), each layer's beside; the simulcast layers split the
// cap as the default camera's do (90, 200 and 680 of 970).
//
// Run: uplink_bench [seconds per phase, default 20]
#include <sched.h>
#include <unistd.h>

#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/media_testing/bench_util.h"
#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/simulcast_sdp.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace {

using namespace ploxa::webrtc;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Call {
  testing::SfuProcess* sfu = nullptr;
  PeerConnectionObserver pub_observer;
  PeerConnectionObserver sub_observer;
  PeerConnection pub;
  PeerConnection sub;
  json pub_transport;
  std::string video_producer;
  std::string consumer;
  std::unique_ptr<testing::MediaPump> pump;
  testing::CountingVideoSink sink;
  MediaStreamTrack track;
};

// A video format the answer takes: a name and what its fmtp must hold.
struct Format {
  const char* label;
  const char* name;
  std::vector<std::string> fmtp;
  bool simulcast = false;
};

// Publishes the microphone and `encodings` of a 640x480 noise picture in `format`.
void publish(Call& call, WebRtcContext& context, const std::vector<RtpEncodingParameters>& encs,
             const Format& format = {"VP8", "VP8", {}}) {
  call.pub = context.factory()->CreatePeerConnection({}, &call.pub_observer).value();
  call.pub_transport = call.sfu->request("createWebRtcTransport");
  auto mic = make_ref_counted<PloxaAudioSource>();
  auto cam = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  (void)call.pub->AddTransceiver(context.factory()->CreateAudioTrack(mic), init);
  init.send_encodings = encs;
  (void)call.pub->AddTransceiver(context.factory()->CreateVideoTrack(cam), init);
  call.pump = std::make_unique<testing::MediaPump>(mic, cam, 640, 480, 440.0, 0x1f);
  auto offer =
      testing::await_sdp([&](SdpCallback cb) { call.pub->CreateOffer({}, std::move(cb)); });
  (void)testing::await_done([&](DoneCallback cb) {
    call.pub->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  });
  const auto local = call.pub->local_description().value();
  call.sfu->request("connectTransport", {{"transportId", call.pub_transport["id"]},
                                         {"dtlsParameters", testing::dtls_parameters(local)}});
  auto media = testing::read_offer(local);
  for (auto& m : media)
    if (m.kind == "video" && !testing::choose_codec(m, format.name, format.fmtp))
      std::fprintf(stderr, "uplink_bench: the offer has no %s\n", format.label);
  std::string answer = testing::build_send_answer(media, call.pub_transport);
  for (const auto& m : media) {
    const auto rids = testing::read_rids(local, m.mid);
    if (!rids.rids.empty()) answer = testing::with_simulcast(answer, m.mid, rids);
    const auto id =
        call.sfu
            ->request("produce",
                      {{"transportId", call.pub_transport["id"]},
                       {"kind", m.kind},
                       {"rtpParameters", rids.rids.empty()
                                             ? testing::produce_parameters(m)
                                             : testing::simulcast_produce_parameters(m, rids)}})
            .at("id")
            .get<std::string>();
    if (m.kind == "video") call.video_producer = id;
  }
  (void)testing::await_done([&](DoneCallback cb) {
    call.pub->SetRemoteDescription(SdpType::kAnswer, answer, std::move(cb));
  });
}

void subscribe(Call& call, WebRtcContext& context, const json& capabilities) {
  call.sub = context.factory()->CreatePeerConnection({}, &call.sub_observer).value();
  const auto transport = call.sfu->request("createWebRtcTransport");
  const auto consumer = call.sfu->request("consume", {{"transportId", transport["id"]},
                                                      {"producerId", call.video_producer},
                                                      {"rtpCapabilities", capabilities},
                                                      {"paused", false}});
  call.consumer = consumer.at("id").get<std::string>();
  const auto offer = testing::build_recv_offer(transport, {consumer});
  (void)testing::await_done([&](DoneCallback cb) {
    call.sub->SetRemoteDescription(SdpType::kOffer, offer, std::move(cb));
  });
  auto answer =
      testing::await_sdp([&](SdpCallback cb) { call.sub->CreateAnswer({}, std::move(cb)); });
  (void)testing::await_done([&](DoneCallback cb) {
    call.sub->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  });
  call.sfu->request("connectTransport",
                    {{"transportId", transport["id"]},
                     {"dtlsParameters", testing::dtls_parameters(answer.value())}});
  for (auto& t : call.sub->GetTransceivers()) {
    call.track = t->receiver()->track();
    static_cast<VideoTrack*>(call.track.get())->AddOrUpdateSink(&call.sink);
  }
}

// The spatial layer the SFU forwards the receiver (-1: none).
int forwarded_layer(Call& call) {
  const auto state = call.sfu->request("consumerState", {{"consumerId", call.consumer}});
  const auto layers = state.value("currentLayers", json());
  return layers.is_object() ? layers.value("spatialLayer", -1) : -1;
}

// The estimate and what the transport has sent.
std::pair<double, double> publisher_figures(PeerConnectionInterface& pc) {
  auto report = testing::await_sdp([&](SdpCallback cb) { pc.GetStats(std::move(cb)); });
  if (!report) return {0, 0};
  const auto doc = json::parse(report.value());
  std::string selected;
  double sent = 0;
  for (const auto& s : doc) {
    if (s.value("type", "") != "transport") continue;
    selected = s.value("selectedCandidatePairId", "");
    sent += s.value("bytesSent", 0.0);
  }
  double estimate = 0;
  for (const auto& s : doc)
    if (s.value("id", "") == selected) estimate = s.value("availableOutgoingBitrate", 0.0);
  return {estimate, sent};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

json limit_phase(Call& call, int limit, int seconds, bool after_limit, int port) {
  bench::limit_uplink(limit, port);
  std::vector<double> sent, fps, width, estimates;
  int video_again = -1;  // the first second with video, after one without (0: never lost)
  bool lost = false;
  int full_again = -1;
  auto [estimate, bytes] = publisher_figures(*call.pub);
  const auto start = Clock::now();
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    const auto [e, b] = publisher_figures(*call.pub);
    const double rate = 8 * (b - bytes) / 1.0;
    bytes = b;
    const auto now = Clock::now();
    const int frames = call.sink.frames_between(now - std::chrono::seconds(1), now);
    const int w = call.sink.width();
    const int layer = forwarded_layer(call);
    std::printf("%6d %4d estimate %6.0f sent %6.0f kbit/s  receiver %2d fps %4d wide, layer %d\n",
                limit, s, e / 1000, rate / 1000, frames, w, layer);
    std::fflush(stdout);
    lost = lost || frames < 10;
    if (video_again < 0 && lost && frames >= 10) video_again = s;
    if (after_limit && full_again < 0 && layer == 2 && frames >= 10) full_again = s;
    if (s > seconds / 2) {
      sent.push_back(rate);
      fps.push_back(frames);
      width.push_back(w);
      estimates.push_back(e);
    }
  }
  json figure = {{"name", "engine.uplink_" +
                              (limit > 0 ? std::to_string(limit) + "k" : std::string("unlimited"))},
                 {"value", std::round(median(fps))},
                 {"unit", "fps"},
                 {"samples", fps.size()},
                 {"limit_kbps", limit},
                 {"receiver_width", median(width)},
                 {"sent_kbps", std::round(median(sent) / 1000)},
                 {"estimate_kbps", std::round(median(estimates) / 1000)},
                 {"video_again_s", lost ? json(video_again) : json(0)}};
  if (after_limit) figure["full_quality_again_s"] = full_again;
  return figure;
}

json caps_row(testing::SfuProcess& sfu, WebRtcContext& context, const Format& format,
              std::uint32_t cap) {
  Call call;
  call.sfu = &sfu;
  std::vector<RtpEncodingParameters> encodings;
  if (format.simulcast) {
    for (const auto& [share, scale] : {std::pair{90.0, 4.0f}, {200.0, 2.0f}, {680.0, 1.0f}}) {
      RtpEncodingParameters e;
      e.rid = "r" + std::to_string(encodings.size());
      e.max_bitrate_bps = static_cast<std::uint32_t>(cap * share / 970);
      e.scale_resolution_down_by = scale;
      e.scalability_mode = "L1T3";
      encodings.push_back(e);
    }
  } else {
    RtpEncodingParameters e;
    e.max_bitrate_bps = cap;
    // H.265's encoder takes no scalability mode.
    if (std::string(format.name) != "H265") e.scalability_mode = "L1T1";
    encodings.push_back(e);
  }
  publish(call, context, encodings, format);
  // Bytes the SFU counted and frames the publisher encoded, per rid ("" for one encoding).
  const auto counts = [&] {
    std::map<std::string, std::pair<double, double>> out;
    for (const auto& s : sfu.request("getProducerStats", {{"producerId", call.video_producer}}))
      out[s.value("rid", "")].first += s.value("byteCount", 0.0);
    const auto report =
        testing::await_sdp([&](SdpCallback cb) { call.pub->GetStats(std::move(cb)); });
    if (report) {
      for (const auto& o : json::parse(report.value()))
        if (o.value("type", "") == "outbound-rtp" && o.value("kind", "") == "video")
          out[o.value("rid", "")].second = o.value("framesEncoded", 0.0);
    }
    return out;
  };
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto before = counts();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto after = counts();
  double rate = 0;
  double least_fps = 1000;
  json layers = json::array();
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    const std::string rid = encodings[i].rid;
    const auto at = [&](const auto& m) {
      return m.count(rid) != 0 ? m.at(rid) : std::pair{0.0, 0.0};
    };
    const double bps = 8 * (at(after).first - at(before).first) / 5;
    const double fps = (at(after).second - at(before).second) / 5;
    rate += bps;
    least_fps = std::min(least_fps, fps);
    layers.push_back({{"kbps", std::round(bps / 1000)},
                      {"of_cap_pct", std::round(1000 * bps / *encodings[i].max_bitrate_bps) / 10},
                      {"fps", std::round(10 * fps) / 10}});
  }
  call.pump->stop();
  call.pub->Close();
  std::string name = format.label;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_'; });
  return {{"name", "engine.encoder_cap_" + name + "_" + std::to_string(cap / 1000) + "k"},
          {"value", std::round(rate / 1000)},
          {"unit", "kbit/s"},
          {"samples", 1},
          {"of_cap_pct", std::round(1000 * rate / cap) / 10},
          {"fps", std::round(10 * least_fps) / 10},
          {"layers", layers}};
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(6, std::atoi(argv[1])) : 20;
  // Before any thread: the namespace is the calling thread's.
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0 ||
      !bench::limit_uplink(1000, 9) || !bench::limit_uplink(0, 9)) {
    std::fprintf(stderr,
                 "uplink_bench: skipped: needs root, a network namespace of its own and tc "
                 "(iproute2) to limit its loopback\n");
    return 77;
  }
  gst_init(&argc, &argv);
  testing::SfuProcess sfu;
  const auto router = sfu.request("createRouter");
  auto created = WebRtcContext::create({});
  auto context = std::move(std::get<0>(created));
  {
    Call call;
    call.sfu = &sfu;
    std::vector<RtpEncodingParameters> camera;
    for (const auto& [cap, scale] : {std::pair{90000U, 4.0f}, {200000U, 2.0f}, {680000U, 1.0f}}) {
      RtpEncodingParameters e;
      e.rid = "r" + std::to_string(camera.size());
      e.max_bitrate_bps = cap;
      e.scale_resolution_down_by = scale;
      e.scalability_mode = "L1T3";
      camera.push_back(e);
    }
    publish(call, *context, camera);
    subscribe(call, *context, router["rtpCapabilities"]);
    int port = 0;
    for (const auto& c : call.pub_transport["iceCandidates"])
      if (c["protocol"] == "udp") port = c["port"].get<int>();
    bool after_limit = false;
    for (const int limit : {0, 300, 0, 1000, 0}) {
      const auto figure = limit_phase(call, limit, seconds, after_limit, port);
      std::printf("%s\n", figure.dump().c_str());
      after_limit = limit > 0;
    }
    bench::limit_uplink(0, port);
    call.pump->stop();
    static_cast<VideoTrack*>(call.track.get())->RemoveSink(&call.sink);
    call.sub->Close();
    call.pub->Close();
  }
  const std::vector<Format> formats = {
      {"VP8", "VP8", {}},
      {"H.264", "H264", {"packetization-mode=1", "profile-level-id=42e01f"}},
      {"H.264 simulcast", "H264", {"packetization-mode=1", "profile-level-id=42e01f"}, true},
      {"H.265", "H265", {}}};
  for (const auto& format : formats)
    for (const std::uint32_t cap : {100000U, 300000U, 1000000U, 2000000U, 4000000U})
      std::printf("%s\n", caps_row(sfu, *context, format, cap).dump().c_str());
  return 0;
}
