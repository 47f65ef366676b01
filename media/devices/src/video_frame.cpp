/*
 * Holds video frames as planar I420 and converts them to and from raw pixel buffers in six
 * formats. PloxaVideoFrame keeps all three planes in one shared buffer and copies it before a
 * write when the memory is borrowed or shared. RawVideoFrame is a read-only view that borrows or
 * co-owns its bytes. required_size is the common gate for dimensions and byte counts, so
 * conversions call it before they allocate or compute strides. FrameBufferPool recycles buffers
 * for the pooled to_video_frame.
 */
#include "ploxa/devices/video_frame.h"

#include "ploxa/devices/frame_buffer_pool.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>

#include <array>
#include <atomic>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace ploxa::devices {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Read in both directions, by color_format_from_str and to_string. Matching is exact, so "rgba" is
// not recognised.
constexpr std::array<std::pair<ColorFormat, const char*>, 6> kFormatNames{{
    {ColorFormat::ABGR, "ABGR"},
    {ColorFormat::ARGB, "ARGB"},
    {ColorFormat::BGRA, "BGRA"},
    {ColorFormat::RGBA, "RGBA"},
    {ColorFormat::RGB, "RGB"},
    {ColorFormat::I420, "I420"},
}};

// Pixel buffers are addressed with 32-bit strides and counts (libyuv): larger frames are
// refused rather than wrapped.
constexpr std::uint64_t kMaxFrameBytes = std::numeric_limits<std::int32_t>::max();

// Rounds up, so an odd last column or row still gets a chroma sample: 4 gives 2, 5 gives 3.
// Widening before the addition keeps the largest int from overflowing.
std::uint64_t chroma(int size) {
  return (static_cast<std::uint64_t>(size) + 1) / 2;
}

VideoFrameError invalid_size(std::string message) {
  return {VideoFrameError::Kind::kInvalidSize, std::move(message)};
}

}  // namespace

std::optional<ColorFormat> color_format_from_str(std::string_view text) {
  for (const auto& [format, name] : kFormatNames) {
    if (text == name) return format;
  }
  return std::nullopt;
}

const char* to_string(ColorFormat format) {
  for (const auto& [f, name] : kFormatNames) {
    if (f == format) return name;
  }
  return "I420";
}

// I420 gives 0 because its planes have no whole number of bytes per pixel. Callers must handle
// I420 first, or they would compute a stride of 0.
int bytes_per_pixel(ColorFormat format) {
  switch (format) {
    case ColorFormat::RGB:
      return 3;
    case ColorFormat::I420:
      return 0;
    default:
      return 4;
  }
}

// Bytes of a tightly packed frame. A 5x3 I420 frame needs 15 + 2 * 3 * 2 = 27 bytes, the same
// frame in RGBA 5 * 3 * 4 = 60. Two positive ints times 4 still fit in 64 bits, so the product
// cannot wrap before the limit is checked.
FrameResult<std::uint64_t> required_size(ColorFormat format, int width, int height) {
  if (width <= 0 || height <= 0) {
    return invalid_size(fmt::format("Invalid video frame size {}x{}", width, height));
  }
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  const std::uint64_t h = static_cast<std::uint64_t>(height);
  const std::uint64_t size = format == ColorFormat::I420
                                 ? w * h + 2 * chroma(width) * chroma(height)
                                 : w * h * static_cast<std::uint64_t>(bytes_per_pixel(format));
  if (size > kMaxFrameBytes) {
    return invalid_size(fmt::format("Video frame {}x{} {} is too large ({} bytes)", width, height,
                                    to_string(format), size));
  }
  return size;
}

