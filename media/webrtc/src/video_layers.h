// The video send path of one sender: one encoder per encoding (simulcast layer), all on one
// m-line.
//
// Owns, inside the peer connection's pipeline: a tee after the sender's input queue, and, once
// negotiation has named the codec (`start`), per encoding a leaky queue, a scaler with its caps
// filter, an encoder and a payloader with the encoding's own SSRC; an rtpfunnel merges the layers
// into the one webrtcbin sink pad. Each layer's packets carry its rid in the RTP stream id header
// extension, which is how the SFU tells the layers apart when the offer names rids instead of
// SSRCs, and the sender's mid.
//
// Run-time changes (`apply`: active, maxBitrate, scaleResolutionDownBy, maxFramerate) take
// effect without renegotiation: a gate on each layer's queue drops frames of inactive layers
// and frames above the layer's frame rate, the caps filter follows the scale, the encoder
// takes the new bitrate. The bitrate allocation (`allocate`) lowers a layer's rate below its cap
// or pauses it, as the uplink requires. The caller (the sender, under its own lock) calls `apply`;
// GStreamer's streaming threads read the layer settings through atomics. Each layer is shared by
// this object and the pad probes that read it, so a streaming thread still inside a probe keeps its
// layer alive after the sender is closed and this object is gone.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitrate_allocator.h"
#include "mid_tag.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "ploxa/webrtc/result.h"
#include "ploxa/webrtc/rtp_parameters.h"
#include "send_rate_policy.h"
#include "stats/stats_input.h"
#include "video_codecs.h"

namespace ploxa::webrtc {

struct VideoLayerConfig {
  VideoCodecSetting codec;
  unsigned keyframe_interval_frames = 3000;
  unsigned top_bitrate_bps = 1500000;  // default for an unscaled layer without maxBitrate
};

class VideoLayers {
 public:
  // Every layer's packets carry the sender's mid as `mid` says.
  explicit VideoLayers(std::shared_ptr<const MidTag> mid);
  ~VideoLayers();
  VideoLayers(const VideoLayers&) = delete;
  VideoLayers& operator=(const VideoLayers&) = delete;

  // Puts the tee behind `upstream` and the funnel in `bin`; answers the funnel's src pad (one
  // reference) for webrtcbin's sink pad. Frames are dropped at the tee until `start`.
  Result<GstPad*> prepare(GstBin* bin, GstElement* upstream);
  // Builds the layers, one per encoding (each with its SSRC set), for the negotiated codec.
  // Once started, the same codec again does nothing and another one is refused.
  Status start(const VideoLayerConfig& config, const std::vector<RtpEncodingParameters>& encodings);
  std::optional<VideoCodecSetting> codec() const;
  // The encodings' new settings, in the order built; rid and SSRC are the caller's to keep.
  void apply(const std::vector<RtpEncodingParameters>& encodings);
  // What each layer asks of the uplink (its cap, whether its encoding is active, what it sent,
  // the least its picture codes at), in order.
  std::vector<LayerDemand> demand() const;
  // The bitrate allocation's rate for each layer, in order: the encoder aims at the lower of
  // it and the layer's cap; 0 pauses the layer until a later allocation gives it a rate
  // (it then starts with a key frame). Signalling thread, as `apply`.
  void allocate(const std::vector<std::uint32_t>& bps);
  // Steps each layer's picture size for its frame rate (`ResolutionAdapter`), every 0.4 s
  // whatever the caller's pace. Signalling thread.
  void adapt_resolution();
  // The negotiated id of the RTP stream id extension; 0 writes none.
  void set_rid_extension(int id) { rid_ext_id_->store(id); }
  // The negotiated id of the frame-marking extension, written on H.264 layers; 0 writes none.
  void set_frame_marking_extension(int id) { marking_ext_id_->store(id); }
  // A key frame on the layer of the SSRC; false when no layer sends it.
  bool force_key_frame(std::uint32_t ssrc);
  // `KeyFrameLimiter::spacing` for the layer of the SSRC (its last key frame, its rate); any
  // thread.
  std::chrono::milliseconds key_frame_spacing(std::uint32_t ssrc) const;
  // When the last key frame of the layer of the SSRC was out whole; any thread.
  std::optional<std::chrono::steady_clock::time_point> key_frame_left(std::uint32_t ssrc) const;
  void force_key_frames();
  // The encoder figures of every layer, for statistics.
  std::vector<stats::EncodingInput> encoding_stats() const;
  const char* encoder_name() const;

  // Default downscale of encoding `index` of `count`: 1 for the top, halving below it.
  static double default_scale(std::size_t index, std::size_t count);
  // The size a layer encodes at for an input size and scale: even, at least 2x2.
  static std::pair<int, int> scaled_size(int width, int height, double scale);

  struct Layer;

 private:
  Status build_layer(GstBin* bin, GstElement* tee, GstElement* funnel,
                     const std::shared_ptr<Layer>& layer, const VideoLayerConfig& config);
  static GstPadProbeReturn gate(GstPad* pad, GstPadProbeInfo* info, gpointer layer);
  static GstPadProbeReturn on_input_caps(GstPad* pad, GstPadProbeInfo* info, gpointer layer);
  static GstPadProbeReturn frame_to_encoder(GstPad* pad, GstPadProbeInfo* info, gpointer layer);
  static GstPadProbeReturn settings_to_encoder(GstPad* pad, GstPadProbeInfo* info, gpointer layer);
  static GstPadProbeReturn count_encoded(GstPad* pad, GstPadProbeInfo* info, gpointer layer);
  static GstPadProbeReturn write_extensions(GstPad* pad, GstPadProbeInfo* info, gpointer layer);

  std::vector<std::shared_ptr<Layer>> layers() const;
  std::shared_ptr<Layer> layer_with(std::uint32_t ssrc) const;

  GstBin* bin_ = nullptr;  // the pipeline, which owns the elements below
  GstElement* tee_ = nullptr;
  GstElement* funnel_ = nullptr;
  // Started on the signalling thread, read by key-frame requests on streaming threads.
  mutable common_utils::sync::Mutex mutex_;
  std::vector<std::shared_ptr<Layer>> layers_ PLOXA_GUARDED_BY(mutex_);
  std::optional<VideoCodecSetting> codec_ PLOXA_GUARDED_BY(mutex_);
  // Shared with every layer: the rid probes read it on the streaming threads.
  std::shared_ptr<std::atomic<int>> rid_ext_id_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> marking_ext_id_ = std::make_shared<std::atomic<int>>(0);
  const std::shared_ptr<const MidTag> mid_;
  const char* encoder_name_ PLOXA_GUARDED_BY(mutex_) = "libvpx";
  std::chrono::steady_clock::time_point adapted_ = std::chrono::steady_clock::now();
};

}  // namespace ploxa::webrtc
