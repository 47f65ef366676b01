// The floor for a click's mouth-to-ear time: a plain GStreamer path without SFU or virtual
// devices, appsrc → opus → RTP over UDP on 127.0.0.1 → opus → appsink, fed and timed the way
// the call benchmark feeds its virtual microphone (10 ms chunks at 48 kHz, one click every
// 200 ms). Prints one JSON line: p50 and p95 of click latency.
//
// With "cpu", the floor for the cost of audio calls instead: <streams> such paths in one
// process, each sending one stream and receiving one (as each client of the call benchmark's
// scale step publishes one and renders one), all fed silence from one paced thread as the
// scale step feeds its one virtual microphone. Prints the process's CPU per stream (percent of
// a core) and its threads per stream over a steady window.
//
// Run: audio_reference_bench [clicks] | audio_reference_bench cpu <streams> [seconds]
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
// 480 samples, which is 10 ms of mono audio.
constexpr int kChunk = kRate / 100;

// Shared by the appsink's streaming thread, which fills it, and main, which reads the clicks once
// the receiving pipeline has been stopped.
struct Arrivals {
  std::mutex mutex;  // guards everything below
  std::vector<Clock::time_point> clicks;
  // Whether the previous buffer was loud. Only a change from quiet to loud counts as a click, so
  // one that spreads over several buffers is recorded once.
  bool in_click = false;
};

// Runs on the pipeline's streaming thread for each decoded buffer. The pulled sample belongs to
// this function and must be released; null means the stream ended or stopped.
GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
  auto* arrivals = static_cast<Arrivals*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    bool loud = false;
    // The caps fix 16-bit mono, so two bytes are one sample. The threshold is a fifth of the
    // click's amplitude of 20000, which leaves room for the codec to soften it.
    for (std::size_t i = 0; i < map.size / 2; ++i) loud = loud || std::abs(samples[i]) > 4000;
    std::lock_guard lock(arrivals->mutex);
    // The time is that of the buffer's arrival, not of the click's position within it.
    if (loud && !arrivals->in_click) arrivals->clicks.push_back(Clock::now());
    arrivals->in_click = loud;
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Takes the nearest rank, without interpolation: of 10 values, 0.5 picks index 4 and 0.95 picks
// index 9. The values are passed by copy because they get sorted, and an empty list gives NAN.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, index == 0 ? 0 : index - 1)];
}

// Returns null after printing the parser's error; otherwise the caller owns the pipeline and must
// unref it.
GstElement* launch(const char* description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description, &error);
  if (error != nullptr) {
    std::fprintf(stderr, "pipeline: %s\n", error->message);
    g_error_free(error);
    return nullptr;
  }
  return pipeline;
}

// User plus system time of all threads since the process began, so only the difference between two
// calls is meaningful.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Linux lists one directory here for each thread of the process.
int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Adds up decoded samples without looking at them. The counter is atomic because the streaming
// thread adds to it while run_cpu reads it.
GstFlowReturn count_sample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    static_cast<std::atomic<std::uint64_t>*>(data)->fetch_add(map.size / 2);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

