// The quantizer of a coded video frame, read from its bitstream with GStreamer's codec parsers:
// VP8's base quantizer index (0..127) and the first slice's QP of an H.264 or H.265 access unit
// (0..51), the figures `qpSum` adds up on both ends of a stream.
//
// H.264 and H.265 come as access units, in byte-stream form (start codes) or with each NAL unit
// behind its length (the "avc" and "hvc1" forms an encoder may choose with its peer); the
// reader keeps the parameter sets it has seen, so a slice is read only once its SPS and PPS
// have passed through it. One reader per stream, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ploxa::webrtc::stats {

enum class QpCodec { kVp8, kH264, kH265 };

class QpReader {
 public:
  explicit QpReader(QpCodec codec);
  ~QpReader();
  QpReader(const QpReader&) = delete;
  QpReader& operator=(const QpReader&) = delete;

  // The frame's QP; nothing when the frame has no slice, its parameter sets were not seen, or
  // its QP is outside the codec's range.
  std::optional<int> read(const std::uint8_t* data, std::size_t size);
  // The bytes of each NAL unit's length prefix (1 to 4); 0, the default, reads start codes.
  void set_nal_length_size(int bytes) { nal_length_size_ = bytes; }

 private:
  struct Parsers;
  QpCodec codec_;
  int nal_length_size_ = 0;
  std::unique_ptr<Parsers> parsers_;
};

}  // namespace ploxa::webrtc::stats