// The planes lie back to back as Y, U, V. For 5x3 with strides 5, 3, 3, U starts at 5 * 3 = 15 and
// V at 15 + 3 * 2 = 21. The constructor checks nothing, so the buffer must already be large enough
// for these offsets.
PloxaVideoFrame::PloxaVideoFrame(int width, int height, std::int64_t timestamp_us, int stride_y,
                                 int stride_u, int stride_v,
                                 std::shared_ptr<const std::vector<std::uint8_t>> buffer,
                                 bool buffer_is_ours)
    : width_(width),
      height_(height),
      timestamp_us_(timestamp_us),
      stride_y_(stride_y),
      stride_u_(stride_u),
      stride_v_(stride_v),
      offset_u_(static_cast<std::size_t>(stride_y) * static_cast<std::size_t>(height)),
      offset_v_(offset_u_ + static_cast<std::size_t>(stride_u) * chroma(height)),
      buffer_(std::move(buffer)),
      buffer_is_ours_(buffer_is_ours) {}

FrameResult<WebRtcVideoFrame> PloxaVideoFrame::Create(int width, int height, int stride_y,
                                                      int stride_u, int stride_v) {
  // Only the check matters here: it establishes positive dimensions before they are used in the
  // unsigned arithmetic below.
  auto packed = required_size(ColorFormat::I420, width, height);
  if (!packed) return std::move(packed).error();
  const std::uint64_t cw = chroma(width);
  if (stride_y < width || static_cast<std::uint64_t>(stride_u) < cw ||
      static_cast<std::uint64_t>(stride_v) < cw) {
    return invalid_size(fmt::format("Invalid strides {}, {}, {} for a video frame {} wide",
                                    stride_y, stride_u, stride_v, width));
  }
  // Padded strides count in full, so this can exceed the packed size: 4x2 with strides 8, 4, 4
  // takes 8 * 2 + (4 + 4) * 1 = 24 bytes instead of 12. Hence the second limit check.
  const std::uint64_t size = static_cast<std::uint64_t>(stride_y) * height +
                             (static_cast<std::uint64_t>(stride_u) + stride_v) * chroma(height);
  if (size > kMaxFrameBytes) {
    return invalid_size(
        fmt::format("Video frame {}x{} is too large ({} bytes)", width, height, size));
  }
  auto buffer = std::make_shared<Buffer>(static_cast<std::size_t>(size));
  return webrtc::make_ref_counted<PloxaVideoFrame>(width, height, 0, stride_y, stride_u, stride_v,
                                                   std::move(buffer), true);
}

// Copies the caller's planes into a new packed frame, dropping any row padding, with timestamp 0.
// Plane lengths are not passed, so the caller must guarantee that each pointer covers its stride
// times its rows.
FrameResult<WebRtcVideoFrame> PloxaVideoFrame::Copy(int width, int height,
                                                    const std::uint8_t* data_y, int stride_y,
                                                    const std::uint8_t* data_u, int stride_u,
                                                    const std::uint8_t* data_v, int stride_v) {
  if (data_y == nullptr || data_u == nullptr || data_v == nullptr) {
    return VideoFrameError{VideoFrameError::Kind::kBufferTooShort, "Video frame plane is null"};
  }
  if (stride_y < width || stride_u < (width + 1) / 2 || stride_v < (width + 1) / 2) {
    return invalid_size(fmt::format("Invalid strides {}, {}, {} for a video frame {} wide",
                                    stride_y, stride_u, stride_v, width));
  }
  const int cw = (width + 1) / 2;
  // Create also refuses zero and negative sizes, which the stride checks above can let through.
  auto created = Create(width, height, width, cw, cw);
  if (!created) return created;
  auto& frame = created.value();
  libyuv::I420Copy(data_y, stride_y, data_u, stride_u, data_v, stride_v, frame->mut_data_y(),
                   frame->stride_y(), frame->mut_data_u(), frame->stride_u(), frame->mut_data_v(),
                   frame->stride_v(), width, height);
  return created;
}

