// The send side's bandwidth estimate beside an uplink limit, and the camera's adaptive layers
// following it.
//
// The program moves into a network namespace of its own (it must run as root; otherwise it
// says why and stops), where loopback is the only link. The local SFU runs there; our engine
// publishes a microphone and a camera in the default three simulcast layers, the camera a noise
// picture (a moving gradient under noise) so that the encoders send about all their bitrate. A
// token bucket on the namespace's loopback (`tc` htb, for what goes to the SFU's port) is the
// uplink's limit. Each second the estimate is read from the selected candidate pair and handed to
// the adaptive layer processor (the decisions the media session manager runs, enabled as the SFU
// enables it), whose steps are applied to the camera's sender.
//
// Prints one line a second and, per limit, JSON figures for scripts/bench: the median estimate
// of the limit's second half, the seconds until it stayed within ±30 % of the limit, and what
// the processor left the camera sending.
//
// Run: bwe_bench [seconds per limit] [limits in kbit/s, 0 for none; default 0,2000,1000,500,300,0]
#include <sched.h>
#include <unistd.h>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/media_testing/bench_util.h"
#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/simulcast_sdp.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/soup/media/adaptive_layer_processor.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace {

using namespace ploxa::webrtc;
namespace adaptive = ploxa::soup::media::adaptive_layer;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::optional<double> estimate(PeerConnectionInterface& pc) {
  auto report = testing::await_sdp([&](SdpCallback cb) { pc.GetStats(std::move(cb)); });
  if (!report) return std::nullopt;
  const auto doc = json::parse(report.value());
  std::string selected;
  for (const auto& s : doc)
    if (s.value("type", "") == "transport") selected = s.value("selectedCandidatePairId", "");
  for (const auto& s : doc)
    if (s.value("id", "") == selected && s.contains("availableOutgoingBitrate"))
      return s["availableOutgoingBitrate"].get<double>();
  return std::nullopt;
}

// The camera as the processor sees it.
std::vector<adaptive::ProducerView> producers(RtpSenderInterface& camera) {
  adaptive::Encodings encodings;
  for (const auto& e : camera.GetParameters().encodings) {
    auto& out = encodings.emplace_back();
    out.active = e.active;
    out.rid = e.rid;
    if (e.max_bitrate_bps) out.max_bitrate = *e.max_bitrate_bps;
    if (e.scale_resolution_down_by) out.scale_resolution_down_by = *e.scale_resolution_down_by;
  }
  adaptive::ProducerView audio;
  audio.media_tag = "cam-audio";
  audio.kind = adaptive::ProducerKind::Audio;
  adaptive::ProducerView video;
  video.media_tag = "cam-video";
  video.encodings = std::move(encodings);
  return {audio, video};
}

void apply(RtpSenderInterface& camera, adaptive::SfuAdaptiveLayerProcessor& processor,
           const adaptive::AdaptiveLayerStep& step) {
  const adaptive::Encodings* encodings = nullptr;
  if (const auto* a = std::get_if<adaptive::AdaptiveLayerApply>(&step)) encodings = &a->encodings;
  if (const auto* r = std::get_if<adaptive::AdaptiveLayerRestore>(&step)) encodings = &r->encodings;
  if (encodings == nullptr) return;
  auto parameters = camera.GetParameters();
  for (std::size_t i = 0; i < parameters.encodings.size() && i < encodings->size(); ++i) {
    const auto& e = (*encodings)[i];
    parameters.encodings[i].active = e.active.value_or(true);
    parameters.encodings[i].max_bitrate_bps = e.max_bitrate;
    parameters.encodings[i].scale_resolution_down_by = e.scale_resolution_down_by;
  }
  if (!camera.SetParameters(parameters)) {
    std::fprintf(stderr, "the camera refused the processor's encodings\n");
    return;
  }
  if (const auto* a = std::get_if<adaptive::AdaptiveLayerApply>(&step))
    adaptive::on_encodings_applied(processor, *a);
  else
    adaptive::on_adaptive_layer_restored(processor);
}