int run_cpu(int streams, int seconds) {
  // The sink callback keeps the address of frames, so a Path must stay put once built. Holding it
  // by unique_ptr allows the vector to grow without moving it.
  struct Path {
    GstElement* receive = nullptr;
    GstElement* send = nullptr;
    GstElement* src = nullptr;
    std::atomic<std::uint64_t> frames{0};
  };
  // Taken before any path exists, so that threads already running are not charged to the streams.
  const int threads_before = thread_count();
  std::vector<std::unique_ptr<Path>> paths;
  for (int i = 0; i < streams; ++i) {
    auto path = std::make_unique<Path>();
    path->receive = launch(
        "udpsrc name=in address=127.0.0.1 port=0 "
        "caps=\"application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111\" ! "
        "rtpopusdepay ! opusdec ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
        "appsink name=out sync=false emit-signals=false");
    if (path->receive == nullptr) return 1;
    GstElement* out = gst_bin_get_by_name(GST_BIN(path->receive), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &count_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, &path->frames, nullptr);
    gst_object_unref(out);
    // Port 0 lets the system choose a free port, so the paths do not collide. The number can be
    // read only after READY has bound the socket, and the sender's description below needs it.
    gst_element_set_state(path->receive, GST_STATE_READY);
    GstElement* in = gst_bin_get_by_name(GST_BIN(path->receive), "in");
    gint port = 0;
    g_object_get(in, "port", &port, nullptr);
    gst_object_unref(in);
    gst_element_set_state(path->receive, GST_STATE_PLAYING);
    // Each buffer is stamped as it is pushed, so the feeder sets no times. The encoder works in 20
    // ms frames, so two chunks go into one packet.
    const std::string send =
        "appsrc name=src is-live=true do-timestamp=true format=time "
        "caps=\"audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved\" ! "
        "audioconvert ! opusenc bitrate=48000 frame-size=20 ! rtpopuspay pt=111 ! "
        "udpsink host=127.0.0.1 port=" +
        std::to_string(port) + " sync=false async=false";
    path->send = launch(send.c_str());
    if (path->send == nullptr) return 1;
    path->src = gst_bin_get_by_name(GST_BIN(path->send), "src");
    gst_element_set_state(path->send, GST_STATE_PLAYING);
    paths.push_back(std::move(path));
  }
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    const std::vector<std::int16_t> silence(kChunk, 0);
    const auto start = Clock::now();
    for (int tick = 0; feeding.load(); ++tick) {
      for (auto& path : paths) {
        // The push takes ownership of the buffer, so each path gets its own copy of the silence.
        gst_app_src_push_buffer(GST_APP_SRC(path->src),
                                gst_buffer_new_memdup(silence.data(), silence.size() * 2));
      }
      // Waiting for a time counted from the start, rather than for 10 ms each round, keeps delays
      // from adding up: tick 99 ends 1 s after the start however late earlier ticks ran.
      std::this_thread::sleep_until(start + 10ms * (tick + 1));
    }
  });
  std::this_thread::sleep_for(2s);  // past the start of every path
  std::vector<std::uint64_t> before;
  for (auto& path : paths) before.push_back(path->frames.load());
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // The feeder is still running and is counted too; with 4 streams it adds 0.25 to the threads per
  // stream.
  const int threads = thread_count() - threads_before;
  int short_of_audio = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Counts receivers that got less than 90% of the audio due: over 5 s that is under 216000 of
    // 240000 samples. A low CPU figure means little if audio went missing.
    short_of_audio += static_cast<double>(paths[i]->frames.load() - before[i]) < 0.9 * kRate * wall;
  }
  // The feeder pushes into the sources, so it must have ended before they are stopped and
  // released.
  feeding.store(false);
  feeder.join();
  for (auto& path : paths) {
    gst_element_set_state(path->send, GST_STATE_NULL);
    gst_element_set_state(path->receive, GST_STATE_NULL);
    gst_object_unref(path->src);
    gst_object_unref(path->send);
    gst_object_unref(path->receive);
  }
  // CPU time is divided by wall time and streams: 0.5 s of CPU over 5 s with 10 streams is 1% of a
  // core each.
  std::printf(
      R"({"name":"gst.audio_reference_cpu_per_stream","value":%.3f,"unit":"percent of a core",)"
      R"("streams":%d,"samples":%d,"seconds":%.1f,"threads_per_stream":%.2f,)"
      R"("receivers_short_of_audio":%d})"
      "\n",
      100.0 * cpu / wall / streams, streams, streams, wall, static_cast<double>(threads) / streams,
      short_of_audio);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc > 2 && std::string(argv[1]) == "cpu") {
    // Text that is not a number is read as 0 and raised to 1, which also keeps the division by
    // streams valid.
    return run_cpu(std::max(1, std::atoi(argv[2])), argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
  }
  const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  GstElement* receive = launch(
      "udpsrc name=in address=127.0.0.1 port=0 "
      "caps=\"application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111\" ! "
      "rtpopusdepay ! opusdec ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
      "appsink name=out sync=false emit-signals=false");
  if (receive == nullptr) return 1;
  Arrivals arrivals;
  GstElement* out = gst_bin_get_by_name(GST_BIN(receive), "out");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &on_sample;
  // The callbacks struct is copied, but the data pointer is kept, so arrivals must outlive the
  // receiving pipeline's streaming.
  gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, &arrivals, nullptr);
  gst_object_unref(out);
  // The socket is bound on the way to READY, so its port is known before anything flows.
  gst_element_set_state(receive, GST_STATE_READY);
  GstElement* in = gst_bin_get_by_name(GST_BIN(receive), "in");
  gint port = 0;
  g_object_get(in, "port", &port, nullptr);
  gst_object_unref(in);
  gst_element_set_state(receive, GST_STATE_PLAYING);

  char send_description[512];
  std::snprintf(send_description, sizeof send_description,
                "appsrc name=src is-live=true do-timestamp=true format=time "
                "caps=\"audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved\" ! "
                "audioconvert ! opusenc bitrate=48000 frame-size=20 ! rtpopuspay pt=111 ! "
                "udpsink host=127.0.0.1 port=%d sync=false async=false",
                port);
  GstElement* send = launch(send_description);
  if (send == nullptr) return 1;
  GstElement* src = gst_bin_get_by_name(GST_BIN(send), "src");
  gst_element_set_state(send, GST_STATE_PLAYING);

  std::vector<std::int16_t> silence(kChunk);
  std::vector<std::int16_t> click(kChunk);
  // The sign flips every 24 samples, a period of 48, which makes a 1 kHz square wave lasting the
  // whole chunk.
  for (std::size_t i = 0; i < click.size(); ++i) click[i] = (i / 24) % 2 ? 20000 : -20000;
  std::vector<Clock::time_point> sent;
  const auto start = Clock::now();
  // The first 100 ticks are 1 s of silence to let the path settle. With 100 clicks there are 2100
  // ticks and the last click falls on tick 2080, which leaves about 200 ms for it to arrive.
  for (int tick = 0; tick < (clicks + 5) * 20; ++tick) {
    const bool clicking = tick >= 100 && tick % 20 == 0 && static_cast<int>(sent.size()) < clicks;
    const auto& chunk = clicking ? click : silence;
    GstBuffer* buffer = gst_buffer_new_memdup(chunk.data(), chunk.size() * 2);
    // Stamped just before the push, so the latency includes everything from the handover to appsrc
    // onwards.
    if (clicking) sent.push_back(Clock::now());
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    std::this_thread::sleep_until(start + 10ms * (tick + 1));
  }
  // Stopping the pipelines ends their streaming threads, after which the clicks can be read
  // without the lock.
  gst_element_set_state(send, GST_STATE_NULL);
  gst_element_set_state(receive, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(send);
  gst_object_unref(receive);

  std::vector<double> latency;
  // Each click sent is paired with the first arrival before the next one was sent. A click with no
  // arrival in that span adds no latency, so "samples" can be lower than the number of clicks
  // sent.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto next = i + 1 < sent.size() ? sent[i + 1] : Clock::time_point::max();
    for (const auto t : arrivals.clicks) {
      if (t >= sent[i] && t < next) {
        latency.push_back(std::chrono::duration<double, std::milli>(t - sent[i]).count());
        break;
      }
    }
  }
  std::printf(R"({"name":"gst.audio_reference","p50":%.2f,"p95":%.2f,"samples":%zu,"unit":"ms"})"
              "\n",
              percentile(latency, 0.5), percentile(latency, 0.95), latency.size());
  return 0;
}
