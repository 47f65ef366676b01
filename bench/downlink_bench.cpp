// A subscriber on a narrow downlink, in a call as users make it: a publisher sends a microphone
// and the default camera on a detailed moving picture (640x480) through the exported interface
// to the local room service and SFU on 127.0.0.1; a subscriber receives both. tc limits what the
// SFU's transport sends the subscriber to 300 kbit/s, and later lifts the limit.
//
// Runs in a network namespace of its own (root; otherwise it says why and exits 77), the room
// service there, the limit with tc htb on loopback on what leaves the subscriber's SFU port.
//
// Cases: "layers", the camera on its three layers (90, 200 and 680 kbit/s) from the start (the
// service told to leave cameras on their layers); "adaptive", the service's default for a room
// of two, one adaptive layer that the room turns back into layers once the SFU's estimate toward
// the receiver stays below it. Per case, JSON figures:
//   downlink.<case>_estimate_s        from the limit to the SFU's estimate toward the subscriber
//                                     within 30 % of it (read five times a second)
//   downlink.<case>_fitting_video_s   from then to the first frame after the SFU forwarded a
//                                     layer below the top (0 when that came first)
//   downlink.<case>_300k_fps          frames a second over the limit's second half, with the
//                                     layer forwarded most, the width and the estimate there
//   downlink.<case>_lifted_fps        the same after the limit is lifted, with the seconds until
//                                     the top layer was forwarded again
// Per second it prints to stderr the estimate, the layer, the frames and their width.
//
//   downlink_bench [seconds per phase, default 15] [cases, default "layers,adaptive"]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call_host.h"
#include "media_feeds.h"
#include "ploxa/media_testing/bench_util.h"

namespace ploxa::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kLimitKbps = 300;
constexpr int kTopLayer = 2;

// Each frame the subscriber's renderer got: its arrival and width.
class FrameLog {
 public:
  void add(Clock::time_point at, int width) {
    std::lock_guard lock(mutex_);
    frames_.emplace_back(at, width);
  }
  int count(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(frames_.begin(), frames_.end(), [&](const auto& f) {
      return f.first >= from && f.first < to;
    }));
  }
  std::optional<Clock::time_point> first_after(Clock::time_point from) const {
    std::lock_guard lock(mutex_);
    for (const auto& f : frames_)
      if (f.first >= from) return f.first;
    return std::nullopt;
  }
  int width() const {
    std::lock_guard lock(mutex_);
    return frames_.empty() ? 0 : frames_.back().second;
  }

 private:
  mutable std::mutex mutex_;  // guards frames_
  std::vector<std::pair<Clock::time_point, int>> frames_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double in_seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Readings {
  double estimate = 0;  // bits per second, 0 before the SFU has one
  int layer = -1;       // the spatial layer the SFU forwards of the camera (-1: none, one layer)
};

class DownlinkCase {
 public:
  DownlinkCase(HostContext& host, std::string name, int index)
      : host_(host),
        name_(std::move(name)),
        room_name_("bench-downlink-" + std::to_string(index)),
        room_("localhost/" + room_name_) {}

  void run(std::chrono::seconds phase) {
    if (!start()) return;
    limited(phase);
    lifted(phase);
    subscriber_.leave();
    publisher_.leave();
  }

