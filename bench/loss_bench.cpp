// A call through a lossy or jittery path: a microphone and a camera on a detailed moving
// picture published through the exported interface to the local room service and SFU on
// 127.0.0.1, a receiver of both, with a share of the RTP packets dropped by the service's relay
// on the publisher's uplink, the receiver's downlink or both, or each held 10 to 70 ms on the
// downlink (in order or reordered). Per codec and case, prints one JSON line: the frame rate
// the receiver's renderer got and its share of the codec's lossless rate, its freezes (gaps
// over 500 ms), the packets the SFU asked for and got repaired, and the key frames the receiver
// asked the SFU for and the SFU asked the sender for.
//
//   loss_bench [seconds per case] [codecs] [cases]
//
// seconds default 6; codecs a comma-separated choice of VP8, H264, H264m0 and H265 (default
// all); cases a comma-separated choice of the cases' names after the codec (default all:
// "both_0", "up_5", "up_20", "down_5", "down_20", "both_5", "both_20", "jitter_in_order",
// "jitter_reordered"). A codec's lossless case always runs first: the others are measured
// against it.
//
// With PLOXA_LOSS_TRACE set to a directory, each case also writes <name>.json there: the
// renderer's frame times and the SFU's trace of the video producers and consumers over the
// window (every packet, PLI, FIR, NACK, layer changes and scores), all in milliseconds of
// the system clock, for finding what each freeze waited on; and GStreamer's debug lines that
// GST_DEBUG enables go to gst.log there, each with its time on that clock, its category, its
// function and the element it came from (PLOXA_BENCH_LOG_LEVEL=0 keeps them off standard
// output). bench/loss_trace.py reads both.
//
// The call client picks the codec by name, which gives the first form of it that the room's
// router and the client share: for H.264, Constrained Baseline in packetization mode 1, and
// in mode 0 ("H264m0") in rooms whose router lists that form first.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "call_host.h"
#include "media_feeds.h"

