// A subscriber on a narrow downlink, in a call as users make it: a publisher sends a microphone
// and the default camera on a detailed moving picture (640x480) through the exported interface
// to the local room service and SFU on 127.0.0.1; a subscriber receives both. tc limits what the
// SFU's transport sends the subscriber to 300 kbit/s, and later lifts the limit.
//
// Runs in a network namespace of its own (root; otherwise it says why and exits 77), the room
// service there, the limit with tc htb on loopback on what leaves the subscriber's SFU port.
//
// The camera is on its three layers (90, 200 and 680 kbit/s) throughout: the service is told to
// leave cameras on their layers (its default for a room of two is one adaptive layer). JSON
// figures:
//   downlink.estimate_300k_s      from the limit to the SFU's estimate toward the subscriber at
//                                 most 30 % over it (read five times a second), with the first
//                                 reading within 30 % of it either way ("within_30_pct_s"; one
//                                 that falls fast may skip that)
//   downlink.fitting_video_300k_s from then to the first frame after the SFU forwarded a layer
//                                 below the top (0 when that came first)
//   downlink.fps_300k             frames a second over the limit's second half, with the layer
//                                 forwarded most, the width, the estimate and what the SFU sent
//                                 the subscriber (audio and video) there, and the longest
//                                 stretch without a frame while limited
//   downlink.fps_lifted           the same after the limit is lifted, with the seconds until
//                                 the top layer was forwarded again
// Per reading it prints to stderr the estimate, the layer, the frames and their width, what the
// SFU has sent the subscriber and the packets the subscriber reported lost (the SFU's count
// before the first report is no count); then the SFU's send rate toward the subscriber and the
// share of it that is probe padding (over the SFU's last second), and the round trip and the
// loss (of 256) of the subscriber's last receiver report. Each phase's figure counts the SFU's
// probes over the whole phase ("probes": readings where probe padding starts): outside them it
// sends no padding, and its estimate rises no higher than 1.5 times what the subscriber
// acknowledged plus 10 kbit/s.
//
//   downlink_bench [seconds per phase, default 20]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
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
  // The first frame at or after `from` (none: Clock::time_point::max()).
  Clock::time_point first_after(Clock::time_point from) const {
    std::lock_guard lock(mutex_);
    for (const auto& f : frames_)
      if (f.first >= from) return f.first;
    return Clock::time_point::max();
  }
  // The longest stretch without a frame between `from` and `to`.
  Clock::duration longest_gap(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    Clock::duration longest{};
    auto last = from;
    for (const auto& f : frames_) {
      if (f.first < from || f.first >= to) continue;
      longest = std::max(longest, f.first - last);
      last = f.first;
    }
    return std::max(longest, to - last);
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
  int layer = -1;       // the spatial layer the SFU forwards of the camera (-1: none)
  double bytes = 0;     // what the SFU has sent the subscriber, audio and video
  double lost = 0;      // the packets the subscriber reported lost
  double sending = 0;   // the SFU's send rate toward the subscriber, bits per second
  double probing = 0;   // of which probe padding
  double rtt_ms = -1;   // of the subscriber's last receiver report (-1: none yet)
  int fraction_lost = -1;
};

class DownlinkCall {
 public:
  explicit DownlinkCall(HostContext& host)
      : host_(host), room_name_("bench-downlink"), room_("localhost/" + room_name_) {}

  void run(std::chrono::seconds phase) {
    if (!start()) return;
    if (!limited(phase)) return;
    lifted(phase);
    subscriber_.leave();
    publisher_.leave();
  }

