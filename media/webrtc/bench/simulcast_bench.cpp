// Simulcast cost: our engine sends 1280x720 at 30 fps as three VP8 layers (320x180, 640x360,
// 1280x720) to the local SFU, then a plain gst-launch-1.0 pipeline encodes the same three
// layers and sends them over UDP; prints CPU seconds per second of media for both and their
// ratio.
//
// Run: webrtc_simulcast_bench [seconds]   (needs tools/testservice set up)
#include <sys/resource.h>

#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ploxa/media_testing/bench_util.h"
#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/simulcast_sdp.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace {

using namespace ploxa::webrtc;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Paired by index with kScales, smallest layer first, and read by both runs; keep the two arrays
// the same length and order. Scales 4, 2 and 1 give 320x180, 640x360 and 1280x720.
constexpr unsigned kBitrates[] = {150000, 500000, 1500000};
constexpr int kScales[] = {4, 2, 1};

// Result of one run. Only the engine run measures the layer count and the bitrate; the plain run
// fills them with constants.
struct Figures {
  double cpu_per_media_second = 0;
  double layers_at_sfu = 0;
  double video_kbps = 0;
};

// Offers one video track with three encodings, has the SFU accept them as one producer, then
// pushes frames at 30 fps. As the CPU readings enclose only the push loop, connection setup and
// frame capture stay out of the figure.
Figures run_engine(int seconds) {
  testing::SfuProcess sfu;
  sfu.request("createRouter");
  auto created = WebRtcContext::create({});
  auto context = std::move(std::get<0>(created));
  PeerConnectionObserver observer;
  auto pc = context->factory()->CreatePeerConnection({}, &observer).value();
  auto transport = sfu.request("createWebRtcTransport");
  auto video = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  // Layers get the rids r0, r1 and r2 from smallest to largest. The encodings must be in init
  // before AddTransceiver, which receives them with the track.
  for (int i = 0; i < 3; ++i) {
    RtpEncodingParameters e;
    e.rid = "r" + std::to_string(i);
    e.scale_resolution_down_by = static_cast<float>(kScales[i]);
    e.max_bitrate_bps = kBitrates[i];
    init.send_encodings.push_back(e);
  }
  (void)pc->AddTransceiver(context->factory()->CreateVideoTrack(video), init);
  auto offer = testing::await_sdp([&](SdpCallback cb) { pc->CreateOffer({}, std::move(cb)); });
  (void)testing::await_done([&](DoneCallback cb) {
    pc->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  });
  const auto local = pc->local_description().value();
  sfu.request("connectTransport", {{"transportId", transport["id"]},
                                   {"dtlsParameters", testing::dtls_parameters(local)}});
  // Video is the only transceiver added, so the first media section is the video one.
  const auto media = testing::read_offer(local).at(0);
  // The rids are read back from the local description, and the same list goes into both the answer
  // and the producer parameters, so the three agree.
  const auto rids = testing::read_rids(local, media.mid);
  const auto answered = testing::await_done([&](DoneCallback cb) {
    pc->SetRemoteDescription(
        SdpType::kAnswer,
        testing::with_simulcast(testing::build_send_answer(local, transport), media.mid, rids),
        std::move(cb));
  });
  // A refused answer is reported on stderr and the run goes on; the layer count and bitrate
  // printed at the end then show what reached the SFU.
  if (!answered) std::fprintf(stderr, "answer refused: %s\n", answered.error().message.c_str());
  const auto producer = sfu.request(
      "produce", {{"transportId", transport["id"]},
                  {"kind", "video"},
                  {"rtpParameters", testing::simulcast_produce_parameters(media, rids)}})["id"];
  // Captured ahead of the first CPU reading, and must not be empty because the loop indexes modulo
  // its size.
  const auto frames = bench::capture_frames(kWidth, kHeight);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  for (int tick = 0; tick < seconds * 30; ++tick) {
    video->PushFrame(frames[static_cast<std::size_t>(tick) % frames.size()]);
    // Each deadline is measured from start, so a slow frame does not shift the later ones. At
    // 33333 microseconds per tick, 600 ticks end at 19.9998 s.
    std::this_thread::sleep_until(start + std::chrono::microseconds(33333 * (tick + 1)));
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  Figures out;
  out.cpu_per_media_second = (bench::cpu_seconds(after) - bench::cpu_seconds(before)) / seconds;
  // Each entry in the producer's statistics counts as one layer, and the bitrates are summed over
  // them. This has to happen before Close.
  for (const auto& stat : sfu.request("getProducerStats", {{"producerId", producer}})) {
    out.layers_at_sfu += 1;
    out.video_kbps += stat.value("bitrate", 0.0) / 1000;
  }
  pc->Close();
  return out;
}

// One live source feeds a tee, and each of the three branches scales, encodes and sends its own
// layer. num-buffers ends the run: 20 s is 600 source frames.
Figures run_plain(int seconds) {
  std::string command =
      "exec gst-launch-1.0 -q videotestsrc is-live=true pattern=ball "
      "num-buffers=" +
      std::to_string(seconds * 30) +
      " ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! tee "
      "name=t";
  // The queue gives each branch its own thread. It holds at most two frames and drops the oldest
  // when full, so a slow encoder loses frames instead of stalling the tee and the other layers.
  // For i = 0 the branch is 320x180 at 150000 bit/s on port 39990.
  for (int i = 0; i < 3; ++i) {
    command +=
        " t. ! queue leaky=downstream max-size-buffers=2 ! videoscale ! video/x-raw,width=" +
        std::to_string(kWidth / kScales[i]) + ",height=" + std::to_string(kHeight / kScales[i]) +
        " ! vp8enc deadline=1 cpu-used=8 lag-in-frames=0 end-usage=cbr error-resilient=1 "
        "keyframe-max-dist=3000 target-bitrate=" +
        std::to_string(kBitrates[i]) +
        " ! rtpvp8pay ! udpsink host=127.0.0.1 port=" + std::to_string(39990 + i) + " sync=false";
  }
  const rusage usage = bench::run_command(command);
  // The 3 and the 0 are fixed values, not measurements; main prints only the CPU figure of this
  // run.
  return {bench::cpu_seconds(usage) / seconds, 3, 0};
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  // Defaults to 20 s; the floor of 1 also catches text that std::atoi reads as 0, which would
  // otherwise divide by zero.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const auto engine = run_engine(seconds);
  const auto plain = run_plain(seconds);
  std::printf("simulcast 1280x720 VP8 30 fps in three layers, %d s of media\n", seconds);
  std::printf("engine:       %.3f CPU s per media s; the SFU sees %.0f layers, %.0f kbit/s\n",
              engine.cpu_per_media_second, engine.layers_at_sfu, engine.video_kbps);
  std::printf("gst-launch:   %.3f CPU s per media s\n", plain.cpu_per_media_second);
  std::printf("ratio (engine / plain CPU): %.2f\n",
              engine.cpu_per_media_second / plain.cpu_per_media_second);
  return 0;
}
