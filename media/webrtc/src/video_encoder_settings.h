// The settings of a video layer's encoder element: its rate, VP8's temporal layers and limits,
// and the share of a layer's RTP rate its encoder may spend.
#pragma once

#include <gst/gst.h>

#include <cstdint>

#include "video_codecs.h"

namespace ploxa::webrtc {

// The encoder's target bitrate (bits per second), split over the temporal layers for VP8.
void set_encoder_bitrate(GstElement* encoder, const VideoCodecSetting& codec, unsigned bps);

// The most the encoder may spend whatever its target (bits per second), where it needs one to
// hold its target: x265's rate control alone sent a noisy picture at 1.3 to 3 times it. x265
// reads it when it starts (a new picture size), so it is the layer's cap, the target below it.
// A playing encoder is restarted with it between two frames (a key frame).
void set_encoder_ceiling(GstElement* encoder, const VideoCodecSetting& codec, unsigned bps);

// VP8's temporal layers (2 or 3; fewer sets nothing).
void set_temporal_layers(GstElement* encoder, unsigned layers);

// The finest quantizer VP8 may use at a target (bits per second; vp8enc's 0-63 scale) and
// whether the rate holds the encoder (pictures skipped or coded coarse). Held under 300 kbit/s
// it is kept coarse: there vp8enc coded a key frame the receiver asked for at
// quantizer index 4 to 20 (10 to 35 kB at 115 kbit/s, one to three seconds of the rate),
// whatever its key frame target (vp8enc's max-intra-bitrate changed nothing), then skipped
// every picture while its buffer refilled, and the burst's losses at the narrow link brought
// the next request. Such a picture's other frames are coded coarser anyway; a plain one that
// its rate affords keeps the finer quantizers.
unsigned vp8_min_quantizer(unsigned target_bps, bool held);

// The quantizer index (0-127, the frame header's) a step of vp8enc's 0-63 scale stands for.
int vp8_quantizer_index(unsigned step);

// A period of a layer's coding.
struct CodedPeriod {
  std::uint64_t frames_in = 0;   // fed to the encoder
  std::uint64_t frames_out = 0;  // coded
  double mean_qp = -1;           // of the frames coded (-1: none read)
  double worst_qp = 127;         // the codec's coarsest
  double floor_qp = 0;           // the finest the encoder was let use, on the same scale
  double sent_share = 0;         // what left the payloader, of the layer's rate
};

// Whether the layer's rate held its encoder over the period: pictures skipped, or a quantizer in
// the upper half of its range that is the rate's doing. VP8's coarse floor alone keeps the mean
// there, so a layer pinned at that floor is held only while it spends half its rate or more
// (judged by the quantizer alone, the floor held for good once set: a picture turned plain
// stayed at index 88).
bool held_by_rate(const CodedPeriod& period);

// The most VP8's rate control may aim a key frame at, in percent of its budget for one frame
// at `fps` (vp8enc's max-intra-bitrate; libvpx takes the budget from its current target, so
// the cap follows every new one): a tenth of a second of the rate, and no less than three
// frames. Uncapped, a key frame asked for on a noisy picture at 680 kbit/s took up to 29
// frames (80 kB), many packets each a chance of loss, after which the encoder skipped up to
// all but one picture of the next second.
unsigned vp8_max_intra_percent(double fps);

// VP8's finest quantizer (vp8enc's 0-63 scale) for a key frame asked of a running encoder whose
// recent pictures were coded at quantizer index `delta_index` (0-127, the frame header's; below
// 0 when none was read), never finer than `regular`. libvpx chooses an asked-for key frame's
// quantizer from its own model, which on a detailed moving picture put it at index 17 to 35
// while the pictures around it were at 80 to 127, and now and then at 3 to 10 times the rate's
// budget for a frame (27 kB at 665 kbit/s): many packets, each a chance of loss. Held a quarter
// of the index range finer than the pictures around it, it stays finer than those.
unsigned vp8_key_frame_min_quantizer(int delta_index, unsigned regular);

// What the encoder may spend of a layer's rate. maxBitrate counts the RTP packets, headers
// included (as TIAS does), so the headers of the frames' packets come off: some 30 bytes
// (RTP, extensions, payload descriptor) for each packet of at most about 1100 bytes, and at
// least one packet per frame.
unsigned encoder_share(unsigned rtp_bps, double max_fps);

}  // namespace ploxa::webrtc