// Shares the engine's buffer instead of copying pixels. It is marked as not ours, so
// mutable_buffer clones it before the first write and the engine's copy stays unchanged.
WebRtcVideoFrame PloxaVideoFrame::Create(const webrtc::VideoFrame& frame) {
  const int width = frame.width();
  const int height = frame.height();
  const int cw = (width + 1) / 2;
  std::shared_ptr<const Buffer> buffer = frame.buffer();
  const std::size_t size = webrtc::VideoFrame::i420_size(width, height);
  bool ours = false;
  if (buffer == nullptr || buffer->size() < size) {
    // The engine never hands out a short frame; should one come, it is not read past its end.
    auto padded = std::make_shared<Buffer>(size);
    if (buffer != nullptr) std::memcpy(padded->data(), buffer->data(), buffer->size());
    buffer = std::move(padded);
    ours = true;
  }
  return webrtc::make_ref_counted<PloxaVideoFrame>(width, height, frame.timestamp_us(), width, cw,
                                                   cw, std::move(buffer), ours);
}

// Packed means no padding in any plane, which is the layout the engine frame expects and the
// condition for lending the buffer without a copy.
bool PloxaVideoFrame::is_packed() const {
  const int cw = (width_ + 1) / 2;
  return stride_y_ == width_ && stride_u_ == cw && stride_v_ == cw;
}

// Copy on write: writes go in place only if the buffer was allocated here and this frame is its
// sole holder. After a copy, pointers obtained earlier still refer to the old buffer, so fetch
// them again after calling this.
std::uint8_t* PloxaVideoFrame::mutable_buffer() {
  if (!buffer_is_ours_ || buffer_.use_count() != 1) {
    buffer_ = std::make_shared<Buffer>(*buffer_);
    buffer_is_ours_ = true;
  }
  // The vector was made here as a non-const object and nobody else holds it.
  return const_cast<std::uint8_t*>(buffer_->data());
}

// A packed frame shares its buffer with the result; a padded one is copied row by row into a new
// packed buffer. The engine frame gets timestamp 0 either way, so a caller that needs the time
// must carry it separately.
webrtc::VideoFrame PloxaVideoFrame::to_engine_frame() const {
  if (is_packed()) return webrtc::VideoFrame(width_, height_, 0, buffer_);
  webrtc::VideoFrame packed(
      width_, height_, 0, std::make_shared<Buffer>(webrtc::VideoFrame::i420_size(width_, height_)));
  const int cw = (width_ + 1) / 2;
  std::uint8_t* y = packed.mutable_data();
  std::uint8_t* u = y + static_cast<std::size_t>(width_) * height_;
  std::uint8_t* v = u + static_cast<std::size_t>(cw) * chroma(height_);
  libyuv::I420Copy(data_y(), stride_y_, data_u(), stride_u_, data_v(), stride_v_, y, width_, u, cw,
                   v, cw, width_, height_);
  return packed;
}

RawVideoFrame::RawVideoFrame(Bytes bytes, std::uint64_t size, int width, int height,
                             ColorFormat format, std::int64_t timestamp_us)
    : bytes_(std::move(bytes)),
      size_(size),
      width_(width),
      height_(height),
      format_(format),
      timestamp_us_(timestamp_us) {}

// Copies nothing: the caller must keep the bytes alive and unchanged while the raw frame or a copy
// of it is in use. Null bytes force the size to 0, which checked_i420_size then reports as too
// short.
RawVideoFrame RawVideoFrame::borrow(const std::uint8_t* bytes, std::uint64_t size, int width,
                                    int height, ColorFormat format, std::int64_t timestamp_us) {
  return RawVideoFrame(bytes, bytes == nullptr ? 0 : size, width, height, format, timestamp_us);
}