 private:
  bool start() {
    // A room of two takes the service's default (one adaptive layer) or leaves the camera on
    // its layers.
    host_.service(
        "sendSettings",
        name_ == "layers"
            ? json{{"settings", nullptr}}
            : json{{"settings", {{"tracks", {{"cam-video", {{"enableAdaptiveLayer", true}}}}}}}});
    const auto url = host_.meeting_url(room_name_);
    subscriber_.render_remote = true;
    subscriber_.on_video = [this](const NativeVideoFrame& f) {
      frames_.add(Clock::now(), f.width);
    };
    const auto id = subscriber_.join(url, inputs_json(false, false));
    if (!id || !publisher_.join(url, inputs_json(true, true)) || !subscriber_.wait_remote() ||
        !subscriber_.wait_first_video(10s)) {
      print_missing(figure("estimate_s"),
                    "no video reached the subscriber within 10 s of the join");
      return false;
    }
    subscriber_id_ = *id;
    for (const auto& t : host_.service("transportPorts", {{"room", room_}}))
      if (t.value("peer", "") == subscriber_id_ && t.value("direction", "") == "recv" &&
          t.contains("port") && t["port"].is_number())
        port_ = t["port"].get<int>();
    if (port_ == 0) {
      print_missing(figure("estimate_s"), "the subscriber's SFU port is unknown");
      return false;
    }
    // Steady before the limit: the top layer at full rate and an estimate above it.
    const auto deadline = Clock::now() + 20s;
    Readings r;
    while (Clock::now() < deadline) {
      r = read();
      const auto now = Clock::now();
      if (frames_.count(now - 1s, now) >= 20 && r.estimate > 1'000'000 &&
          (name_ == "adaptive" || r.layer == kTopLayer))
        return true;
      std::this_thread::sleep_for(200ms);
    }
    print_missing(figure("estimate_s"), "no steady video before the limit: layer " +
                                            std::to_string(r.layer) + ", estimate " +
                                            std::to_string(static_cast<int>(r.estimate)));
    return false;
  }

  void limited(std::chrono::seconds phase) {
    const double limit = kLimitKbps * 1000.0;
    webrtc::bench::limit_downlink(kLimitKbps, port_);
    const auto start = Clock::now();
    std::optional<Clock::time_point> learned;
    std::optional<Clock::time_point> switched;
    double learned_estimate = 0;
    Sampler second_half;
    for (auto next = start; next < start + phase; next += 200ms) {
      std::this_thread::sleep_until(next);
      const auto r = read();
      const auto now = Clock::now();
      if (!learned && r.estimate >= 0.7 * limit && r.estimate <= 1.3 * limit) {
        learned = now;
        learned_estimate = r.estimate;
      }
      if (!switched && r.layer >= 0 && r.layer < kTopLayer) switched = now;
      print_second(kLimitKbps, now - start, r);
      if (now - start >= phase / 2)
        second_half.add(r, frames_.count(now - 1s, now), frames_.width());
    }
    const auto fitting = switched ? frames_.first_after(*switched) : std::nullopt;
    if (learned) {
      print_value(
          figure("estimate_s"), in_seconds(*learned - start), "s", 1,
          {{"limit_kbps", kLimitKbps}, {"estimate_kbps", std::round(learned_estimate / 1000)}});
    } else {
      print_missing(figure("estimate_s"), "the estimate was not within 30 % of the limit in " +
                                              std::to_string(phase.count()) + " s");
    }
    if (learned && fitting) {
      print_value(figure("fitting_video_s"), std::max(0.0, in_seconds(*fitting - *learned)), "s", 1,
                  {{"from_limit_s", in_seconds(*fitting - start)}});
    } else {
      print_missing(figure("fitting_video_s"),
                    fitting ? "no estimate to count from"
                            : "no frame of a layer below the top while limited");
    }
    second_half.print(figure(std::to_string(kLimitKbps) + "k_fps"), {{"limit_kbps", kLimitKbps}});
  }

  void lifted(std::chrono::seconds phase) {
    webrtc::bench::limit_downlink(0, 0);
    const auto start = Clock::now();
    std::optional<Clock::time_point> top;
    Sampler second_half;
    for (auto next = start; next < start + phase; next += 200ms) {
      std::this_thread::sleep_until(next);
      const auto r = read();
      const auto now = Clock::now();
      const int fps = frames_.count(now - 1s, now);
      if (!top && r.layer == kTopLayer && fps >= 20) top = now;
      print_second(0, now - start, r);
      if (now - start >= phase / 2) second_half.add(r, fps, frames_.width());
    }
    second_half.print(
        figure("lifted_fps"),
        {{"top_layer_again_s",
          top ? json(std::round(10 * in_seconds(*top - start)) / 10) : json(nullptr)}});
  }

