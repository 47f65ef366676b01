// The quantizer reader on coded frames from a peer or an encoder. The first byte picks the
// codec and the H.264/H.265 form (start codes, or a length prefix of 1 to 4 bytes); the rest
// is a run of frames, each behind a two-byte big-endian size, read by one reader so that
// parameter sets carry over to later slices. Every QP read is in its codec's range.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ploxa/fuzz/fuzz.h"
#include "stats/qp_reader.h"

namespace {

using ploxa::webrtc::stats::QpCodec;
using ploxa::webrtc::stats::QpReader;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const QpCodec codec = static_cast<QpCodec>(data[0] % 3);
  QpReader reader(codec);
  if (codec != QpCodec::kVp8) reader.set_nal_length_size((data[0] / 3) % 5);
  const int max_qp = codec == QpCodec::kVp8 ? 127 : 51;
  std::size_t at = 1;
  while (at < size) {
    std::size_t frame = size - at;
    if (frame >= 2) {
      frame = std::min<std::size_t>(frame - 2, (std::size_t{data[at]} << 8) | data[at + 1]);
      at += 2;
    }
    if (const auto qp = reader.read(data + at, frame)) {
      PLOXA_FUZZ_CHECK(*qp >= 0 && *qp <= max_qp);
    }
    at += frame;
  }
  return 0;
}