 private:
  bool start() {
    // The camera's three layers, not the one adaptive layer the service gives a room of two.
    host_.service("sendSettings", {{"settings", nullptr}});
    const auto url = host_.meeting_url(room_name_);
    subscriber_.render_remote = true;
    subscriber_.on_video = [this](const NativeVideoFrame& f) {
      frames_.add(Clock::now(), f.width);
    };
    const auto id = subscriber_.join(url, inputs_json(false, false));
    if (!id || !publisher_.join(url, inputs_json(true, true)) || !subscriber_.wait_remote() ||
        !subscriber_.wait_first_video(10s)) {
      print_missing(figure("estimate_300k_s"),
                    "no video reached the subscriber within 10 s of the join");
      return false;
    }
    subscriber_id_ = *id;
    for (const auto& t : host_.service("transportPorts", {{"room", room_}}))
      if (t.value("peer", "") == subscriber_id_ && t.value("direction", "") == "recv" &&
          t.contains("port") && t["port"].is_number())
        port_ = t["port"].get<int>();
    if (port_ == 0) {
      print_missing(figure("estimate_300k_s"), "the subscriber's SFU port is unknown");
      return false;
    }
    // Steady before the limit: for 2 s, full frame rate on the top layer and an estimate above
    // it (the SFU moves between layers while its estimate is new).
    const auto deadline = Clock::now() + 30s;
    auto steady_since = Clock::now();
    Readings r;
    while (Clock::now() < deadline) {
      r = read();
      const auto now = Clock::now();
      if (frames_.count(now - 1s, now) < 20 || r.estimate <= 1'000'000 || r.layer != kTopLayer)
        steady_since = now;
      else if (now - steady_since >= 2s)
        return true;
      std::this_thread::sleep_for(200ms);
    }
    print_missing(figure("estimate_300k_s"), "no steady video before the limit: layer " +
                                                 std::to_string(r.layer) + ", estimate " +
                                                 std::to_string(static_cast<int>(r.estimate)));
    return false;
  }