// Gives one read pointer for the three ways of holding bytes: a borrowed pointer, a shared array
// and a shared vector. Only the last two keep the memory alive.
const std::uint8_t* RawVideoFrame::data() const {
  struct Visitor {
    const std::uint8_t* operator()(const std::uint8_t* p) const { return p; }
    const std::uint8_t* operator()(const std::shared_ptr<const std::uint8_t[]>& p) const {
      return p.get();
    }
    const std::uint8_t* operator()(const std::shared_ptr<const Buffer>& p) const {
      return p->data();
    }
  };
  return std::visit(Visitor{}, bytes_);
}

FrameResult<RawVideoFrame> RawVideoFrame::from_frame(const PloxaVideoFrame& frame,
                                                     ColorFormat format) {
  const int w = frame.width();
  const int h = frame.height();
  auto size = required_size(format, w, h);
  if (!size) return std::move(size).error();
  if (format == ColorFormat::I420) {
    // A packed frame lends its own memory (kept alive by the raw frame); others are packed.
    auto packed = frame.to_engine_frame();
    // While the raw frame shares this buffer, its use count is above 1, so a later mutable_buffer
    // call on the source frame writes to a copy and leaves these bytes as they are.
    return RawVideoFrame(packed.buffer(), size.value(), w, h, format, frame.timestamp_us());
  }
  std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[size.value()]);
  // required_size has limited the whole image to 2147483647 bytes and the height is at least 1, so
  // one row fits in an int.
  const int stride = w * bytes_per_pixel(format);
  using Convert = int (*)(const std::uint8_t*, int, const std::uint8_t*, int, const std::uint8_t*,
                          int, std::uint8_t*, int, int, int);
  // libyuv names formats by the order of a little-endian word, the host by byte order.
  Convert convert = nullptr;
  switch (format) {
    case ColorFormat::ABGR:
      convert = libyuv::I420ToRGBA;
      break;
    case ColorFormat::ARGB:
      convert = libyuv::I420ToBGRA;
      break;
    case ColorFormat::BGRA:
      convert = libyuv::I420ToARGB;
      break;
    // Host RGBA means the bytes R, G, B, A in memory. Read as a little-endian word that is
    // 0xAABBGGRR, which libyuv calls ABGR.
    case ColorFormat::RGBA:
      convert = libyuv::I420ToABGR;
      break;
    // Only RGB gets here, since I420 returned above. libyuv's RAW is the byte order R, G, B; its
    // RGB24 is B, G, R.
    default:
      convert = libyuv::I420ToRAW;
      break;
  }
  convert(frame.data_y(), frame.stride_y(), frame.data_u(), frame.stride_u(), frame.data_v(),
          frame.stride_v(), bytes.get(), stride, w, h);
  return RawVideoFrame(std::shared_ptr<const std::uint8_t[]>(std::move(bytes)), size.value(), w, h,
                       format, frame.timestamp_us());
}

// Returns a buffer of exactly the given size. A recycled one still holds the previous frame's
// pixels, so the caller must overwrite all of it.
std::shared_ptr<std::vector<std::uint8_t>> FrameBufferPool::take(std::size_t size) {
  std::lock_guard lock(mutex_);
  for (auto& buffer : buffers_) {
    // A count of 1 means that only the pool holds the buffer. New references to an idle buffer
    // come only from this method, under the lock, so the count cannot rise between the check and
    // the return.
    if (buffer.use_count() == 1 && buffer->size() == size) {
      // Pairs with the last holder's release, so its reads are done before this writer's.
      std::atomic_thread_fence(std::memory_order_acquire);
      return buffer;
    }
  }
  // A new size (or more in flight than kept): idle buffers of another size go first.
  std::erase_if(buffers_, [size](const auto& buffer) {
    return buffer.use_count() == 1 && buffer->size() != size;
  });
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(size);
  // If the pool is full of buffers in flight, the new one is handed out but not kept, and its last
  // holder frees it.
  if (buffers_.size() < kMaxKept) buffers_.push_back(buffer);
  return buffer;
}

