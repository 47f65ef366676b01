// The frame-marking header extension of one H.264 send layer: per packet, whether it starts
// or ends its frame, whether the frame is a key frame, and the frame's temporal layer, which
// is how the SFU tells an H.264 stream's temporal layers apart (H.264 has no payload
// descriptor that says it).
//
// The encoder's src pad notes each coded frame (`note_frame`); the payloader's src pad writes
// the extension into that frame's packets (`mark`), matched by timestamp. Both run on the
// layer's encoding thread; the lock only keeps a later re-link on another thread safe.
#pragma once

#include <gst/rtp/gstrtpbuffer.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace ploxa::webrtc {

inline constexpr const char* kFrameMarkingUri = "urn:ietf:params:rtp-hdrext:framemarking";

class FrameMarker {
 public:
  // With one temporal layer the short form (no layer fields) is written.
  explicit FrameMarker(unsigned temporal_layers) : temporal_layers_(temporal_layers) {}

  // A coded frame on its way to the payloader.
  void note_frame(GstBuffer* frame);
  // Writes the extension with one-byte header id `id` (1..14) into a packet of a noted frame.
  void mark(GstRTPBuffer& rtp, int id);

  // The extension's bytes for a frame's packet: S E I D B TID, then for layered streams the
  // layer id (0) and the index of the last base-layer frame.
  struct Frame {
    std::uint64_t pts = 0;
    bool key = false;
    unsigned temporal_id = 0;
    std::uint8_t tl0_index = 0;
    // No picture of a layer between 0 and this one's came since the last base-layer picture,
    // so this one refers to the base layer only (layer 1's always do).
    bool refers_to_base_only = false;
  };
  static std::size_t encode(const Frame& frame, bool start, bool end, unsigned temporal_layers,
                            std::uint8_t out[3]);

 private:
  const unsigned temporal_layers_;
  std::mutex mutex_;
  std::array<Frame, 8> frames_{};  // the last noted frames, a ring
  std::size_t next_ = 0;
  std::size_t noted_ = 0;
  std::uint8_t tl0_index_ = 0;
  unsigned lowest_since_base_ = 0;  // the lowest layer above 0 noted since the base; 0: none
  bool at_frame_start_ = true;      // the last packet marked ended its frame
};

}  // namespace ploxa::webrtc
