// `PloxaVideoRenderer`: hands every frame a (remote) video track plays to a host callback.
//
// What it owns: a reference to the track, the sink it puts on the track, and a renderer
// thread with a bounded queue. The sink runs on the engine's decoding thread: it wraps each
// frame as a `PloxaVideoFrame` (sharing the engine's buffer, no copy) and queues it; the
// renderer thread calls the callback with the frame, one at a time, in order. When the host
// is slower than the media, the oldest queued frames are dropped and counted
// (`dropped_frames`), so the engine never waits and memory stays bounded.
// Lifecycle: active from creation; releasing the last reference takes the sink off the track
// (no frame is queued after that), delivers the frames still queued and ends the thread.
// Callers: the participant renderer registry; the callback is the host delivery step, which
// converts the frame to the host's colour format (`RawVideoFrame::from_frame`).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ploxa/devices/renderer_thread.h"
#include "ploxa/devices/video_frame.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::devices {

struct VideoRendererOptions {
  std::string thread_name = "ploxa-video-renderer";
  // About a third of a second at 30 fps.
  std::size_t queue_capacity = 10;
};

struct RendererError {
  std::string message;
  friend bool operator==(const RendererError&, const RendererError&) = default;
};

class PloxaVideoRenderer : public webrtc::RefCountInterface {
 public:
  using Callback = std::function<void(WebRtcVideoFrame)>;

  // Refuses a track that is not a video track.
  static result::Result<webrtc::ScopedRefPtr<PloxaVideoRenderer>, RendererError> Create(
      const webrtc::MediaStreamTrack& track, Callback callback, VideoRendererOptions options = {});

  PloxaVideoRenderer(webrtc::ScopedRefPtr<webrtc::VideoTrack> track, Callback callback,
                     const VideoRendererOptions& options);
  ~PloxaVideoRenderer() override;

  std::uint64_t dropped_frames() const { return thread_.dropped(); }

 private:
  class Sink : public webrtc::VideoSinkInterface {
   public:
    explicit Sink(RendererThread<WebRtcVideoFrame>& thread) : thread_(thread) {}
    void OnFrame(const webrtc::VideoFrame& frame) override;

   private:
    RendererThread<WebRtcVideoFrame>& thread_;
    std::atomic<std::int64_t> last_log_us_{0};
  };

  webrtc::ScopedRefPtr<webrtc::VideoTrack> track_;
  RendererThread<WebRtcVideoFrame> thread_;
  Sink sink_;
};

}  // namespace ploxa::devices