// "r2 680k x1" for each active layer.
std::string sending(RtpSenderInterface& camera) {
  std::ostringstream out;
  for (const auto& e : camera.GetParameters().encodings) {
    if (!e.active) continue;
    out << e.rid << " " << e.max_bitrate_bps.value_or(0) / 1000 << "k x"
        << e.scale_resolution_down_by.value_or(1) << " ";
  }
  return out.str();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(4, std::atoi(argv[1])) : 20;
  std::vector<int> limits = {0, 2000, 1000, 500, 300, 0};
  if (argc > 2) {
    limits.clear();
    std::istringstream list(argv[2]);
    for (std::string item; std::getline(list, item, ',');) limits.push_back(std::stoi(item));
  }
  // Before any thread: the namespace is the calling thread's.
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0 ||
      !bench::limit_uplink(1000, 9) || !bench::limit_uplink(0, 9)) {
    std::fprintf(stderr,
                 "bwe_bench: skipped: needs root, a network namespace of its own and tc "
                 "(iproute2) to limit its loopback\n");
    return 77;
  }
  gst_init(&argc, &argv);

  testing::SfuProcess sfu;
  sfu.request("createRouter");
  auto created = WebRtcContext::create({});
  auto context = std::move(std::get<0>(created));
  PeerConnectionObserver observer;
  auto pc = context->factory()->CreatePeerConnection({}, &observer).value();
  auto transport = sfu.request("createWebRtcTransport");
  int sfu_port = 0;
  for (const auto& c : transport["iceCandidates"])
    if (c["protocol"] == "udp") sfu_port = c["port"].get<int>();
  auto mic = make_ref_counted<PloxaAudioSource>();
  auto cam = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  (void)pc->AddTransceiver(context->factory()->CreateAudioTrack(mic), init);
  const ploxa::api_settings::PloxaPublishingSettings publishing;
  const auto defaults = adaptive::camera_send_settings(publishing).encodings.make_value();
  int index = 0;
  for (const auto& e : defaults.to_encodings_vec()) {
    RtpEncodingParameters p;
    p.rid = "r" + std::to_string(index++);
    p.max_bitrate_bps = e.max_bitrate;
    p.scale_resolution_down_by = e.scale_resolution_down_by;
    init.send_encodings.push_back(p);
  }
  auto camera =
      pc->AddTransceiver(context->factory()->CreateVideoTrack(cam), init).value()->sender();
  auto offer = testing::await_sdp([&](SdpCallback cb) { pc->CreateOffer({}, std::move(cb)); });
  (void)testing::await_done([&](DoneCallback cb) {
    pc->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  });
  const auto local = pc->local_description().value();
  sfu.request("connectTransport", {{"transportId", transport["id"]},
                                   {"dtlsParameters", testing::dtls_parameters(local)}});
  const auto media = testing::read_offer(local);
  const auto& video = media.at(1);
  const auto rids = testing::read_rids(local, video.mid);
  const auto answered = testing::await_done([&](DoneCallback cb) {
    pc->SetRemoteDescription(
        SdpType::kAnswer,
        testing::with_simulcast(testing::build_send_answer(local, transport), video.mid, rids),
        std::move(cb));
  });
  if (!answered) {
    std::fprintf(stderr, "answer refused: %s\n", answered.error().message.c_str());
    return 1;
  }
  sfu.request("produce", {{"transportId", transport["id"]},
                          {"kind", "audio"},
                          {"rtpParameters", testing::produce_parameters(media.at(0))}});
  sfu.request("produce", {{"transportId", transport["id"]},
                          {"kind", "video"},
                          {"rtpParameters", testing::simulcast_produce_parameters(video, rids)}});
  testing::MediaPump feed(mic, cam, kWidth, kHeight, 440.0, 0x1f);

  // Enabled as the SFU's "sendSettings" enables it, for a client library that may use it.
  adaptive::SfuAdaptiveLayerProcessor processor;
  const auto context_now = [&](const std::vector<adaptive::ProducerView>& views) {
    return adaptive::AdaptiveLayerContext{publishing, views, "ploxa-python",
                                          std::chrono::system_clock::now()};
  };
  ploxa::soup::messages::AdaptiveLayerSendSettings enable;
  enable.tracks.cam_video.enable_adaptive_layer = true;
  {
    const auto views = producers(*camera);
    apply(*camera, processor,
          adaptive::handle_adaptive_layer_send_settings(enable, processor, context_now(views)));
  }

  std::printf("limit_kbps  t_s  estimate_kbps  camera (active layers: max bitrate, scale)\n");
  for (const int limit : limits) {
    bench::limit_uplink(limit, sfu_port);
    std::vector<double> samples;
    int settled_at = 0;  // the second from which every sample was within 30 %; 0: never
    const auto start = Clock::now();
    for (int s = 1; s <= seconds; ++s) {
      std::this_thread::sleep_until(start + std::chrono::seconds(s));
      const double bps = estimate(*pc).value_or(0);
      samples.push_back(bps);
      const bool within = limit > 0 && std::abs(bps - limit * 1000.0) <= 0.3 * limit * 1000.0;
      if (!within) settled_at = 0;
      if (within && settled_at == 0) settled_at = s;
      const auto views = producers(*camera);
      apply(*camera, processor,
            adaptive::handle_adaptive_layer_new_stats(bps, processor, context_now(views)));
      std::printf("%10d %4d %14.0f  %s\n", limit, s, bps / 1000, sending(*camera).c_str());
      std::fflush(stdout);
    }
    const std::string name = limit > 0 ? "engine.bwe_estimate_" + std::to_string(limit) + "k"
                                       : "engine.bwe_estimate_unlimited";
    const std::vector<double> second_half(samples.begin() + seconds / 2, samples.end());
    json figure = {{"name", name},        {"value", std::round(median(second_half) / 1000)},
                   {"unit", "kbit/s"},    {"samples", second_half.size()},
                   {"limit_kbps", limit}, {"camera", sending(*camera)}};
    if (limit > 0)
      figure["settled_within_30pct_s"] = settled_at > 0 ? json(settled_at) : json(nullptr);
    std::printf("%s\n", figure.dump().c_str());
  }
  bench::limit_uplink(0, sfu_port);
  pc->Close();
  return 0;
}
