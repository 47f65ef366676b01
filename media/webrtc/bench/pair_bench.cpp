// Two of our peer connections in one process on loopback, on the same work as
// bench/aiortc_pair.py does with aiortc: connect time and first decoded frame, audio latency of
// a click, and CPU of 720p video at a fixed bitrate from pre-rendered frames (VP8 by default;
// H264 or H265 to set the engine's other encoders beside it).
//
// Run: webrtc_pair_bench connect <runs> <frames.i420>
//      webrtc_pair_bench audio <clicks>
//      webrtc_pair_bench cpu <seconds> <bitrate_bps> <frames.i420> [VP8|H264|H265]
// The frames file holds 1280x720 I420 frames back to back (bench/run_all.py renders it).
// Each figure is one JSON line on stdout.
#include <sys/resource.h>

#include <gst/gst.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ploxa/media_testing/bench_util.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace {

using namespace ploxa::webrtc;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Applies to each wait separately, so a run that fails can take several times this long.
constexpr auto kDeadline = 10s;

double ms_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Nearest-rank percentile, so the result is a measured value and not an interpolation. For 10
// values, 0.5 gives rank 5 (index 4) and 0.95 gives ceil(9.5) = 10 (index 9, the largest). The
// vector is taken by value because it is sorted here.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, index == 0 ? 0 : index - 1)];
}

void print_figure(const char* name, const std::vector<double>& values, const char* unit) {
  std::printf(R"({"name":"%s","p50":%.2f,"p95":%.2f,"samples":%zu,"unit":"%s"})"
              "\n",
              name, percentile(values, 0.5), percentile(values, 0.95), values.size(), unit);
  // Flushed so that a reader on a pipe gets each figure as soon as it is printed.
  std::fflush(stdout);
}

std::vector<VideoFrame> read_frames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::size_t size = VideoFrame::i420_size(kWidth, kHeight);
  std::vector<VideoFrame> frames;
  for (;;) {
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(size);
    // A short read ends the loop, so a partial frame at the end of the file is dropped. A file
    // that can't be opened gives an empty list, which the callers check for.
    if (!in.read(reinterpret_cast<char*>(buffer->data()), static_cast<std::streamsize>(size)))
      break;
    frames.emplace_back(kWidth, kHeight, 0, std::move(buffer));
  }
  return frames;
}

// Connection states and trickled candidates of one side, waited on with a deadline.
class PairObserver : public PeerConnectionObserver {
 public:
  void OnIceConnectionChange(IceConnectionState state) override {
    std::lock_guard lock(mutex_);
    // Only the first of the two states is timed, as a connection may pass through both. Nothing is
    // notified, since waiters wait on connected_ alone.
    if ((state == IceConnectionState::kConnected || state == IceConnectionState::kCompleted) &&
        !ice_connected_)
      ice_connected_ = Clock::now();
  }
  void OnConnectionChange(PeerConnectionState state) override {
    std::lock_guard lock(mutex_);
    if (state == PeerConnectionState::kConnected && !connected_) connected_ = Clock::now();
    changed_.notify_all();
  }
  void OnIceCandidate(int mline, const std::string& candidate) override {
    PeerConnection peer;
    {
      std::lock_guard lock(mutex_);
      // The peer is copied out so that the call into the other connection runs without the mutex.
      // That call may lead to callbacks, and holding the lock through it could deadlock the two
      // sides.
      peer = peer_;
    }
    if (peer) (void)peer->AddIceCandidate(mline, candidate);
  }
  // Takes the opposite side's connection, the one that is to receive this side's candidates. An
  // empty one ends the forwarding, and later candidates are dropped.
  void forward_to(PeerConnection peer) {
    std::lock_guard lock(mutex_);
    peer_ = std::move(peer);
  }
  std::optional<Clock::time_point> wait_connected() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return connected_.has_value(); });
    // Empty if the deadline passed first. The recorded time is that of the state change, not of
    // this thread waking up.
    return connected_;
  }
  // Once connected: when ICE had found its pair (DTLS starts on it).
  std::optional<Clock::time_point> ice_connected() {
    std::lock_guard lock(mutex_);
    return ice_connected_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::optional<Clock::time_point> ice_connected_;
  std::optional<Clock::time_point> connected_;
  PeerConnection peer_;
};

