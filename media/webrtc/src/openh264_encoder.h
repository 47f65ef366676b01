// An H.264 encoder element over OpenH264 that codes temporal layers, which x264enc cannot:
// "ploxaopenh264enc", registered in this process only.
//
// Properties, as x264enc's where both have them: "bitrate" (kbit/s, may change while
// playing), "key-int-max" (frames between key frames), plus "temporal-layers" (1..4) and
// "max-slice-size" (bytes; 0 codes each picture as one slice). The profile is the one the
// downstream caps ask for: "high" codes High (CABAC), anything else Constrained Baseline.
// Output: byte-stream, one access unit per buffer, SPS and PPS at the head of every IDR
// picture; each buffer carries the temporal layer of its picture (`temporal_id`).
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <optional>
#include <string>

#include "video_codecs.h"

namespace ploxa::webrtc::openh264 {

inline constexpr const char* kFactory = "ploxaopenh264enc";

// Registers the element once; false when OpenH264 cannot make an encoder here.
bool register_element();

// The temporal layer the encoder coded a buffer's picture in; nothing for a buffer of
// another encoder.
std::optional<unsigned> temporal_id(GstBuffer* buffer);

// The temporal layers an H.264 encoding of `encodings` is coded with: those of its
// scalability mode, and for a simulcast encoding without one three, which is what the SFU is
// told of each ("S1T3"); one when it names none outside simulcast or OpenH264 cannot encode
// here (x264 then codes it).
unsigned encoding_temporal_layers(const std::optional<std::string>& scalability_mode,
                                  std::size_t encodings);

// Sets up a send layer's encoder (made from `kFactory`), the caps filter after it that names
// the profile, and its payloader, as x264enc's layers are set up.
void configure_layer(GstElement* encoder, GstElement* profile_filter, GstElement* payloader,
                     const VideoCodecSetting& codec, unsigned temporal_layers,
                     unsigned keyframe_interval_frames);

}  // namespace ploxa::webrtc::openh264
