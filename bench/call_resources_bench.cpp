// The call benchmarks that count resources over many calls (memory, leaks, scale) and the
// recovery of a call whose media path was blackholed.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "call_host.h"
#include "media_feeds.h"

namespace ploxa::bench {

using namespace std::chrono_literals;

namespace {

// Held after a change so the engine's buffers and encoders reach their steady size.
constexpr auto kSteady = 3s;

// Counts the CPUs the scheduler lets this thread run on, not those of the machine, so a run pinned
// to 4 CPUs gives 4. If the mask can't be read it gives 1, which makes run_scale stop above half a
// core.
int allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

// Holds all the calls open at once and divides the growth in resident memory by their number. The
// feeds start before the baseline, so their own cost is not charged to the calls. `calls` must be
// at least 1: it is the divisor, and the slowest leave is taken from a list with one entry per
// call.
int run_memory(HostContext& host, bool video, int calls) {
  MicrophoneFeed mic(host.device_manager(), false);
  std::unique_ptr<CameraFeed> camera;
  if (video) camera = std::make_unique<CameraFeed>(host.device_manager(), 1280, 720, 0);
  std::this_thread::sleep_for(kSteady);
  const auto base = Resources::now();
  // A BenchClient can be neither copied nor moved; a deque builds each in place and leaves the
  // earlier ones where they are as it grows.
  std::deque<BenchClient> clients;
  const std::string name = video ? "call.memory_video_call_720p" : "call.memory_audio_call";
  for (int i = 0; i < calls; ++i) {
    auto& client = clients.emplace_back();
    // Each client is alone in a room of its own, so the figure covers sending without any remote
    // media.
    const auto room = std::string("bench-memory-") + (video ? "v" : "a") + std::to_string(i);
    if (!client.join(host.meeting_url(room), inputs_json(!video, video))) {
      print_missing(name + "_" + std::to_string(calls),
                    "join " + std::to_string(i + 1) + " of " + std::to_string(calls) + " failed");
      // The client whose join failed is left too. The failure shows as a missing figure, not in
      // the return value.
      for (auto& c : clients) c.leave();
      return 0;
    }
    std::fprintf(stderr, "%s: call %d of %d joined\n", name.c_str(), i + 1, calls);
  }
  std::this_thread::sleep_for(kSteady);
  const auto held = Resources::now();
  std::fprintf(stderr, "%s: measured, leaving\n", name.c_str());
  // With 100 MB before and 180 MB with 10 calls held, this prints 8 MB a call.
  print_value(name + "_" + std::to_string(calls), (held.rss_mb - base.rss_mb) / calls, "MB",
              static_cast<std::size_t>(calls),
              {{"calls", calls},
               {"rss_before_mb", base.rss_mb},
               {"rss_with_calls_mb", held.rss_mb},
               {"threads_per_call", static_cast<double>(held.threads - base.threads) / calls}});
  // Each leave timed: with many calls held a leave has been seen to take seconds.
  std::vector<double> leaves;
  // The leaves run one after another, so the total is about the sum of the single times.
  const auto leaving = Clock::now();
  for (auto& client : clients) {
    const auto t0 = Clock::now();
    client.leave();
    leaves.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    std::fprintf(stderr, "%s: leave %zu of %d took %.2f s\n", name.c_str(), leaves.size(), calls,
                 leaves.back());
  }
  const double total = std::chrono::duration<double>(Clock::now() - leaving).count();
  print_value(name + "_" + std::to_string(calls) + "_leave", percentile(leaves, 0.5), "s",
              leaves.size(),
              {{"max_s", *std::max_element(leaves.begin(), leaves.end())},
               {"total_s", total},
               {"each_s", leaves}});
  return 0;
}

// Joins and leaves one room over and over with the same client, comparing the process after each
// leave with a baseline read before the first join. What the first calls allocate once and keep
// therefore counts as growth in a short run; a long run is measured from cycle 100 instead.
int run_leaks(HostContext& host, int cycles) {
  MicrophoneFeed mic(host.device_manager(), false);
  BenchClient client;
  const auto url = host.meeting_url("bench-leaks");
  const auto base = Resources::now();
  json marks = json::array();
  double rss_at_100 = 0;
  int most_threads = 0;
  int most_fds = 0;
  int failed_joins = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    // A failed join is counted and left like any other: the cycles go on.
    if (client.join(url, inputs_json(true, false))) {
      std::this_thread::sleep_for(1s);  // publishing for a second
    } else {
      ++failed_joins;
    }
    // A failed leave ends the run without figures, since the counts after it would include a call
    // still held.
    if (!client.leave()) return 1;
    const auto now = Resources::now();
    // The peaks start at 0 and keep the worst cycle, so a thread that outlives just one leave
    // still shows, and a count below the baseline reads as 0.
    most_threads = std::max(most_threads, now.threads - base.threads);
    most_fds = std::max(most_fds, now.fds - base.fds);
    if (cycle == 10 || cycle == 100 || cycle == 500 || cycle == 1000 || cycle == cycles) {
      marks.push_back(
          {{"cycle", cycle}, {"rss_mb", now.rss_mb}, {"threads", now.threads}, {"fds", now.fds}});
      std::fprintf(stderr, "cycle %d: %.1f MB, %d threads, %d descriptors\n", cycle, now.rss_mb,
                   now.threads, now.fds);
    }
    if (cycle == 100) rss_at_100 = now.rss_mb;
  }
  const auto end = Resources::now();
  const json extra = {
      {"baseline", {{"rss_mb", base.rss_mb}, {"threads", base.threads}, {"fds", base.fds}}},
      {"cycles", marks},
      {"most_threads_above_baseline_after_a_leave", most_threads},
      {"most_fds_above_baseline_after_a_leave", most_fds},
      {"failed_joins", failed_joins}};
  // From 1000 cycles on, the growth counts from cycle 100: 210 MB there and 214 MB at the end
  // print 4 MB. Below that rss_at_100 may never have been set, so the baseline is used.
  if (cycles >= 1000) {
    print_value("call.leak_growth_100_to_1000", end.rss_mb - rss_at_100, "MB",
                static_cast<std::size_t>(cycles), extra);
  } else {
    print_value("call.leak_growth_to_" + std::to_string(cycles), end.rss_mb - base.rss_mb, "MB",
                static_cast<std::size_t>(cycles), extra);
  }
  print_value("call.leak_threads_after_leave", most_threads, "threads above baseline",
              static_cast<std::size_t>(cycles));
  print_value("call.leak_fds_after_leave", most_fds, "descriptors above baseline",
              static_cast<std::size_t>(cycles));
  return 0;
}

namespace {

// Two clients of one room, each publishing the microphone and rendering the other's audio,
// counting the audio frames it receives.
struct AudioCall {
  BenchClient a;
  BenchClient b;
  // Running totals, added to on the renderers' threads and read by the measuring thread. They are
  // never reset; a window's share is the difference of two readings.
  std::atomic<std::uint64_t> frames_a{0};
  std::atomic<std::uint64_t> frames_b{0};

