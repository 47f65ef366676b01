// The settings of a video layer's encoder element: its rate, VP8's temporal layers, and the
// share of a layer's RTP rate its encoder may spend.
#pragma once

#include <gst/gst.h>

#include "video_codecs.h"

namespace ploxa::webrtc {

// The encoder's target bitrate (bits per second), split over the temporal layers for VP8.
void set_encoder_bitrate(GstElement* encoder, const VideoCodecSetting& codec, unsigned bps);

// VP8's temporal layers (2 or 3; fewer sets nothing).
void set_temporal_layers(GstElement* encoder, unsigned layers);

// What the encoder may spend of a layer's rate. maxBitrate counts the RTP packets, headers
// included (as TIAS does), so the headers of the frames' packets come off: some 40 bytes
// (RTP, extensions, payload descriptor) for each packet of at most about 1100 bytes, and at
// least one packet per frame.
unsigned encoder_share(unsigned rtp_bps, double max_fps);

}  // namespace ploxa::webrtc
