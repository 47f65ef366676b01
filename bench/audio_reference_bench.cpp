// The floor for a click's mouth-to-ear time: a plain GStreamer path without SFU or virtual
// devices, appsrc → opus → RTP over UDP on 127.0.0.1 → opus → appsink, fed and timed the way
// the call benchmark feeds its virtual microphone (10 ms chunks at 48 kHz, one click every
// 200 ms). Prints one JSON line: p50 and p95 of click latency.
//
// Run: audio_reference_bench [clicks]
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kChunk = kRate / 100;

struct Arrivals {
  std::mutex mutex;  // guards everything below
  std::vector<Clock::time_point> clicks;
  bool in_click = false;
};

GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
  auto* arrivals = static_cast<Arrivals*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    bool loud = false;
    for (std::size_t i = 0; i < map.size / 2; ++i) loud = loud || std::abs(samples[i]) > 4000;
    std::lock_guard lock(arrivals->mutex);
    if (loud && !arrivals->in_click) arrivals->clicks.push_back(Clock::now());
    arrivals->in_click = loud;
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, index == 0 ? 0 : index - 1)];
}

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

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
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
  for (std::size_t i = 0; i < click.size(); ++i) click[i] = (i / 24) % 2 ? 20000 : -20000;
  std::vector<Clock::time_point> sent;
  const auto start = Clock::now();
  for (int tick = 0; tick < (clicks + 5) * 20; ++tick) {
    const bool clicking = tick >= 100 && tick % 20 == 0 && static_cast<int>(sent.size()) < clicks;
    const auto& chunk = clicking ? click : silence;
    GstBuffer* buffer = gst_buffer_new_memdup(chunk.data(), chunk.size() * 2);
    if (clicking) sent.push_back(Clock::now());
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    std::this_thread::sleep_until(start + 10ms * (tick + 1));
  }
  gst_element_set_state(send, GST_STATE_NULL);
  gst_element_set_state(receive, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(send);
  gst_object_unref(receive);

  std::vector<double> latency;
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