namespace {

// The checks both conversions share: the frame's packed I420 size, or why there is none.
FrameResult<std::uint64_t> checked_i420_size(const RawVideoFrame& raw) {
  const int w = raw.width();
  const int h = raw.height();
  auto needed = required_size(raw.format(), w, h);
  if (!needed) return std::move(needed).error();
  if (raw.data() == nullptr || raw.size() < needed.value()) {
    return VideoFrameError{
        VideoFrameError::Kind::kBufferTooShort,
        fmt::format("Video frame buffer too short: {}x{} {} needs {} bytes, got {}", w, h,
                    to_string(raw.format()), needed.value(),
                    raw.data() == nullptr ? 0 : raw.size())};
  }
  return required_size(ColorFormat::I420, w, h);
}

// Converts (or copies) the raw frame into tightly packed I420 planes.
void write_i420(const RawVideoFrame& raw, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v) {
  const int w = raw.width();
  const int h = raw.height();
  const int cw = (w + 1) / 2;
  const std::uint8_t* src = raw.data();
  if (raw.format() == ColorFormat::I420) {
    // The source is taken as packed: for 5x3, luma is 15 and each chroma plane 3 * 2 = 6 bytes, so
    // U is read from 15 and V from 21.
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    const std::size_t plane = static_cast<std::size_t>(cw) * chroma(h);
    libyuv::I420Copy(src, w, src + luma, cw, src + luma + plane, cw, y, w, u, cw, v, cw, w, h);
    return;
  }
  using Convert = int (*)(const std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int,
                          std::uint8_t*, int, int, int);
  Convert convert = nullptr;
  // The inverse of the table in RawVideoFrame::from_frame. Change the two together, or a round
  // trip swaps colour channels.
  switch (raw.format()) {
    case ColorFormat::ABGR:
      convert = libyuv::RGBAToI420;
      break;
    case ColorFormat::ARGB:
      convert = libyuv::BGRAToI420;
      break;
    case ColorFormat::BGRA:
      convert = libyuv::ARGBToI420;
      break;
    case ColorFormat::RGBA:
      convert = libyuv::ABGRToI420;
      break;
    default:
      convert = libyuv::RAWToI420;
      break;
  }
  convert(src, w * bytes_per_pixel(raw.format()), y, w, u, cw, v, cw, w, h);
}

}  // namespace

// Allocates a buffer for each call. The frame is its only owner, so later writes to it need no
// copy.
FrameResult<WebRtcVideoFrame> to_video_frame(const RawVideoFrame& raw) {
  auto size = checked_i420_size(raw);
  if (!size) return std::move(size).error();
  const int cw = (raw.width() + 1) / 2;
  auto created = PloxaVideoFrame::Create(raw.width(), raw.height(), raw.width(), cw, cw);
  if (!created) return created;
  auto& frame = created.value();
  write_i420(raw, frame->mut_data_y(), frame->mut_data_u(), frame->mut_data_v());
  return created;
}

// Does the same conversion into a recycled buffer, which saves an allocation per frame when sizes
// repeat. The buffer returns to use once the frames holding it are gone.
FrameResult<WebRtcVideoFrame> to_video_frame(const RawVideoFrame& raw, FrameBufferPool& pool) {
  auto size = checked_i420_size(raw);
  if (!size) return std::move(size).error();
  const int w = raw.width();
  const int h = raw.height();
  const int cw = (w + 1) / 2;
  // The size is that of the I420 result, not of the raw input.
  auto buffer = pool.take(static_cast<std::size_t>(size.value()));
  std::uint8_t* y = buffer->data();
  std::uint8_t* u = y + static_cast<std::size_t>(w) * h;
  write_i420(raw, y, u, u + static_cast<std::size_t>(cw) * chroma(h));
  // Not ours to write: the pool keeps a reference.
  return webrtc::make_ref_counted<PloxaVideoFrame>(w, h, 0, w, cw, cw, std::move(buffer), false);
}

}  // namespace ploxa::devices
