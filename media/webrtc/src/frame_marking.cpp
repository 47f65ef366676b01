// Frame marks of an H.264 send layer; see frame_marking.h.
#include "frame_marking.h"

#include "openh264_encoder.h"

namespace ploxa::webrtc {

void FrameMarker::note_frame(GstBuffer* frame) {
  Frame f;
  f.pts = GST_BUFFER_PTS(frame);
  f.key = !GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_DELTA_UNIT);
  f.temporal_id = openh264::temporal_id(frame).value_or(0);
  std::lock_guard lock(mutex_);
  if (f.temporal_id == 0) {
    ++tl0_index_;
    lowest_since_base_ = 0;
  } else {
    // Each picture refers to the last one of a lower layer.
    f.refers_to_base_only = lowest_since_base_ == 0 || lowest_since_base_ >= f.temporal_id;
    if (lowest_since_base_ == 0 || f.temporal_id < lowest_since_base_)
      lowest_since_base_ = f.temporal_id;
  }
  f.tl0_index = tl0_index_;
  frames_[next_] = f;
  next_ = (next_ + 1) % frames_.size();
  if (noted_ < frames_.size()) ++noted_;
}

void FrameMarker::mark(GstRTPBuffer& rtp, int id) {
  if (id < 1 || id > 14) return;
  const std::uint64_t pts = GST_BUFFER_PTS(rtp.buffer);
  const bool end = gst_rtp_buffer_get_marker(&rtp) != FALSE;
  std::uint8_t bytes[3];
  std::size_t size = 0;
  {
    std::lock_guard lock(mutex_);
    if (noted_ == 0) return;
    // The newest frame of that timestamp; the newest of all when none has it.
    const Frame* frame = &frames_[(next_ + frames_.size() - 1) % frames_.size()];
    for (std::size_t back = 1; back <= noted_; ++back) {
      const Frame& f = frames_[(next_ + frames_.size() - back) % frames_.size()];
      if (f.pts == pts) {
        frame = &f;
        break;
      }
    }
    size = encode(*frame, at_frame_start_, end, temporal_layers_, bytes);
    at_frame_start_ = end;
  }
  gst_rtp_buffer_add_extension_onebyte_header(&rtp, static_cast<guint8>(id), bytes,
                                              static_cast<guint>(size));
}

std::size_t FrameMarker::encode(const Frame& frame, bool start, bool end, unsigned temporal_layers,
                                std::uint8_t out[3]) {
  std::uint8_t first = 0;
  if (start) first |= 0x80;
  if (end) first |= 0x40;
  if (frame.key) first |= 0x20;
  if (temporal_layers < 2) {
    out[0] = first;
    return 1;
  }
  const unsigned tid = frame.temporal_id & 0x07;
  // The top layer is never referred to. A picture that refers only to the base layer (every
  // one of layer 1, the first of a higher layer after a base picture) is where a receiver may
  // switch up to its layer.
  if (tid > 0 && tid + 1 >= temporal_layers) first |= 0x10;
  if (tid == 1 || (tid > 1 && frame.refers_to_base_only)) first |= 0x08;
  out[0] = static_cast<std::uint8_t>(first | tid);
  out[1] = 0;
  out[2] = frame.tl0_index;
  return 3;
}

}  // namespace ploxa::webrtc
