// Video frames at the host boundary: the engine's I420 frame and the six host colour formats.
//
// What it is: `PloxaVideoFrame`, a reference-counted I420 frame (planar 8-bit luma, then the
// two chroma planes at half width and height) that writers, cameras and renderers hand
// around, and `RawVideoFrame`, a plain byte buffer in one of the `ColorFormat`s the host
// uses. `to_video_frame` and `RawVideoFrame::from_frame` convert between the two with libyuv.
// What it owns: a frame owns (or shares, copy-on-write) its pixel buffer; a raw frame owns,
// shares or borrows its bytes.
// Threads: none of its own. A frame is immutable once shared; its writable plane pointers
// are for whoever made it, before handing it on.
// Callers: the custom video sources and virtual cameras (host bytes in), the video renderer
// (remote frames out), the exported context functions. It calls libyuv only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ploxa/result/result.h"
#include "ploxa/webrtc/media_frames.h"
#include "ploxa/webrtc/scoped_ref_ptr.h"

namespace ploxa::devices {

// The host colour formats, named by byte order in memory; the numeric codes are fixed.
enum class ColorFormat : std::uint8_t { ABGR = 0, ARGB = 1, BGRA = 2, RGBA = 3, RGB = 4, I420 = 5 };

// Exactly "ABGR", "ARGB", "BGRA", "RGBA", "RGB" or "I420" (case-sensitive); none otherwise.
std::optional<ColorFormat> color_format_from_str(std::string_view text);
const char* to_string(ColorFormat format);
// 4 or 3 for the packed formats, 0 for "I420".
int bytes_per_pixel(ColorFormat format);

struct VideoFrameError {
  enum class Kind : std::uint8_t {
    kInvalidSize,     // width or height not positive, strides too small, or frame too large
    kBufferTooShort,  // host bytes fewer than the format needs at that size
  };
  Kind kind;
  std::string message;
  friend bool operator==(const VideoFrameError&, const VideoFrameError&) = default;
};

template <class T>
using FrameResult = result::Result<T, VideoFrameError>;

class PloxaVideoFrame;
using WebRtcVideoFrame = webrtc::ScopedRefPtr<PloxaVideoFrame>;

class PloxaVideoFrame : public webrtc::RefCountInterface {
 public:
  // A frame of that size and those strides, zero-filled, timestamp 0.
  static FrameResult<WebRtcVideoFrame> Create(int width, int height, int stride_y, int stride_u,
                                              int stride_v);
  // A tightly packed copy of the three planes, timestamp 0.
  static FrameResult<WebRtcVideoFrame> Copy(int width, int height, const std::uint8_t* data_y,
                                            int stride_y, const std::uint8_t* data_u, int stride_u,
                                            const std::uint8_t* data_v, int stride_v);
  // A received frame; shares the engine's buffer (no copy).
  static WebRtcVideoFrame Create(const webrtc::VideoFrame& frame);

  int width() const { return width_; }
  int height() const { return height_; }
  std::int64_t timestamp_us() const { return timestamp_us_; }
  const std::uint8_t* data_y() const { return buffer_->data(); }
  const std::uint8_t* data_u() const { return buffer_->data() + offset_u_; }
  const std::uint8_t* data_v() const { return buffer_->data() + offset_v_; }
  // Writable planes: the buffer is copied first when anyone else shares it.
  std::uint8_t* mut_data_y() { return mutable_buffer(); }
  std::uint8_t* mut_data_u() { return mutable_buffer() + offset_u_; }
  std::uint8_t* mut_data_v() { return mutable_buffer() + offset_v_; }
  int stride_y() const { return stride_y_; }
  int stride_u() const { return stride_u_; }
  int stride_v() const { return stride_v_; }
  // Tightly packed (strides width and (width + 1) / 2): the engine takes it without a copy.
  bool is_packed() const;
  // The frame as the engine's video frame (timestamp 0, as the send path stamps its own).
  webrtc::VideoFrame to_engine_frame() const;

  // Use the factories above; `buffer_is_ours` says the buffer was made writable by us.
  PloxaVideoFrame(int width, int height, std::int64_t timestamp_us, int stride_y, int stride_u,
                  int stride_v, std::shared_ptr<const std::vector<std::uint8_t>> buffer,
                  bool buffer_is_ours);

 private:
  std::uint8_t* mutable_buffer();

  int width_;
  int height_;
  std::int64_t timestamp_us_;
  int stride_y_;
  int stride_u_;
  int stride_v_;
  std::size_t offset_u_;
  std::size_t offset_v_;
  std::shared_ptr<const std::vector<std::uint8_t>> buffer_;
  bool buffer_is_ours_;
};

// A frame on the host side: bytes in one colour format, owned, shared or borrowed.
class RawVideoFrame {
 public:
  // Borrows the host's bytes for the length of the conversion.
  static RawVideoFrame borrow(const std::uint8_t* bytes, std::uint64_t size, int width, int height,
                              ColorFormat format, std::int64_t timestamp_us = 0);
  // The frame in `format`: a new buffer for the packed formats; for "I420" the three planes
  // end to end (Y, then U, then V, tightly packed), the frame's own memory when it is packed.
  static FrameResult<RawVideoFrame> from_frame(const PloxaVideoFrame& frame, ColorFormat format);

  const std::uint8_t* data() const;
  std::uint64_t size() const { return size_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::int64_t timestamp_us() const { return timestamp_us_; }
  ColorFormat format() const { return format_; }

 private:
  using Bytes = std::variant<const std::uint8_t*, std::shared_ptr<const std::uint8_t[]>,
                             std::shared_ptr<const std::vector<std::uint8_t>>>;
  RawVideoFrame(Bytes bytes, std::uint64_t size, int width, int height, ColorFormat format,
                std::int64_t timestamp_us);

  Bytes bytes_;
  std::uint64_t size_;
  int width_;
  int height_;
  ColorFormat format_;
  std::int64_t timestamp_us_;
};

// Bytes a host buffer of that format and size must hold; an error when the size is not
// positive or the packed frame would not fit a signed 32-bit count.
FrameResult<std::uint64_t> required_size(ColorFormat format, int width, int height);

// Host bytes to a new I420 frame. Refuses a buffer shorter than the format needs at the
// frame's size, instead of reading past its end.
FrameResult<WebRtcVideoFrame> to_video_frame(const RawVideoFrame& raw);

}  // namespace ploxa::devices
