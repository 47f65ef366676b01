// Whole calls through the exported interface against the local room service and SFU on
// 127.0.0.1: each mode prints its figures as JSON lines (name, p50/p95 or value, samples,
// load), or the figure's name with the reason it could not be measured.
//
//   call_bench audio <clicks> [camera]   click into a virtual microphone -> SFU -> the other
//                                        client's virtual speaker (and its audio renderer);
//                                        with camera, a detailed 640x480 camera published too
//   call_bench video <w> <h> <marks>     white frame into a virtual camera -> video renderer
//   call_bench join <joins>              join() -> "joined", first remote audio, first video
//   call_bench first-join <later>        the process's first join() -> "joined", and later ones
//                                        (microphone and camera)
//   call_bench memory audio|video <n>    resident memory per call with n calls in the process
//   call_bench leaks <cycles>            join, publish 1 s, leave; memory, threads, descriptors
//   call_bench scale <max calls>         audio calls held below half the process's CPU
//   call_bench recovery <ms> <runs>      the media path blackholed for <ms>: until audio flows
//
// Scheduled by bench/run_all.py (scripts/bench), pinned to at most two cores.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "call_host.h"
#include "media_feeds.h"

namespace ploxa::bench {
namespace {

using namespace std::chrono_literals;

const std::string kNoInputs = inputs_json(false, false);

// A publisher and a receiver in one room; the receiver renders the publisher's media.
struct Pair {
  BenchClient sender;
  BenchClient receiver;
  bool joined = false;

  Pair(HostContext& host, const std::string& room, const std::string& sender_settings) {
    receiver.render_remote = true;
    const auto url = host.meeting_url(room);
    joined = sender.join(url, sender_settings) && receiver.join(url, kNoInputs) &&
             receiver.wait_remote().has_value();
  }
  ~Pair() {
    receiver.leave();
    sender.leave();
  }
};

int run_audio(HostContext& host, int clicks, bool with_camera) {
  MicrophoneFeed mic(host.device_manager(), true);
  SpeakerListener speaker(host.device_manager());
  ClickDetector rendered;
  // A call as users make it: the camera's packets share the audio's path and its sender.
  std::unique_ptr<CameraFeed> camera;
  if (with_camera) camera = std::make_unique<CameraFeed>(host.device_manager(), 640, 480, 0, true);
  const std::string suffix = with_camera ? "_with_camera" : "";
  Pair pair(host, "bench-audio", inputs_json(true, with_camera));
  if (!pair.joined) return 1;
  pair.receiver.on_audio = [&](const NativeAudioData& data) {
    rendered.feed(data.audio_frames, data.num_audio_frames * data.num_channels, Clock::now());
  };
  if (!pair.receiver.wait_first_audio(10s)) {
    print_missing("call.audio_mouth_to_ear" + suffix,
                  "no remote audio reached the receiver's speaker or renderer within 10 s");
    return 0;
  }
  // One click every 200 ms.
  const auto start = mic.clicks().size();
  // The last click's way through the call is well under the 200 ms to the next one.
  mic.wait_clicks(start + static_cast<std::size_t>(clicks) + 1, 200ms * (clicks + 20));
  auto sent = mic.clicks();
  sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(start));
  if (sent.size() > static_cast<std::size_t>(clicks)) sent.resize(static_cast<std::size_t>(clicks));
  const auto heard = latencies(sent, speaker.clicks());
  if (heard.empty()) {
    print_missing("call.audio_mouth_to_ear" + suffix, "no click reached the virtual speaker");
  } else {
    print_latency("call.audio_mouth_to_ear" + suffix, heard, {{"sent", sent.size()}});
  }
  print_latency("call.audio_mouth_to_renderer" + suffix, latencies(sent, rendered.onsets()),
                {{"sent", sent.size()}});
  return 0;
}

int run_video(HostContext& host, int width, int height, int marks) {
  const std::string name = "call.video_glass_to_glass_" + std::to_string(height) + "p";
  CameraFeed camera(host.device_manager(), width, height, 10);  // a mark every 333 ms
  MarkDetector detector;
  Pair pair(host, "bench-video-" + std::to_string(height), inputs_json(false, true));
  if (!pair.joined) return 1;
  pair.receiver.on_video = [&](const NativeVideoFrame& frame) {
    detector.feed(frame, Clock::now());
  };
  if (!pair.receiver.wait_first_video(10s)) {
    print_missing(name, "no remote video frame reached the receiver's renderer within 10 s");
    return 0;
  }
  const auto start = camera.marks().size();
  camera.wait_marks(start + static_cast<std::size_t>(marks) + 1, 333ms * (marks + 20));
  auto sent = camera.marks();
  sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(start));
  if (sent.size() > static_cast<std::size_t>(marks)) sent.resize(static_cast<std::size_t>(marks));
  const auto [w, h] = detector.size();
  print_latency(
      name, latencies(sent, detector.onsets()),
      {{"sent", sent.size()}, {"received_size", std::to_string(w) + "x" + std::to_string(h)}});
  return 0;
}