// First frame, frame count and the arrival of each click.
class ArrivalSink : public VideoSinkInterface, public AudioTrackSinkInterface {
 public:
  void OnFrame(const VideoFrame& /*frame*/) override {
    std::lock_guard lock(mutex_);
    if (!first_frame_) first_frame_ = Clock::now();
    changed_.notify_all();
  }
  void OnData(const AudioChunk& chunk) override {
    bool loud = false;
    // Checks the samples of all channels. The limit of 4000 lies well under the click's 20000, so
    // a click weakened by the codec still counts, while near-silence does not.
    for (std::size_t i = 0; i < chunk.frames * chunk.channels; ++i)
      loud = loud || std::abs(chunk.samples[i]) > 4000;
    std::lock_guard lock(mutex_);
    // Only the change from quiet to loud is recorded, so a click spread over two chunks counts
    // once. A chunk without a loud sample arms the detector again.
    if (loud && !in_click_) clicks_.push_back(Clock::now());
    in_click_ = loud;
    changed_.notify_all();
  }
  std::optional<Clock::time_point> wait_first_frame() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return first_frame_.has_value(); });
    return first_frame_;
  }
  std::vector<Clock::time_point> clicks() {
    std::lock_guard lock(mutex_);
    return clicks_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::optional<Clock::time_point> first_frame_;
  std::vector<Clock::time_point> clicks_;
  bool in_click_ = false;
};

// A sender and a receiver, negotiated with trickled candidates; sinks attached on the receiver.
struct Pair {
  // The connections hold plain pointers to these observers. Members are destroyed in reverse
  // order, so declaring the observers first lets them outlive the connections.
  PairObserver sender_observer;
  PairObserver receiver_observer;
  PeerConnection sender;
  PeerConnection receiver;
  std::vector<MediaStreamTrack> receiver_tracks;

