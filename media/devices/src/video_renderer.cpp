/*
 * Passes the frames of a video track to a callback on a thread of its own. The track calls
 * Sink::OnFrame, which wraps the frame and queues it, and thread_ runs the callback, so a slow
 * callback does not run on the delivering thread.
 */
#include "ploxa/devices/video_renderer.h"

#include <chrono>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::devices {
namespace {

constexpr std::string_view kLogTarget = "ploxa::devices";
constexpr std::int64_t kProgressLogPeriodUs = 10'000'000;

// Steady time suits intervals only; it is not a wall-clock date.
std::int64_t now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

result::Result<webrtc::ScopedRefPtr<PloxaVideoRenderer>, RendererError> PloxaVideoRenderer::Create(
    const webrtc::MediaStreamTrack& track, Callback callback, VideoRendererOptions options) {
  // The kind check is what makes the static_cast below valid.
  if (!track || track->media_kind() != webrtc::MediaKind::kVideo) {
    return RendererError{"A video renderer needs a video track"};
  }
  auto video = webrtc::ScopedRefPtr<webrtc::VideoTrack>::retain(
      static_cast<webrtc::VideoTrack*>(track.get()));
  return webrtc::make_ref_counted<PloxaVideoRenderer>(std::move(video), std::move(callback),
                                                      options);
}

PloxaVideoRenderer::PloxaVideoRenderer(webrtc::ScopedRefPtr<webrtc::VideoTrack> track,
                                       Callback callback, const VideoRendererOptions& options)
    : track_(std::move(track)),
      thread_(options.thread_name, options.queue_capacity,
              [callback = std::move(callback)](WebRtcVideoFrame frame) {
                if (callback) callback(std::move(frame));
              }),
      sink_(thread_) {
  // Registered last, since frames may arrive at once and need thread_ and sink_ ready.
  track_->AddOrUpdateSink(&sink_);
}

PloxaVideoRenderer::~PloxaVideoRenderer() {
  // Waits for a delivery in progress on the decoding thread; none comes after.
  track_->RemoveSink(&sink_);
  // Stopped after the sink is removed, so no frame is pushed to a stopped thread.
  thread_.stop();
}

void PloxaVideoRenderer::Sink::OnFrame(const webrtc::VideoFrame& frame) {
  const std::int64_t now = now_us();
  // Relaxed order is enough, as the value only spaces out log lines.
  if (now - last_log_us_.load(std::memory_order_relaxed) >= kProgressLogPeriodUs) {
    last_log_us_.store(now, std::memory_order_relaxed);
    PLOXA_INFO(kLogTarget, "still receiving video frames from video track, size: {}x{}, ts: {}",
               frame.width(), frame.height(), now);
  }
  thread_.push(PloxaVideoFrame::Create(frame));
}

}  // namespace ploxa::devices
