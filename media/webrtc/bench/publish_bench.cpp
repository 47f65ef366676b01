// Publishing cost: our engine sends 1280x720 VP8 at 30 fps plus opus to the local SFU for 20 s,
// then a plain gst-launch-1.0 pipeline does the same encode and send; prints CPU seconds per
// second of media and resident memory for both, and their ratio.
//
// Run: webrtc_publish_bench [seconds]   (needs tools/testservice set up)
#include <sys/resource.h>

#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "ploxa/media_testing/bench_util.h"
#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace {

using namespace ploxa::webrtc;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Spliced into the plain pipeline only. run_engine never reads it, so a change here moves just the
// gst-launch side of the ratio.
constexpr const char* kEncoder =
    "vp8enc deadline=1 cpu-used=8 lag-in-frames=0 target-bitrate=1500000 end-usage=cbr "
    "error-resilient=1 keyframe-max-dist=3000";

// Current resident size of this process in kB, taken from the VmRSS line. Dropping the six
// characters of "VmRSS:" leaves padding, digits and " kB"; std::stol skips the padding and stops
// at the unit, so "VmRSS:  51200 kB" gives 51200. Returns 0 when the file cannot be read or has no
// such line.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Result of one run. The engine fills rss_kb with its size right after the last tick, the plain
// run with a peak, so the two memory figures are not the same kind of number. video_kbps stays 0
// for the plain run.
struct Figures {
  double cpu_per_media_second;
  long rss_kb;
  double video_kbps = 0;  // what the SFU received, to show the engine really sent
};

// Sets up a send-only connection to the SFU, then feeds it audio and video in real time. CPU time
// is the difference of two getrusage readings around the feeding loop, so negotiation and frame
// preparation are not charged. RUSAGE_SELF covers all threads of this process and no child
// process.
Figures run_engine(int seconds) {
  testing::SfuProcess sfu;
  sfu.request("createRouter");
  auto created = WebRtcContext::create({});
  auto context = std::move(std::get<0>(created));
  // Declared before pc, so it is destroyed after it and the pointer passed below stays valid for
  // the connection's whole life.
  PeerConnectionObserver observer;
  auto pc = context->factory()->CreatePeerConnection({}, &observer).value();
  auto transport = sfu.request("createWebRtcTransport");
  auto audio = make_ref_counted<PloxaAudioSource>();
  auto video = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  (void)pc->AddTransceiver(context->factory()->CreateAudioTrack(audio), init);
  (void)pc->AddTransceiver(context->factory()->CreateVideoTrack(video), init);
  auto offer = testing::await_sdp([&](SdpCallback cb) { pc->CreateOffer({}, std::move(cb)); });
  (void)testing::await_done([&](DoneCallback cb) {
    pc->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  });
  const auto local = pc->local_description().value();
  // The DTLS parameters come out of the local description, so this has to follow
  // SetLocalDescription.
  sfu.request("connectTransport", {{"transportId", transport["id"]},
                                   {"dtlsParameters", testing::dtls_parameters(local)}});
  (void)testing::await_done([&](DoneCallback cb) {
    pc->SetRemoteDescription(SdpType::kAnswer, testing::build_send_answer(local, transport),
                             std::move(cb));
  });
  std::string video_producer;
  // One producer per media section of the offer. Only the video producer's id is kept, for the
  // bitrate query after the run.
  for (const auto& m : testing::read_offer(local)) {
    auto id = sfu.request("produce", {{"transportId", transport["id"]},
                                      {"kind", m.kind},
                                      {"rtpParameters", testing::produce_parameters(m)}})["id"];
    if (m.kind == "video") video_producer = id.get<std::string>();
  }
  // Prepared before the first CPU reading so that making the images is not counted. The list must
  // not be empty, since the loop takes an index modulo its size.
  const auto frames = bench::capture_frames(kWidth, kHeight);
  // 480 samples are 10 ms at 48000 Hz, the length of one tick.
  std::vector<std::int16_t> tone(480);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  std::int64_t sample = 0;
  for (int tick = 0; tick < seconds * 100; ++tick) {
    // The sample counter runs on across ticks, so the 440 Hz sine has no phase jump where one
    // block meets the next.
    for (auto& s : tone)
      s = static_cast<std::int16_t>(
          8000 * std::sin(2 * M_PI * 440 * static_cast<double>(sample++) / 48000));
    audio->PushAudio({tone.data(), 48000, 1, tone.size()});
    // Spreads 30 frames over 100 ticks: a frame goes out when tick * 3 / 10 steps up. In the first
    // ten ticks that is at 3 (0 to 1), 6 (1 to 2) and 9 (2 to 3).
    if ((tick * 3) / 10 != ((tick + 1) * 3) / 10)
      video->PushFrame(frames[static_cast<std::size_t>(tick) % frames.size()]);
    // Deadlines are counted from start rather than from the previous tick, so delays do not add
    // up; a late tick returns at once and the loop catches up.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const long rss = rss_kb();
  double kbps = 0;
  // Asked while the connection is still open. An entry without a bitrate adds 0, and the division
  // turns bit/s into kbit/s.
  for (const auto& stat : sfu.request("getProducerStats", {{"producerId", video_producer}})) {
    kbps += stat.value("bitrate", 0.0) / 1000;
  }
  pc->Close();
  return {(bench::cpu_seconds(after) - bench::cpu_seconds(before)) / seconds, rss, kbps};
}

// Both sources are live and bounded by num-buffers, so the pipeline runs at real-time pace and
// ends by itself: 20 s gives 600 video frames and 2000 audio buffers of 480 samples. With
// sync=false the sinks send on arrival, leaving the pacing to the sources.
Figures run_plain(int seconds) {
  const std::string video =
      "videotestsrc is-live=true pattern=ball num-buffers=" + std::to_string(seconds * 30) +
      " ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! " + kEncoder +
      " ! rtpvp8pay ! udpsink host=127.0.0.1 port=39998 sync=false";
  const std::string audio =
      "audiotestsrc is-live=true freq=440 samplesperbuffer=480 num-buffers=" +
      std::to_string(seconds * 100) +
      " ! audio/x-raw,rate=48000,channels=1 ! opusenc bitrate=48000 frame-size=20 ! "
      "rtpopuspay ! udpsink host=127.0.0.1 port=39999 sync=false";
  // exec replaces the shell with gst-launch instead of keeping a shell process around it.
  const std::string command = "exec gst-launch-1.0 -q " + video + " " + audio;
  const rusage usage = bench::run_command(command);
  return {bench::cpu_seconds(usage) / seconds, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  // Without an argument the run lasts 20 s. std::atoi gives 0 for text that is no number, and the
  // floor of 1 keeps the divisions by seconds away from zero.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // The runs follow one another, so they do not compete for the processor.
  const auto engine = run_engine(seconds);
  const auto plain = run_plain(seconds);
  std::printf("publish 1280x720 VP8 30 fps + opus, %d s of media\n", seconds);
  std::printf(
      "engine:       %.3f CPU s per media s, resident %ld MiB, SFU receives %.0f kbit/s of video\n",
      engine.cpu_per_media_second, engine.rss_kb / 1024, engine.video_kbps);
  std::printf("gst-launch:   %.3f CPU s per media s, resident %ld MiB (peak)\n",
              plain.cpu_per_media_second, plain.rss_kb / 1024);
  std::printf("ratio (engine / plain CPU): %.2f\n",
              engine.cpu_per_media_second / plain.cpu_per_media_second);
  return 0;
}