namespace ploxa::bench {
namespace {

using namespace std::chrono_literals;

struct Case {
  std::string codec;      // "VP8", "H264", "H264m0" or "H265"
  std::string direction;  // "up", "down" or "both"
  double loss;
  json delay = nullptr;  // the downlink's { baseMs, jitterMs, reorder }, or none
};

// What the receiver's renderer saw: each frame's arrival.
class FrameTimes {
 public:
  void add(Clock::time_point at, int width) {
    std::lock_guard lock(mutex_);
    times_.push_back(at);
    wall_.push_back({std::chrono::duration<double, std::milli>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count(),
                     width});
  }
  // Each frame's time in milliseconds of the system clock, for matching the SFU's trace, and
  // its width.
  json wall() const {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  std::vector<Clock::time_point> between(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> out;
    for (auto t : times_) {
      if (t >= from && t < to) out.push_back(t);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;  // guards times_
  std::vector<Clock::time_point> times_;
  std::vector<std::pair<double, int>> wall_;
};

double wall_now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// GStreamer's debug lines in a file of their own. The engine's printer gives each line's text
// alone, which cannot tell the receiver's video jitter buffer from its audio one, nor place a
// line beside the SFU's trace.
class GstLog {
 public:
  explicit GstLog(const std::string& path) : out_(std::fopen(path.c_str(), "w")) {
    // The function, not GStreamer's macro of the same name (see set_log_level).
    if (out_ != nullptr) (gst_debug_add_log_function)(&GstLog::write, out_, nullptr);
  }
  ~GstLog() {
    if (out_ == nullptr) return;
    gst_debug_remove_log_function_by_data(out_);
    std::fclose(out_);
  }
  GstLog(const GstLog&) = delete;
  GstLog& operator=(const GstLog&) = delete;

 private:
  static void write(GstDebugCategory* category, GstDebugLevel /*level*/, const gchar* /*file*/,
                    const gchar* function, gint /*line*/, GObject* object,
                    GstDebugMessage* message, gpointer out) {
    const gchar* text = gst_debug_message_get(message);
    const gchar* name =
        object != nullptr && GST_IS_OBJECT(object) ? GST_OBJECT_NAME(object) : nullptr;
    std::fprintf(static_cast<FILE*>(out), "%.1f %s %s %s %s\n",
                 std::chrono::duration<double, std::milli>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count(),
                 gst_debug_category_get_name(category), function, name != nullptr ? name : "-",
                 text != nullptr ? text : "");
  }

  FILE* out_;
};

// The video producer's or consumer's repair counters of the room, summed.
json video_repair(HostContext& host, const std::string& room, const char* what) {
  json sum = {{"nackCount", 0},
              {"packetsRepaired", 0},
              {"packetsRetransmitted", 0},
              {"keyFrameRequests", 0},
              {"packetsLost", 0}};
  for (const auto& e : host.service(what, {{"room", room}})) {
    if (e.value("kind", "") != "video") continue;
    for (auto& [key, value] : sum.items()) value = value.get<double>() + e.value(key, 0.0);
  }
  return sum;
}

std::string sender_settings(const std::string& codec) {
  json settings = json::parse(inputs_json(true, true));
  settings["publishing"]["camera"]["sendSettings"]["preferredCodec"] = codec.substr(0, 4);
  // The SFU takes no simulcast H.265 producer ("codec not supported for simulcast"): the
  // camera's default three layers fail to publish, so H.265 goes as the top layer alone.
  if (codec == "H265") {
    settings["publishing"]["camera"]["sendSettings"]["encodings"] = {
        {"low", {{"maxBitrate", 680000}, {"maxFramerate", 30}, {"scaleResolutionDownBy", 1}}}};
  }
  return settings.dump();
}

std::string case_name(const Case& c) {
  return c.delay.is_null()
             ? c.direction + "_" + std::to_string(static_cast<int>(c.loss * 100))
             : std::string(c.delay.value("reorder", false) ? "jitter_reordered" : "jitter_in_order");
}

// True when `list` (comma-separated, empty for all) names `item`.
bool chosen(const std::string& list, const std::string& item) {
  return list.empty() || ("," + list + ",").find("," + item + ",") != std::string::npos;
}

// Answers the frame rate the renderer got (negative when the call never showed video).
double run_case(HostContext& host, const Case& c, std::chrono::seconds window, int index,
                double lossless_fps) {
  const std::string name = "loss.video_" + c.codec + "_" + case_name(c);
  const std::string room_name = "bench-loss-" + std::to_string(index);
  const std::string room = "localhost/" + room_name;
  const auto url = host.meeting_url(room_name);
  FrameTimes frames;
  host.service("relayTransports", {{"on", true}});
  host.service("h264First",
               c.codec == "H264m0" ? json{{"profile", "42e01f"}, {"mode", 0}} : json::object());
  BenchClient sender;
  BenchClient receiver;
  receiver.render_remote = true;
  receiver.on_video = [&](const NativeVideoFrame& f) { frames.add(Clock::now(), f.width); };
  const bool joined = sender.join(url, sender_settings(c.codec)) &&
                      receiver.join(url, inputs_json(false, false)) &&
                      receiver.wait_remote().has_value();
  host.service("relayTransports", {{"on", false}});
  if (!joined || !receiver.wait_first_video(10s)) {
    print_missing(name, "no video reached the receiver within 10 s of the join");
    return -1;
  }
  const bool up = c.direction != "down";
  const bool down = c.direction != "up";
  host.service("setLoss",
               {{"room", room}, {"uplink", up ? c.loss : 0.0}, {"downlink", down ? c.loss : 0.0}});
  if (!c.delay.is_null()) host.service("setDelay", {{"room", room}, {"downlink", c.delay}});
  // What was on the way before the loss began is left out.
  std::this_thread::sleep_for(1s);
  const char* trace_dir = std::getenv("PLOXA_LOSS_TRACE");
  json streams;
  if (trace_dir != nullptr) {
    const json types = {"keyframe", "rtp", "pli", "fir", "nack"};
    streams = host.service("traceMedia", {{"room", room}, {"types", types}})["streams"];
  }
  const double wall_from = wall_now_ms();
  const json producer_before = video_repair(host, room, "producers");
  const json consumer_before = video_repair(host, room, "consumers");
  const auto from = Clock::now();
  std::this_thread::sleep_for(window);
  const auto to = Clock::now();
  const json producer_after = video_repair(host, room, "producers");
  std::string mode = "-";
  for (const auto& e : host.service("producers", {{"room", room}})) {
    if (e.value("kind", "") != "video") continue;
    const auto& p = e["codec"]["parameters"];
    if (p.contains("packetization-mode")) mode = std::to_string(p["packetization-mode"].get<int>());
  }
  const json consumer_after = video_repair(host, room, "consumers");
  if (trace_dir != nullptr) {
    const json trace = {{"from", wall_from},
                        {"to", wall_now_ms()},
                        {"frames", frames.wall()},
                        {"streams", streams},
                        {"trace", host.service("mediaTrace", {{"room", room}})}};
    const std::string path = std::string(trace_dir) + "/" + name + "-" + room_name + ".json";
    if (FILE* out = std::fopen(path.c_str(), "w")) {
      std::fputs(trace.dump().c_str(), out);
      std::fclose(out);
    }
  }
  const auto seen = frames.between(from, to);
  double longest = 0;
  int freezes = 0;
  auto last = from;
  for (auto t : seen) {
    const double gap = Ms(t - last).count();
    longest = std::max(longest, gap);
    freezes += gap > 500 ? 1 : 0;
    last = t;
  }
  const double tail = Ms(to - last).count();
  longest = std::max(longest, tail);
  freezes += tail > 500 ? 1 : 0;
  const auto delta = [](const json& after, const json& before, const char* key) {
    return after.value(key, 0.0) - before.value(key, 0.0);
  };
  const double fps =
      static_cast<double>(seen.size()) / std::chrono::duration<double>(window).count();
  print_value(name, fps, "fps", seen.size(),
              {{"codec", c.codec},
               {"direction", c.direction},
               {"packetization_mode", mode},
               {"loss", c.loss},
               {"delay", c.delay},
               {"of_lossless", lossless_fps > 0 ? json(fps / lossless_fps) : json(nullptr)},
               {"freezes", freezes},
               {"longest_gap_ms", longest},
               {"uplink_nacks", delta(producer_after, producer_before, "nackCount")},
               {"uplink_repaired", delta(producer_after, producer_before, "packetsRepaired")},
               {"downlink_nacks", delta(consumer_after, consumer_before, "nackCount")},
               {"downlink_resent", delta(consumer_after, consumer_before, "packetsRetransmitted")},
               {"key_frame_requests", delta(consumer_after, consumer_before, "keyFrameRequests")},
               {"uplink_key_frame_requests",
                delta(producer_after, producer_before, "keyFrameRequests")}});
  receiver.leave();
  sender.leave();
  return fps;
}

}  // namespace
}  // namespace ploxa::bench

int main(int argc, char** argv) {
  using namespace ploxa::bench;
  const auto window = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 6);
  const std::string codecs = argc > 2 ? argv[2] : "";
  const std::string wanted = argc > 3 ? argv[3] : "";
  HostContext host;
  const char* trace_dir = std::getenv("PLOXA_LOSS_TRACE");
  // Made after the context, which starts GStreamer; gone before it, once every call has left.
  auto gst_log = trace_dir != nullptr && std::getenv("GST_DEBUG") != nullptr
                     ? std::make_unique<GstLog>(std::string(trace_dir) + "/gst.log")
                     : nullptr;
  MicrophoneFeed microphone(host.device_manager(), false);
  CameraFeed camera(host.device_manager(), 640, 480, 0, true);
  int index = 0;
  for (const char* codec : {"VP8", "H264", "H264m0", "H265"}) {
    if (!chosen(codecs, codec)) continue;
    // The codec's lossless case first: the others are measured against it.
    std::vector<Case> cases{{codec, "both", 0.0}};
    for (const char* direction : {"up", "down", "both"}) {
      for (const double loss : {0.05, 0.2}) cases.push_back({codec, direction, loss});
    }
    for (const bool reorder : {false, true}) {
      cases.push_back(
          {codec, "down", 0.0, {{"baseMs", 10}, {"jitterMs", 60}, {"reorder", reorder}}});
    }
    double lossless = 0;
    for (const auto& c : cases) {
      if (&c != &cases.front() && !chosen(wanted, case_name(c))) continue;
      const double fps = run_case(host, c, window, ++index, lossless);
      if (&c == &cases.front()) lossless = fps;
    }
  }
  gst_log.reset();
  return 0;
}