int run_join(HostContext& host, int joins) {
  MicrophoneFeed mic(host.device_manager(), false);
  CameraFeed camera(host.device_manager(), 640, 480, 0);
  BenchClient publisher;
  const auto url = host.meeting_url("bench-join");
  if (!publisher.join(url, inputs_json(true, true))) return 1;
  std::vector<double> joined, audio, video;
  // Once a join saw no media at all, the next ones do not wait for it again.
  auto audio_wait = 5s, video_wait = 5s;
  for (int i = 0; i < joins; ++i) {
    BenchClient client;
    client.render_remote = true;
    const auto start = Clock::now();
    const auto id = client.start_join(url, kNoInputs);
    const auto at = client.wait_state("joined");
    client.wait_completion(id);
    if (at) joined.push_back(Ms(*at - start).count());
    if (auto a = client.wait_first_audio(audio_wait))
      audio.push_back(Ms(*a - start).count());
    else if (audio.empty())
      audio_wait = 0s;
    if (auto v = client.wait_first_video(video_wait))
      video.push_back(Ms(*v - start).count());
    else if (video.empty())
      video_wait = 0s;
    client.leave();
  }
  print_latency("call.join_to_joined", joined);
  if (audio.empty()) {
    print_missing("call.join_to_first_audio",
                  "no remote audio chunk reached the renderer within 5 s of a join");
  } else {
    print_latency("call.join_to_first_audio", audio);
  }
  if (video.empty()) {
    print_missing("call.join_to_first_video",
                  "no remote video frame reached the renderer within 5 s of a join");
  } else {
    print_latency("call.join_to_first_video", video);
  }
  publisher.leave();
  return 0;
}

// The process's first join beside its later ones, each into the same room with the
// microphone and a detailed 720p camera on: what a process pays once shows as the first join's
// excess. The host has just created its context, as a program that joins at start does.
int run_first_join(HostContext& host, int later) {
  MicrophoneFeed mic(host.device_manager(), false);
  CameraFeed camera(host.device_manager(), 1280, 720, 0, true);
  const auto url = host.meeting_url("bench-first-join");
  std::vector<double> first, again;
  double waited = 0;  // context creation -> the first "joined"
  for (int i = 0; i <= later; ++i) {
    BenchClient client;
    const auto start = Clock::now();
    const auto id = client.start_join(url, inputs_json(true, true));
    const auto at = client.wait_state("joined");
    client.wait_completion(id);
    if (at) (i == 0 ? first : again).push_back(Ms(*at - start).count());
    if (at && i == 0) waited = Ms(*at - host.context_started()).count();
    client.leave();
  }
  if (first.empty()) {
    print_missing("call.first_join", "the first join did not reach \"joined\"");
    return 0;
  }
  // One sample per process: the runner starts several and reads them together.
  print_value("call.first_join", first[0], "ms", 1,
              {{"later_ms", again}, {"context_ms", host.context_ms()}, {"context_to_joined_ms", waited}});
  return 0;
}

}  // namespace

int run_memory(HostContext& host, bool video, int calls);
int run_leaks(HostContext& host, int cycles);
int run_scale(HostContext& host, int max_calls);
int run_recovery(HostContext& host, int blackhole_ms, int runs);

}  // namespace ploxa::bench

int main(int argc, char** argv) {
  using namespace ploxa::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  try {
    // The first join measures what the process pays once, not what the fresh room service does.
    HostContext host(mode == "first-join");
    if (mode == "audio") {
      return run_audio(host, arg(2, 100), argc > 3 && std::string(argv[3]) == "camera");
    }
    if (mode == "video") return run_video(host, arg(2, 1280), arg(3, 720), arg(4, 100));
    if (mode == "join") return run_join(host, arg(2, 20));
    if (mode == "first-join") return run_first_join(host, arg(2, 5));
    if (mode == "memory" && argc > 3) {
      return run_memory(host, std::string(argv[2]) == "video", arg(3, 1));
    }
    if (mode == "leaks") return run_leaks(host, arg(2, 1000));
    if (mode == "scale") return run_scale(host, arg(2, 200));
    if (mode == "recovery") return run_recovery(host, arg(2, 1000), arg(3, 3));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(
      stderr,
      "usage: %s audio <clicks> [camera] | video <w> <h> <marks> | join <joins> | "
      "first-join <later> | memory audio|video <calls> | leaks <cycles> | scale <max calls> | "
      "recovery <ms> <runs>\n",
      argv[0]);
  return 2;
}