  // Runs the offer and answer exchange step by step, each step waiting for the one before, and
  // returns false at the first failure. A caller may still call close() then, which copes with a
  // half-built pair.
  bool connect(const PeerConnectionFactory& factory, const std::vector<MediaStreamTrack>& tracks,
               std::optional<std::uint32_t> video_bitrate, ArrivalSink* sink,
               const std::string& video_codec = "VP8") {
    RtcConfiguration config;
    // Only the sender is told the codec; the receiver keeps the default configuration and answers
    // what is offered.
    config.video_codec = video_codec;
    auto a = factory->CreatePeerConnection(config, &sender_observer);
    auto b = factory->CreatePeerConnection({}, &receiver_observer);
    if (!a || !b) return false;
    sender = a.value();
    receiver = b.value();
    // Set before any description is applied, because gathering starts with the local description
    // and a candidate that finds no peer is dropped.
    sender_observer.forward_to(receiver);
    receiver_observer.forward_to(sender);
    for (const auto& track : tracks) {
      RtpTransceiverInit init;
      init.direction = RtpTransceiverDirection::kSendOnly;
      // The cap applies to video only; without a bitrate the transceiver keeps its default
      // encodings.
      if (track->media_kind() == MediaKind::kVideo && video_bitrate) {
        RtpEncodingParameters encoding;
        encoding.max_bitrate_bps = video_bitrate;
        init.send_encodings.push_back(encoding);
      }
      if (!sender->AddTransceiver(track, init)) return false;
    }
    using testing::await_done;
    using testing::await_sdp;
    auto offer = await_sdp([&](SdpCallback cb) { sender->CreateOffer({}, std::move(cb)); });
    if (!offer || !await_done([&](DoneCallback cb) {
          sender->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
        }))
      return false;
    if (!await_done([&](DoneCallback cb) {
          receiver->SetRemoteDescription(SdpType::kOffer, offer.value(), std::move(cb));
        }))
      return false;
    auto answer = await_sdp([&](SdpCallback cb) { receiver->CreateAnswer({}, std::move(cb)); });
    if (!answer || !await_done([&](DoneCallback cb) {
          receiver->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
        }))
      return false;
    // The receiver's tracks exist once it answered; no media flows before the offerer has it.
    for (auto& t : receiver->GetTransceivers()) {
      auto track = t->receiver()->track();
      // Kept so that close() can detach the sink from the same tracks.
      receiver_tracks.push_back(track);
      if (track->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(track.get())->AddSink(sink);
      else
        static_cast<VideoTrack*>(track.get())->AddOrUpdateSink(sink);
    }
    // Applying the answer on the sender comes last, after the sinks are attached, so the first
    // frame can't arrive unseen.
    return bool(await_done([&](DoneCallback cb) {
      sender->SetRemoteDescription(SdpType::kAnswer, answer.value(), std::move(cb));
    }));
  }
  // Sinks are detached first, and each observer then gives up its reference to the other
  // connection before both are closed. The null checks cover a connect() that failed before both
  // connections were made.
  void close(ArrivalSink* sink) {
    for (auto& track : receiver_tracks) {
      if (track->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(track.get())->RemoveSink(sink);
      else
        static_cast<VideoTrack*>(track.get())->RemoveSink(sink);
    }
    sender_observer.forward_to({});
    receiver_observer.forward_to({});
    if (sender) sender->Close();
    if (receiver) receiver->Close();
  }
};

// Pushes the frames at 30 fps until stopped, paced by the real clock.
class Pump {
 public:
  // `frames` is borrowed: it must outlive the pump and must not be empty, since run() takes an
  // index modulo its size.
  Pump(ScopedRefPtr<PloxaVideoSource> video, const std::vector<VideoFrame>* frames)
      : video_(std::move(video)), frames_(frames) {
    thread_ = std::thread([this] { run(); });
  }
  ~Pump() {
    // The thread sees the flag after its current sleep, so the join takes about one frame interval
    // at most once a push has returned.
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    const auto start = Clock::now();
    for (int frame = 0; !stop_; ++frame) {
      const auto& f = (*frames_)[static_cast<std::size_t>(frame) % frames_->size()];
      // The new frame shares the pixel buffer and differs only in its timestamp, so looping over
      // the file copies no pictures while stamps keep rising: frame 30 is stamped 999990 us.
      video_->PushFrame(VideoFrame(f.width(), f.height(), frame * 33333LL, f.buffer()));
      // Each wake time is counted from the start, so a late push does not delay the ones after it.
      std::this_thread::sleep_until(start + 33333us * (frame + 1));
    }
  }
  ScopedRefPtr<PloxaVideoSource> video_;
  const std::vector<VideoFrame>* frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int run_connect(const PeerConnectionFactory& factory, int runs, const std::string& path) {
  const auto frames = read_frames(path);
  if (frames.empty()) return std::fprintf(stderr, "no frames in %s\n", path.c_str()), 1;
  std::vector<double> negotiated;
  std::vector<double> ice;
  std::vector<double> connected;
  std::vector<double> first_frame;
  for (int run = 0; run < runs; ++run) {
    ArrivalSink sink;
    auto video = make_ref_counted<PloxaVideoSource>();
    // The pump is running before the clock starts, so frames are ready as soon as the connection
    // can carry them. On leaving the loop body the pair is destroyed first, then the pump, and the
    // sink last.
    Pump pump(video, &frames);
    Pair pair;
    const auto start = Clock::now();
    const bool ok = pair.connect(factory, {factory->CreateVideoTrack(video)}, {}, &sink);
    const auto descriptions_set = Clock::now();
    const auto a = pair.sender_observer.wait_connected();
    const auto b = pair.receiver_observer.wait_connected();
    const auto frame = sink.wait_first_frame();
    // Closed before the results are checked, so that a failed run also detaches the sink.
    pair.close(&sink);
    if (!ok || !a || !b || !frame) return std::fprintf(stderr, "run %d failed\n", run), 1;
    negotiated.push_back(ms_since(start, descriptions_set));
    const auto ice_a = pair.sender_observer.ice_connected();
    const auto ice_b = pair.receiver_observer.ice_connected();
    // The later of the two sides counts, as for the connected time below. The sample is left out
    // if either side reported no ICE time.
    if (ice_a && ice_b) ice.push_back(ms_since(start, std::max(*ice_a, *ice_b)));
    connected.push_back(ms_since(start, std::max(*a, *b)));
    first_frame.push_back(ms_since(start, *frame));
  }
  // Where connect goes: both descriptions set, ICE connected on both sides, DTLS connected.
  print_figure("engine.negotiate", negotiated, "ms");
  print_figure("engine.connect_ice", ice, "ms");
  print_figure("engine.connect", connected, "ms");
  print_figure("engine.first_frame", first_frame, "ms");
  return 0;
}

int run_audio(const PeerConnectionFactory& factory, int clicks) {
  ArrivalSink sink;
  auto audio = make_ref_counted<PloxaAudioSource>();
  Pair pair;
  if (!pair.connect(factory, {factory->CreateAudioTrack(audio)}, {}, &sink) ||
      !pair.sender_observer.wait_connected())
    return std::fprintf(stderr, "audio pair did not connect\n"), 1;
  // A click (10 ms of a loud square wave) every 200 ms in silence, paced by the real clock.
  std::vector<std::int16_t> silence(480);
  std::vector<std::int16_t> click(480);
  // The sign flips every 24 samples, so a period is 48 samples, 1 kHz at 48000 Hz, and the click
  // holds ten periods.
  for (std::size_t i = 0; i < click.size(); ++i) click[i] = (i / 24) % 2 ? 20000 : -20000;
  std::vector<Clock::time_point> sent;
  const auto start = Clock::now();
  // Five extra periods cover the silent lead-in of 100 ticks. For 3 clicks there are 160 ticks,
  // with clicks at 100, 120 and 140, which leaves about 200 ms for the last one to arrive.
  const int ticks = (clicks + 5) * 20;
  for (int tick = 0; tick < ticks; ++tick) {
    const bool clicking = tick >= 100 && tick % 20 == 0 && static_cast<int>(sent.size()) < clicks;
    // Timed just before the push, so the latency includes handing the chunk to the source.
    if (clicking) sent.push_back(Clock::now());
    audio->PushAudio({clicking ? click.data() : silence.data(), 48000, 1, 480});
    std::this_thread::sleep_until(start + 10ms * (tick + 1));
  }
  const auto arrived = sink.clicks();
  pair.close(&sink);
  std::vector<double> latency;
  // Each click is matched with the first arrival after it and before the next click.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // The last click has no successor, so its window is open-ended. A click without an arrival
    // adds no sample, and the printed sample count shows how many were matched.
    const auto next = i + 1 < sent.size() ? sent[i + 1] : Clock::time_point::max();
    auto it = std::find_if(arrived.begin(), arrived.end(),
                           [&](Clock::time_point t) { return t >= sent[i] && t < next; });
    if (it != arrived.end()) latency.push_back(ms_since(sent[i], *it));
  }
  print_figure("engine.audio_latency", latency, "ms");
  return 0;
}

int run_cpu(const PeerConnectionFactory& factory, int seconds, std::uint32_t bitrate,
            const std::string& path, const std::string& codec) {
  const auto frames = read_frames(path);
  if (frames.empty()) return std::fprintf(stderr, "no frames in %s\n", path.c_str()), 1;
  ArrivalSink sink;
  auto video = make_ref_counted<PloxaVideoSource>();
  Pump pump(video, &frames);
  Pair pair;
  if (!pair.connect(factory, {factory->CreateVideoTrack(video)}, bitrate, &sink, codec) ||
      !sink.wait_first_frame())
    return std::fprintf(stderr, "video pair did not connect\n"), 1;
  std::this_thread::sleep_for(2s);  // past the first key frame and the rate control's start
  // Bytes sent and frames encoded so far.
  const auto sent = [&] {
    // The counters are running totals, so the figures come from the difference of two readings.
    // The parse is told not to throw, and a missing field counts as zero.
    auto report = testing::await_sdp([&](SdpCallback cb) { pair.sender->GetStats(cb); });
    std::pair<double, double> totals;
    if (report) {
      for (const auto& stat : nlohmann::json::parse(report.value(), nullptr, false)) {
        if (stat.value("type", "") == "outbound-rtp" && stat.value("kind", "") == "video") {
          totals.first += stat.value("bytesSent", 0.0);
          totals.second += stat.value("framesEncoded", 0.0);
        }
      }
    }
    return totals;
  };
  // Both statistics requests lie outside the span between the two getrusage calls, so their cost
  // is not in the CPU figure.
  const auto sent_before = sent();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double elapsed = ms_since(start, Clock::now()) / 1000;
  const auto sent_after = sent();
  // Bytes to kilobits per second: 1,250,000 bytes in 10 s are 10,000 kilobits, or 1000 kbps.
  const double kbps = (sent_after.first - sent_before.first) * 8 / 1000 / elapsed;
  const double fps = (sent_after.second - sent_before.second) / elapsed;
  pair.close(&sink);
  // RUSAGE_SELF adds up all threads of the process, so the figure covers the sender, the receiver
  // and the pump together and can exceed 100.
  const double cpu =
      (bench::cpu_seconds(after) - bench::cpu_seconds(before)) / elapsed * 100;  // % of a core
  std::string name = codec;
  // The parameter is an unsigned char because tolower is undefined for negative values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::printf(R"({"name":"engine.cpu_720p_%s","value":%.1f,"unit":"%% of a core",)"
              R"("samples":%d,"kbps":%.0f,"fps":%.1f})"
              "\n",
              name.c_str(), cpu, seconds, kbps, fps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the arguments are read, because GStreamer removes its own options from argc and
  // argv.
  gst_init(&argc, &argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  auto created = WebRtcContext::create({});
  // The first alternative holds the context; any other index means that creation failed.
  if (created.index() != 0) return std::fprintf(stderr, "no engine context\n"), 1;
  auto context = std::move(std::get<0>(created));
  const auto& factory = context->factory();
  // Each mode checks its own argument count, so a known mode with too few arguments falls through
  // to the usage text and exit code 2, while a failed run returns 1.
  if (mode == "connect" && argc > 3) return run_connect(factory, std::atoi(argv[2]), argv[3]);
  if (mode == "audio" && argc > 2) return run_audio(factory, std::atoi(argv[2]));
  if (mode == "cpu" && argc > 4)
    return run_cpu(factory, std::atoi(argv[2]), static_cast<std::uint32_t>(std::atol(argv[3])),
                   argv[4], argc > 5 ? argv[5] : "VP8");
  std::fprintf(stderr,
               "usage: %s connect <runs> <frames> | audio <clicks> | "
               "cpu <seconds> <bps> <frames> [VP8|H264|H265]\n",
               argv[0]);
  return 2;
}