  bool limited(std::chrono::seconds phase) {
    const double limit = kLimitKbps * 1000.0;
    if (!webrtc::bench::limit_downlink(kLimitKbps, port_)) {
      print_missing(figure("estimate_300k_s"), "tc did not take the limit");
      return false;
    }
    const auto start = Clock::now();
    // Seconds from the limit (negative: not yet).
    double learned = -1;  // at or below 30 % over the limit
    double in_band = -1;  // within 30 % of it either way: one that falls fast may skip the band
    double switched = -1;
    double learned_estimate = 0;
    Sampler second_half;
    Probes probes;
    sample_phase(start, phase, kLimitKbps, second_half, probes,
                 [&](const Readings& r, double since, int /*fps*/) {
                   if (learned < 0 && r.estimate > 0 && r.estimate <= 1.3 * limit) {
                     learned = since;
                     learned_estimate = r.estimate;
                   }
                   if (in_band < 0 && r.estimate >= 0.7 * limit && r.estimate <= 1.3 * limit)
                     in_band = since;
                   if (switched < 0 && r.layer >= 0 && r.layer < kTopLayer) switched = since;
                 });
    double fitting = -1;
    if (switched >= 0) {
      const auto frame = frames_.first_after(start + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(switched)));
      if (frame != Clock::time_point::max()) fitting = in_seconds(frame - start);
    }
    if (learned >= 0) {
      print_value(figure("estimate_300k_s"), learned, "s", 1,
                  {{"limit_kbps", kLimitKbps},
                   {"estimate_kbps", std::round(learned_estimate / 1000)},
                   {"within_30_pct_s", in_band >= 0 ? json(in_band) : json(nullptr)}});
    } else {
      print_missing(figure("estimate_300k_s"),
                    "the estimate did not come within 30 % over the limit in " +
                        std::to_string(phase.count()) + " s");
    }
    if (learned >= 0 && fitting >= 0) {
      print_value(figure("fitting_video_300k_s"), std::max(0.0, fitting - learned), "s", 1,
                  {{"from_limit_s", fitting}, {"layer_below_top_s", switched}});
    } else {
      print_missing(figure("fitting_video_300k_s"),
                    fitting >= 0 ? "no estimate to count from"
                                 : "no frame of a layer below the top while limited");
    }
    second_half.print(figure("fps_300k"),
                      {{"limit_kbps", kLimitKbps},
                       {"longest_gap_s", in_seconds(frames_.longest_gap(start, Clock::now()))},
                       {"probes", probes.count}});
    return true;
  }

  void lifted(std::chrono::seconds phase) {
    webrtc::bench::limit_downlink(0, 0);
    const auto start = Clock::now();
    double top = -1;  // seconds from the lifting (negative: not yet)
    Sampler second_half;
    Probes probes;
    sample_phase(start, phase, 0, second_half, probes, [&](const Readings& r, double since, int fps) {
      if (top < 0 && r.layer == kTopLayer && fps >= 20) top = since;
    });
    second_half.print(
        figure("fps_lifted"),
        {{"top_layer_again_s", top >= 0 ? json(std::round(10 * top) / 10) : json(nullptr)},
         {"probes", probes.count}});
  }

  // The SFU's probes: the readings where its probe padding starts.
  struct Probes {
    int count = 0;
    bool probing = false;
    void add(const Readings& r) {
      if (r.probing > 0 && !probing) ++count;
      probing = r.probing > 0;
    }
  };

  // What the renderer got and the SFU did, per reading; the figures over a phase's part.
  struct Sampler {
    std::vector<double> fps, widths, estimates, sent;
    std::map<int, int> layers;
    Clock::time_point last_second{};
    Readings last{};

    void add(const Readings& r, int frames_in_last_second, int width) {
      ++layers[r.layer];
      estimates.push_back(r.estimate);
      // One frame rate and sent rate a second.
      const auto now = Clock::now();
      if (now - last_second < 1s) return;
      if (last.bytes > 0)
        sent.push_back(8 * (r.bytes - last.bytes) / in_seconds(now - last_second));
      last_second = now;
      last.bytes = r.bytes;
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
      extra["sent_kbps"] = std::round(median(sent) / 1000);
      extra["fps_lowest"] = fps.empty() ? 0 : *std::min_element(fps.begin(), fps.end());
      print_value(name, median(fps), "fps", fps.size(), std::move(extra));
    }
  };

  Readings read() {
    Readings r;
    for (const auto& e : host_.service("downlinkEstimates", {{"room", room_}}))
      if (e.value("peer", "") == subscriber_id_) {
        r.estimate = number(e, "estimate", 0);
        r.sending = number(e, "sendBitrate", 0);
        r.probing = number(e, "probationBitrate", 0);
      }
    for (const auto& c : host_.service("consumers", {{"room", room_}, {"peer", subscriber_id_}})) {
      if (c.value("kind", "") == "video") {
        if (c.contains("currentLayers") && c["currentLayers"].is_object())
          r.layer = c["currentLayers"].value("spatialLayer", -1);
        r.rtt_ms = number(c, "roundTripTime", -1);
        r.fraction_lost = static_cast<int>(number(c, "fractionLost", -1));
      }
      r.bytes += c.value("byteCount", 0.0);
      r.lost += c.value("packetsLost", 0.0);
    }
    return r;
  }

  // A number the service gives, or `otherwise` when it gives none (null before the SFU has one).
  static double number(const json& j, const char* key, double otherwise) {
    return j.contains(key) && j[key].is_number() ? j[key].get<double>() : otherwise;
  }

  // Five readings a second over a phase: each printed, the probes counted, the second half
  // sampled, and `check` given each with its seconds into the phase and the last second's frames.
  template <typename Check>
  void sample_phase(Clock::time_point start, std::chrono::seconds phase, int limit_kbps,
                    Sampler& second_half, Probes& probes, Check check) {
    for (auto next = start; next < start + phase; next += 200ms) {
      std::this_thread::sleep_until(next);
      const auto r = read();
      probes.add(r);
      const auto now = Clock::now();
      const int fps = frames_.count(now - 1s, now);
      check(r, in_seconds(now - start), fps);
      print_second(limit_kbps, now - start, r);
      if (now - start >= phase / 2) second_half.add(r, fps, frames_.width());
    }
  }

  void print_second(int limit, Clock::duration since, const Readings& r) {
    const auto now = Clock::now();
    std::fprintf(stderr,
                 "%4d kbit/s %5.1f s: estimate %6.0f kbit/s, layer %2d, %2d fps, %4d wide, "
                 "%6.0f kB sent, %4.0f lost; sending %4.0f kbit/s, probing %4.0f, rtt %5.1f ms, "
                 "lost %3d/256\n",
                 limit, in_seconds(since), r.estimate / 1000, r.layer, frames_.count(now - 1s, now),
                 frames_.width(), r.bytes / 1000, r.lost, r.sending / 1000, r.probing / 1000,
                 r.rtt_ms, r.fraction_lost);
  }

  static std::string figure(const std::string& what) { return "downlink." + what; }

  HostContext& host_;
  std::string room_name_;
  std::string room_;
  BenchClient publisher_;
  BenchClient subscriber_;
  FrameLog frames_;
  std::string subscriber_id_;
  int port_ = 0;
};

}  // namespace
}  // namespace ploxa::bench

int main(int argc, char** argv) {
  using namespace ploxa::bench;
  namespace bench = ploxa::webrtc::bench;
  const auto phase = std::chrono::seconds(argc > 1 ? std::max(6, std::atoi(argv[1])) : 20);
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
  DownlinkCall(host).run(phase);
  return 0;
}
