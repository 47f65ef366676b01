// The host boundary's cost for video: one 1280x720 RGBA frame written into a virtual camera
// (conversion to I420 included), with no sink on the camera and with one sink that copies the
// frame as the engine's sender does. Prints the median and 99th percentile per frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ploxa/devices/video_source.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 600;

// Copies each frame, as the sender's appsrc push does.
class CopyingSink : public ploxa::webrtc::VideoSinkInterface {
 public:
  void OnFrame(const ploxa::webrtc::VideoFrame& frame) override {
    copy_.resize(frame.size());
    std::memcpy(copy_.data(), frame.data(), frame.size());
  }

 private:
  std::vector<std::uint8_t> copy_;
};

void run(const char* label, bool with_sink) {
  using namespace ploxa;
  auto camera = devices::PloxaVirtualCameraDevice::Create("bench", kWidth, kHeight, "RGBA");
  auto track = webrtc::make_ref_counted<webrtc::VideoTrack>("bench", camera->VideoTrackSource());
  CopyingSink sink;
  if (with_sink) track->AddOrUpdateSink(&sink);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 / 5);
  std::vector<double> micros;
  micros.reserve(kFrames);
  for (int i = 0; i < kFrames + 30; ++i) {
    rgba[static_cast<std::size_t>(i) * 4] ^= 0xff;  // a frame is never the same as the last
    const auto start = Clock::now();
    auto written = devices::webrtc_ploxa_virtual_camera_device_write_frame(
        camera.get(), rgba.data(), rgba.size());
    const auto end = Clock::now();
    if (!written) {
      std::fprintf(stderr, "write failed: %s\n", written.error().message.c_str());
      return;
    }
    if (i >= 30) {  // the first frames warm the caches and the allocator
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  if (with_sink) track->RemoveSink(&sink);
  std::sort(micros.begin(), micros.end());
  std::printf("%-32s median %7.1f us  p99 %7.1f us  (%d frames)\n", label,
              micros[micros.size() / 2], micros[micros.size() * 99 / 100], kFrames);
}

}  // namespace

int main() {
  run("1280x720 RGBA, no sink", false);
  run("1280x720 RGBA, one copying sink", true);
  return 0;
}
