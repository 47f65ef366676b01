/*
 * Feeds raw video frames into a WebRTC track source, either through a plain source or through a
 * virtual camera with a fixed size and color format. The free functions at the end wrap the
 * caller's bytes, convert them with the target's own frame buffers and pass the result to its
 * `WriteFrame`, which pushes the engine form of the frame. `Create` runs `Init`, which makes the
 * track source, so `Init` must come before the first write.
 */
#include "ploxa/devices/video_source.h"

namespace ploxa::devices {

webrtc::ScopedRefPtr<PloxaVideoSource> PloxaVideoSource::Create() {
  auto source = webrtc::make_ref_counted<PloxaVideoSource>();
  source->Init();
  return source;
}

bool PloxaVideoSource::Init() {
  track_source_ = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
  return true;
}

void PloxaVideoSource::WriteFrame(const PloxaVideoFrame& frame) {
  track_source_->PushFrame(frame.to_engine_frame());
}

webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> PloxaVirtualCameraDevice::Create(
    std::string name, int width, int height, std::string color_format) {
  auto camera = webrtc::make_ref_counted<PloxaVirtualCameraDevice>(std::move(name), width, height,
                                                                   std::move(color_format));
  camera->Init();
  return camera;
}

PloxaVirtualCameraDevice::PloxaVirtualCameraDevice(std::string name, int width, int height,
                                                   std::string color_format)
    : name_(std::move(name)),
      width_(width),
      height_(height),
      color_format_(std::move(color_format)) {}

bool PloxaVirtualCameraDevice::Init() {
  auto source = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
  std::lock_guard lock(mutex_);
  track_source_ = std::move(source);
  return true;
}

void PloxaVirtualCameraDevice::WriteFrame(const PloxaVideoFrame& frame) {
  // The conversion runs before the lock is taken, so `mutex_` covers only the use of
  // `track_source_`, which `Init` may replace.
  auto engine_frame = frame.to_engine_frame();
  std::lock_guard lock(mutex_);
  track_source_->PushFrame(engine_frame);
}

// The counted reference is copied under the lock, so the caller's source stays alive even if
// `Init` later installs another.
webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> PloxaVirtualCameraDevice::VideoTrackSource() const {
  std::lock_guard lock(mutex_);
  return track_source_;
}

FrameResult<void> webrtc_ploxa_custom_video_source_write_frame(PloxaVideoSource* source,
                                                               const std::uint8_t* bytes,
                                                               std::uint64_t size, int width,
                                                               int height, ColorFormat format) {
  if (source == nullptr) return {};
  auto frame = to_video_frame(RawVideoFrame::borrow(bytes, size, width, height, format),
                              source->frame_buffers());
  if (!frame) return std::move(frame).error();
  source->WriteFrame(*frame.value());
  return {};
}

FrameResult<void> webrtc_ploxa_virtual_camera_device_write_frame(PloxaVirtualCameraDevice* camera,
                                                                 const std::uint8_t* bytes,
                                                                 std::uint64_t size) {
  if (camera == nullptr) return {};
  const auto format = color_format_from_str(camera->color_format());
  // A color format name that does not parse ends the call like a null camera: nothing is written
  // and no error is returned.
  if (!format) return {};
  auto frame = to_video_frame(
      RawVideoFrame::borrow(bytes, size, camera->width(), camera->height(), *format),
      camera->frame_buffers());
  if (!frame) return std::move(frame).error();
  camera->WriteFrame(*frame.value());
  return {};
}

}  // namespace ploxa::devices