  // The sinks and render_remote are set before the joins so no early audio is missed. The sinks
  // hold `this`, so an AudioCall must stay at its address. If `a` fails to join, `b` is not tried.
  bool join(HostContext& host, const std::string& room) {
    for (auto* c : {&a, &b}) c->render_remote = true;
    a.on_audio = [this](const NativeAudioData& d) { frames_a += d.num_audio_frames; };
    b.on_audio = [this](const NativeAudioData& d) { frames_b += d.num_audio_frames; };
    const auto url = host.meeting_url(room);
    return a.join(url, inputs_json(true, false)).has_value() &&
           b.join(url, inputs_json(true, false)).has_value();
  }
};

}  // namespace

// Adds five rooms, or ten clients, a step and measures CPU and received audio over a window, until
// a step breaks a limit. The maximum is checked only between steps, so asking for 25 goes through
// 10 and 20 and ends at 30.
int run_scale(HostContext& host, int max_calls) {
  MicrophoneFeed mic(host.device_manager(), false);
  std::this_thread::sleep_for(kSteady);
  const auto base = Resources::now();
  const double limit = allowed_cores() / 2.0;  // in cores
  std::deque<AudioCall> calls;  // two clients each: two "calls" as a host counts them
  int held = 0;
  double held_cpu = 0;
  bool audio_checked = false;
  json steps = json::array();
  std::string stop = "reached the asked maximum";
  while (static_cast<int>(calls.size()) * 2 < max_calls) {
    for (int i = 0; i < 5; ++i) {
      auto& call = calls.emplace_back();
      if (!call.join(host, "bench-scale-" + std::to_string(calls.size()))) {
        stop = "a join failed";
        break;
      }
    }
    // The break above leaves only the inner loop; this one ends the run by comparing the reason,
    // so the two texts must stay the same.
    if (stop == "a join failed") break;
    std::this_thread::sleep_for(1s);
    std::vector<std::uint64_t> before;
    // Two entries a call, `a` then `b`. The loop after the window walks the calls in the same
    // order, which is what lets `k` pair each total with its start.
    for (auto& c : calls) before.insert(before.end(), {c.frames_a.load(), c.frames_b.load()});
    const auto start = Resources::now();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kSteady);
    const auto end = Resources::now();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // CPU seconds per second of wall time are cores: 6 CPU seconds over a 3 s window are 2.0.
    const double cpu = (end.cpu_seconds - start.cpu_seconds) / seconds;
    // Lost audio: a receiver that got under 90 % of the window's samples at 48 kHz.
    int starved = 0;
    std::size_t k = 0;
    bool any_audio = false;
    for (auto& c : calls) {
      for (auto got : {c.frames_a.load(), c.frames_b.load()}) {
        const auto frames = got - before[k++];
        // Looks at the total since the join, not the window, so audio that once played and then
        // stopped counts as lost, while a run that never rendered any counts as unchecked.
        any_audio = any_audio || got > 0;
        // Adds 1 for each receiver below the threshold, which for a window of exactly 3 s is
        // 129600 frames.
        starved += static_cast<double>(frames) < 0.9 * 48000 * seconds;
      }
    }
    audio_checked = audio_checked || any_audio;
    const int count = static_cast<int>(calls.size()) * 2;
    steps.push_back({{"calls", count},
                     {"cpu_cores", cpu},
                     {"threads", end.threads},
                     {"rss_mb", end.rss_mb},
                     {"receivers_short_of_audio", any_audio ? starved : -1}});
    std::fprintf(stderr, "%d calls: %.2f cores, %d threads, %.0f MB, %d short of audio\n", count,
                 cpu, end.threads, end.rss_mb, any_audio ? starved : -1);
    // CPU is tested first, so a step that breaks both limits is reported under CPU.
    if (cpu > limit) {
      stop = "over half the process's CPU";
      break;
    }
    if (any_audio && starved > 0) {
      stop = "audio lost";
      break;
    }
    // Reached only by a step within the limits; `held` stays 0 if the first one fails.
    held = count;
    held_cpu = cpu;
  }
  const auto now = Resources::now();
  // Counts every client created, including those of the step that stopped the run, so it can be
  // above `held`.
  const int count = static_cast<int>(calls.size()) * 2;
  json extra = {{"cores_allowed", allowed_cores()},
                {"cpu_cores_at_held", held_cpu},
                {"stopped", stop},
                {"audio_checked", audio_checked},
                {"steps", steps}};
  if (!audio_checked) extra["note"] = "no receiver rendered audio: lost audio was not checked";
  print_value("call.scale_audio_calls", held, "calls", steps.size(), extra);
  // What one call costs where the process last held: beside the plain GStreamer path's
  // cost per stream (audio_reference_bench cpu).
  if (held > 0) {
    // 1.2 cores with 40 calls held give 3 percent of a core each.
    print_value("call.audio_cpu_per_call", 100.0 * held_cpu / held, "percent of a core",
                static_cast<std::size_t>(held));
  }
  print_value("call.threads_per_call",
              count > 0 ? static_cast<double>(now.threads - base.threads) / count : 0, "threads",
              static_cast<std::size_t>(count));
  for (auto& c : calls) {
    c.a.leave();
    c.b.leave();
  }
  return 0;
}

