// Custom video sources and virtual cameras: where the host's frames enter the engine.
//
// What it is: `PloxaVideoSource`, a custom source the host writes frames into and a video
// track is made from (the factory's `CreateVideoTrack` on its `VideoTrackSource`), and
// `PloxaVirtualCameraDevice`, a named camera of fixed size and colour format that user media
// opens by name. Both hand every written frame to the engine's track source
// (`webrtc::PloxaVideoSource`), which broadcasts it to the tracks' sinks (senders, local
// renderers) on the writing thread. The engine's track source is the frame fan-out and the
// track source at once, so there is no separate capturer object.
// Lifecycle: live from creation to release, no start or stop; tracks that still hold the
// track source keep it alive after the source or camera is gone.
// Threads: any host thread may write; a camera serialises its writers with its own lock.
// Callers: the device manager (creates cameras), user media (opens a camera's track source),
// the exported context functions (write host bytes through the two `write_frame` functions).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ploxa/devices/frame_buffer_pool.h"
#include "ploxa/devices/video_frame.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::devices {

class PloxaVideoSource : public webrtc::RefCountInterface {
 public:
  // A new, initialised source.
  static webrtc::ScopedRefPtr<PloxaVideoSource> Create();

  // Makes a new track source, replacing (and releasing) the earlier one. Answers true.
  bool Init();
  void WriteFrame(const PloxaVideoFrame& frame);
  webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> VideoTrackSource() const { return track_source_; }
  // The buffers written frames are converted into.
  FrameBufferPool& frame_buffers() { return frame_buffers_; }

 private:
  webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> track_source_;
  FrameBufferPool frame_buffers_;
};

class PloxaVirtualCameraDevice : public webrtc::RefCountInterface {
 public:
  // `color_format` is kept as given; writes through
  // `webrtc_ploxa_virtual_camera_device_write_frame` interpret the host's bytes with it (and drop
  // them when it is not a colour format).
  static webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> Create(std::string name, int width,
                                                               int height,
                                                               std::string color_format);

  PloxaVirtualCameraDevice(std::string name, int width, int height, std::string color_format);

  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& color_format() const { return color_format_; }

  bool Init();
  // The frame is not compared with the camera's size or format.
  void WriteFrame(const PloxaVideoFrame& frame);
  webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> VideoTrackSource() const;
  // The buffers written frames are converted into.
  FrameBufferPool& frame_buffers() { return frame_buffers_; }

 private:
  const std::string name_;
  const int width_;
  const int height_;
  const std::string color_format_;
  mutable std::mutex mutex_;  // serialises writes; guards track_source_
  webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> track_source_;
  FrameBufferPool frame_buffers_;
};

// Host bytes into a custom source: converted at the given size and format. A null source
// does nothing; a buffer shorter than the format needs is refused, never read past.
FrameResult<void> webrtc_ploxa_custom_video_source_write_frame(PloxaVideoSource* source,
                                                               const std::uint8_t* bytes,
                                                               std::uint64_t size, int width,
                                                               int height, ColorFormat format);

// Host bytes into a camera, at the camera's size and colour format. A null camera, or one
// whose colour format text is not a colour format, writes nothing and reports nothing; a
// buffer shorter than the format needs is refused.
FrameResult<void> webrtc_ploxa_virtual_camera_device_write_frame(PloxaVirtualCameraDevice* camera,
                                                                 const std::uint8_t* bytes,
                                                                 std::uint64_t size);

}  // namespace ploxa::devices
