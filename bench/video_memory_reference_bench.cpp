// The floor for a 720p call's memory: a plain GStreamer pipeline with the encoders a call runs,
// one 1280x720 I420 source teed into N copies of the send branch of the default three VP8
// layers (leaky queue of two frames, videoscale, capsfilter, vp8enc with the engine's realtime
// settings, rtpvp8pay; the three into an rtpfunnel), fed 30 frames a second. Resident memory
// is read before the pipeline is built and, once every encoder has coded frames, after as
// long as the call benchmark waits; prints one JSON line: megabytes per copy.
//
// Run: video_memory_reference_bench [copies] [extra vp8enc properties, e.g. "threads=2"]
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr auto kSteady = 3s;  // as the call benchmark waits before it reads
constexpr auto kFrameInterval = 33333us;
constexpr unsigned kKeyframeInterval = 3000;  // the engine's default
constexpr unsigned kTopBitrate = 1500000;     // divided by the square of each layer's scale

double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

std::string branch(int copy, const std::string& extra) {
  std::string text = "rtpfunnel name=f" + std::to_string(copy) + " ! fakesink sync=false async=false ";
  for (int scale : {4, 2, 1}) {
    char layer[768];
    std::snprintf(layer, sizeof layer,
                  "t. ! queue leaky=downstream max-size-buffers=2 max-size-time=0 "
                  "max-size-bytes=0 ! videoscale ! "
                  "video/x-raw,width=%d,height=%d,pixel-aspect-ratio=1/1 ! "
                  "vp8enc deadline=1 cpu-used=8 lag-in-frames=0 keyframe-max-dist=%u "
                  "error-resilient=1 end-usage=cbr target-bitrate=%u %s ! "
                  "rtpvp8pay name=p%d_%d picture-id-mode=15-bit ! f%d. ",
                  kWidth / scale, kHeight / scale, kKeyframeInterval,
                  kTopBitrate / static_cast<unsigned>(scale * scale), extra.c_str(), copy, scale,
                  copy);
    text += layer;
  }
  return text;
}

GstPadProbeReturn count_frame(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer counter) {
  static_cast<std::atomic<int>*>(counter)->fetch_add(1);
  return GST_PAD_PROBE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::string extra = argc > 2 ? argv[2] : "";
  // One black frame (as the call benchmark's camera sends), copied into every pushed buffer
  // as the engine's sender copies the camera's frame into its appsrc.
  const std::size_t luma = static_cast<std::size_t>(kWidth) * kHeight;
  std::vector<std::uint8_t> frame(luma * 3 / 2, 128);
  std::fill(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(luma), 16);
  const double before = rss_mb();

  std::string description =
      "appsrc name=src is-live=true do-timestamp=true format=time "
      "caps=\"video/x-raw,format=I420,width=1280,height=720,framerate=0/1\" ! "
      "queue leaky=downstream max-size-buffers=2 ! tee name=t allow-not-linked=true ";
  for (int copy = 0; copy < copies; ++copy) description += branch(copy, extra);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    std::fprintf(stderr, "pipeline: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  std::atomic<bool> stop{false};
  std::thread feed([&] {
    auto next = Clock::now();
    while (!stop) {
      gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(frame.data(), frame.size()));
      next += kFrameInterval;
      std::this_thread::sleep_until(next);
    }
  });
  // Many encoders on few cores start late: each has coded frames before the wait begins, as
  // every call's encoders have by the time the call benchmark's last join returns.
  std::vector<std::atomic<int>> coded(static_cast<std::size_t>(copies) * 3);
  for (int copy = 0; copy < copies; ++copy) {
    for (int layer = 0; layer < 3; ++layer) {
      const std::string name = "p" + std::to_string(copy) + "_" + std::to_string(1 << layer);
      GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
      GstPad* pad = gst_element_get_static_pad(pay, "sink");
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &count_frame,
                        &coded[static_cast<std::size_t>(copy * 3 + layer)], nullptr);
      gst_object_unref(pad);
      gst_object_unref(pay);
    }
  }
  const auto limit = Clock::now() + 120s;
  while (Clock::now() < limit &&
         std::any_of(coded.begin(), coded.end(), [](const auto& n) { return n.load() < 10; })) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(kSteady);
  const double held = rss_mb();
  stop = true;
  feed.join();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(pipeline);

  std::printf(R"({"name":"gst.memory_video_720p_%d","value":%.2f,"unit":"MB","samples":%d,)"
              R"("copies":%d,"rss_before_mb":%.1f,"rss_with_copies_mb":%.1f,"vp8enc_extra":"%s"})"
              "\n",
              copies, (held - before) / copies, copies, copies, before, held, extra.c_str());
  return 0;
}
