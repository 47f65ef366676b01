// Raw media as it enters and leaves the engine: 10 ms chunks of 16-bit PCM and I420 frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ploxa::webrtc {

// Interleaved signed 16-bit PCM; `frames` samples per channel (sample_rate / 100 for 10 ms).
struct AudioChunk {
  const std::int16_t* samples = nullptr;
  int sample_rate = 48000;
  std::size_t channels = 1;
  std::size_t frames = 0;
};

// An I420 frame: Y plane then U then V, tightly packed (stride = width, (width + 1) / 2).
class VideoFrame {
 public:
  VideoFrame(int width, int height, std::int64_t timestamp_us);
  VideoFrame(int width, int height, std::int64_t timestamp_us,
             std::shared_ptr<const std::vector<std::uint8_t>> i420);

  static std::size_t i420_size(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  std::int64_t timestamp_us() const { return timestamp_us_; }
  const std::uint8_t* data() const { return buffer_->data(); }
  std::size_t size() const { return buffer_->size(); }
  // The pixel buffer itself, so a holder can keep it without a copy.
  const std::shared_ptr<const std::vector<std::uint8_t>>& buffer() const { return buffer_; }
  // Writable only while this frame holds the only reference to its buffer.
  std::uint8_t* mutable_data();

 private:
  int width_;
  int height_;
  std::int64_t timestamp_us_;
  std::shared_ptr<const std::vector<std::uint8_t>> buffer_;
};

class AudioTrackSinkInterface {
 public:
  virtual ~AudioTrackSinkInterface() = default;
  virtual void OnData(const AudioChunk& chunk) = 0;
};

class VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;
  virtual void OnFrame(const VideoFrame& frame) = 0;
};

}  // namespace ploxa::webrtc
