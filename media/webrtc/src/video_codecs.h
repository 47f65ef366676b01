// The engine's video codecs: the fixed list every peer and the SFU see, the GStreamer elements
// behind each entry, and the choice of what a sender encodes from a negotiated m-line.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::webrtc {

enum class VideoCodecKind { kVp8, kH264, kH265 };

// What one send or receive path is built for.
struct VideoCodecSetting {
  VideoCodecKind kind = VideoCodecKind::kVp8;
  bool h264_high = false;      // Constrained High; otherwise Constrained Baseline
  int packetization_mode = 1;  // H.264 only: 0 is one NAL unit per packet
  int payload_type = 96;
  unsigned temporal_layers = 1;  // VP8 only: from the encoding's scalability mode
  friend bool operator==(const VideoCodecSetting&, const VideoCodecSetting&) = default;
};

// One m-line format as the SDP names it.
struct NegotiatedFormat {
  int payload_type = -1;
  SdpVideoFormat format;
};

// Our payload type for an entry of the list (by its index there).
int video_payload_type(std::size_t index);

// Caps for a transceiver's codec preferences: one structure per entry of `formats`, in order.
GstCaps* video_codec_caps(const std::vector<SdpVideoFormat>& formats);

// The first of the negotiated formats we can encode, preferring `preferred` by name when it
// was negotiated too; nothing when none is ours.
std::optional<VideoCodecSetting> choose_send_codec(const std::vector<NegotiatedFormat>& negotiated,
                                                   std::string_view preferred);

// The fmtp parameters with which an answer takes an offered H.264 format of our list (RFC
// 6184, 8.2.2): the offer's packetization mode and profile; the level is ours (3.1) when both
// sides allow level asymmetry, otherwise the lower of ours and the offer's; level asymmetry is
// allowed back only when the offer allows it. Nothing for a format outside the list.
std::optional<std::vector<std::pair<std::string, std::string>>> h264_answer_parameters(
    const SdpVideoFormat& offered);

// Temporal layers of a scalability mode we can encode: "L1T1", "L1T2", "L1T3"; nothing for
// any other mode.
std::optional<unsigned> temporal_layers_of(std::string_view scalability_mode);

// The temporal layers a VP8 or H.264 encoding is coded with: those of its scalability mode, and for
// a simulcast encoding without one three, which is what the SFU is told of each ("S1T3").
unsigned encoding_temporal_layers(const std::optional<std::string>& scalability_mode,
                                  std::size_t encodings);

// The receive chain's decoder for an H.264 or H.265 stream, from what is installed.
const char* h264_decoder();
const char* h265_decoder();

// The elements a received "VP8", "H264" or "H265" stream is depayloaded and decoded by, in
// order (a caps filter before the decoder); empty when this machine cannot decode it.
std::vector<std::string> video_receive_chain(std::string_view encoding);

// Whether this machine's GStreamer has an element factory of that name (`gst::has_element`);
// tests put in their own.
using ElementLookup = std::function<bool(const char* factory)>;
enum class CodecUse { kEncode, kDecode };

// The entries of the list whose elements for `use` `has_element` finds. Each entry left out is
// logged, once: the first time `logged` runs. `supported_video_encoder_formats` and
// `..._decoder_formats` are this over the machine's GStreamer.
std::vector<SdpVideoFormat> installed_video_formats(CodecUse use, const ElementLookup& has_element,
                                                    std::once_flag& logged);

}  // namespace ploxa::webrtc