// Cuts the path of a running call `runs` times and gathers three delays after each return: the
// first packet to the receiver, the first from the sender, and the first chunk the receiver
// renders.
int run_recovery(HostContext& host, int blackhole_ms, int runs) {
  // How long after the path's return the first packets are waited for.
  constexpr int kWaitMs = 20000;
  host.service("relayTransports", {{"on", true}});
  MicrophoneFeed mic(host.device_manager(), false);
  BenchClient sender;
  BenchClient receiver;
  receiver.render_remote = true;
  // When the receiver's audio chunks arrive, on the system clock the service's times are in.
  std::mutex heard_mutex;
  std::vector<std::chrono::system_clock::time_point> heard;
  receiver.on_audio = [&](const NativeAudioData&) {
    const std::lock_guard lock(heard_mutex);
    heard.push_back(std::chrono::system_clock::now());
  };
  const std::string room = "bench-recovery-" + std::to_string(blackhole_ms);
  const auto url = host.meeting_url(room);
  // Called on the spot so that both joins, failed or not, are over before the relaying is switched
  // off below. The receiver publishes nothing, so the only audio in the room is the sender's.
  const auto receiver_id = [&]() -> std::optional<std::string> {
    if (!sender.join(url, inputs_json(true, false))) return std::nullopt;
    return receiver.join(url, inputs_json(false, false));
  }();
  host.service("relayTransports", {{"on", false}});
  if (!receiver_id) return 1;
  std::this_thread::sleep_for(kSteady);  // media flowing before the first cut
  std::vector<double> to_receiver;
  std::vector<double> from_sender;
  std::vector<double> heard_after;
  for (int run = 0; run < runs; ++run) {
    {
      const std::lock_guard lock(heard_mutex);
      // Drops what was heard before this cut, so the search below sees this run's chunks alone.
      heard.clear();
    }
    // The request's time limit must outlast the cut and the wait: a 5000 ms cut gives 5 + 20 + 5 =
    // 30 s, where the default of 10 s would be too short.
    const auto answers = host.service(
        "blackhole", {{"room", "localhost/" + room}, {"ms", blackhole_ms}, {"waitMs", kWaitMs}},
        std::chrono::milliseconds(blackhole_ms + kWaitMs) + 5s);
    for (const auto& a : answers) {
      // The receiver's receive transport carries the audio to it; the sender's send
      // transport carries it to the SFU.
      if (a["peer"] == *receiver_id && a["direction"] == "recv" && a["toClientMs"].is_number()) {
        to_receiver.push_back(a["toClientMs"].get<double>());
      }
      // The room holds two clients, so a peer that is not the receiver is the sender.
      if (a["peer"] != *receiver_id && a["direction"] == "send" && a["fromClientMs"].is_number()) {
        from_sender.push_back(a["fromClientMs"].get<double>());
      }
    }
    if (!answers.empty()) {
      const std::chrono::system_clock::time_point restored{
          std::chrono::milliseconds(answers[0]["restoredAt"].get<std::int64_t>())};
      const std::lock_guard lock(heard_mutex);
      // Chunks are appended as they arrive, so the list is in time order and this finds the first
      // one strictly after the return. Chunks at 900 and 2100 ms with a return at 2000 give 100
      // ms; with none after it, the run adds no sample.
      const auto first = std::upper_bound(heard.begin(), heard.end(), restored);
      if (first != heard.end()) heard_after.push_back(Ms(*first - restored).count());
    }
    std::this_thread::sleep_for(kSteady);
  }
  const std::string name = "call.recovery_" + std::to_string(blackhole_ms / 1000) + "s";
  if (to_receiver.empty()) {
    print_missing(name, "no audio RTP reached the receiver within 20 s after the path returned");
  } else {
    print_latency(name, to_receiver,
                  {{"blackhole_ms", blackhole_ms},
                   {"measured_at",
                    "first audio RTP packet from the SFU to the receiver after the "
                    "path returned"},
                   {"sender_to_sfu_p50_ms", percentile(from_sender, 0.5)}});
  }
  // Some runs may have heard audio and others not, and then both lines are printed: with 3 of 5
  // heard, "2 of 5 runs" is reported missing and the latency covers the other 3. The test also
  // keeps the unsigned subtraction from wrapping.
  if (heard_after.size() < static_cast<std::size_t>(runs)) {
    print_missing(name + "_heard", std::to_string(runs - heard_after.size()) + " of " +
                                       std::to_string(runs) + " runs heard no audio within " +
                                       std::to_string(kWaitMs / 1000) + " s of the return");
  }
  if (!heard_after.empty()) {
    print_latency(
        name + "_heard", heard_after,
        {{"blackhole_ms", blackhole_ms},
         {"measured_at", "first audio chunk the receiver rendered after the path returned"}});
  }
  receiver.leave();
  sender.leave();
  return 0;
}

}  // namespace ploxa::bench