  // What the renderer got and the SFU did, per reading; the figures over a phase's part.
  struct Sampler {
    std::vector<double> fps, widths, estimates;
    std::map<int, int> layers;
    Clock::time_point last_second{};

    void add(const Readings& r, int frames_in_last_second, int width) {
      ++layers[r.layer];
      estimates.push_back(r.estimate);
      // One frame rate a second.
      if (Clock::now() - last_second < 1s) return;
      last_second = Clock::now();
      fps.push_back(frames_in_last_second);
      widths.push_back(width);
    }
    void print(const std::string& name, json extra) const {
      int most = -1;
      int seen = 0;
      for (const auto& [layer, count] : layers)
        if (count > seen) {
          most = layer;
          seen = count;
        }
      extra["layer"] = most;
      extra["width"] = median(widths);
      extra["estimate_kbps"] = std::round(median(estimates) / 1000);
      extra["fps_lowest"] = fps.empty() ? 0 : *std::min_element(fps.begin(), fps.end());
      print_value(name, median(fps), "fps", fps.size(), std::move(extra));
    }
  };

  Readings read() {
    Readings r;
    for (const auto& e : host_.service("downlinkEstimates", {{"room", room_}}))
      if (e.value("peer", "") == subscriber_id_ && e.contains("estimate") &&
          e["estimate"].is_number())
        r.estimate = e["estimate"].get<double>();
    for (const auto& c : host_.service("consumers", {{"room", room_}, {"peer", subscriber_id_}}))
      if (c.value("kind", "") == "video" && c.contains("currentLayers") &&
          c["currentLayers"].is_object())
        r.layer = c["currentLayers"].value("spatialLayer", -1);
    return r;
  }

  void print_second(int limit, Clock::duration since, const Readings& r) {
    const auto now = Clock::now();
    std::fprintf(stderr,
                 "%s %4d kbit/s %5.1f s: estimate %6.0f kbit/s, layer %2d, %2d fps, %4d wide\n",
                 name_.c_str(), limit, in_seconds(since), r.estimate / 1000, r.layer,
                 frames_.count(now - 1s, now), frames_.width());
  }

  std::string figure(const std::string& what) const { return "downlink." + name_ + "_" + what; }

  HostContext& host_;
  std::string name_;
  std::string room_name_;
  std::string room_;
  BenchClient publisher_;
  BenchClient subscriber_;
  FrameLog frames_;
  std::string subscriber_id_;
  int port_ = 0;
};

bool chosen(const std::string& list, const std::string& item) {
  return ("," + list + ",").find("," + item + ",") != std::string::npos;
}

}  // namespace
}  // namespace ploxa::bench

int main(int argc, char** argv) {
  using namespace ploxa::bench;
  namespace bench = ploxa::webrtc::bench;
  const auto phase = std::chrono::seconds(argc > 1 ? std::max(6, std::atoi(argv[1])) : 15);
  const std::string cases = argc > 2 ? argv[2] : "layers,adaptive";
  // Before any thread: the namespace is the calling thread's, and the room service started
  // later inherits it.
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0 ||
      !bench::limit_downlink(1000, 9) || !bench::limit_downlink(0, 0)) {
    std::fprintf(stderr,
                 "downlink_bench: skipped: needs root, a network namespace of its own and tc "
                 "(iproute2) to limit its loopback\n");
    return 77;
  }
  HostContext host;
  MicrophoneFeed microphone(host.device_manager(), false);
  CameraFeed camera(host.device_manager(), 640, 480, 0, true);
  int index = 0;
  for (const char* name : {"layers", "adaptive"}) {
    if (!chosen(cases, name)) continue;
    DownlinkCase(host, name, ++index).run(phase);
  }
  return 0;
}
