// Simulcast layers of a video sender; see video_layers.h.
#include "video_layers.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "encoder_rate_corrector.h"
#include "frame_marking.h"
#include "gst_util.h"
#include "keyframe_limiter.h"
#include "openh264_encoder.h"
#include "resolution_adapter.h"
#include "send_rate_policy.h"
#include "stats/encode_counters.h"
#include "stats/qp_reader.h"
#include "stats/quality_limitation.h"
#include "tsan_hand_over.h"
#include "video_encoder_settings.h"

namespace ploxa::webrtc {

struct VideoLayers::Layer {
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  ~Layer() { tsan::taken_back(this); }

  std::shared_ptr<const std::atomic<int>> rid_ext_id;
  std::shared_ptr<const std::atomic<int>> marking_ext_id;
  std::unique_ptr<FrameMarker> marker;  // H.264 only
  std::shared_ptr<const MidTag> mid;
  std::uint32_t ssrc = 0;
  std::string rid;
  std::atomic<bool> active{true};
  std::atomic<double> scale{1.0};
  // The adapter's scale-down on top of `scale`, for the frame rate; signalling thread but the
  // value, which the caps probe reads.
  ResolutionAdapter adapter;
  std::atomic<double> adapted_scale{1.0};
  std::atomic<std::uint64_t> resolution_changes{0};  // the adapter's steps
  std::uint64_t key_frames_seen = 0;
  bool key_frame_before = false;  // in the period before the last
  std::uint64_t frames_in_seen = 0;
  std::uint64_t frames_out_seen = 0;
  // The gain on the encoder's target that brings the layer's RTP rate to its rate; signalling
  // thread, fed each period with the bytes that left the payloader (its streaming thread).
  EncoderRateCorrector corrector;
  int corrected_width = 0;  // the host's picture size the corrector's gain was learned at
  int corrected_height = 0;
  std::atomic<std::uint64_t> rtp_bytes{0};
  std::uint64_t rtp_bytes_seen = 0;
  double qp_sum_seen = 0;
  std::atomic<double> max_fps{0.0};  // 0: no cap
  std::atomic<unsigned> bitrate{0};  // the cap: maxBitrate, or the default for the layer's size
  // Set by the bitrate allocation: the rate the uplink leaves this layer, and whether it
  // leaves too little to send it at all. Written on the signalling thread.
  std::optional<unsigned> allocated;
  // The rate the encoder was last aimed at and the size of its last key frame, for the key
  // frames' spacing (read on streaming threads).
  std::atomic<unsigned> rate_bps{0};
  std::atomic<std::size_t> key_frame_bytes{0};
  // When the last key frame was out whole at that rate (steady clock, since its epoch; 0: none).
  std::atomic<KeyFrameLimiter::Clock::rep> key_frame_left{0};
  std::atomic<bool> suspended{false};
  unsigned encoder_bps = 0;  // what the encoder was last told; signalling thread
  // Frames a second the encoder puts out, smoothed over a second or two (0: none measured yet);
  // likewise. Each carries its packets' headers, which the encoder's target leaves room for.
  double coded_fps = 0;
  // What left the payloader a second, smoothed over a second or two (0: not measured); likewise.
  double sent_bps = 0;
  RestartingEncoderTarget restarting_target;  // x265enc's moves; likewise
  unsigned encoder_ceiling_bps = 0;  // the most it may spend, where it is told one; likewise
  unsigned min_quantizer = 0;        // VP8's, last set (0: not yet); likewise
  unsigned max_intra_percent = 0;    // VP8's key frame cap, last set (0: not yet); likewise
  bool held = false;                 // the last period was held by its rate; likewise
  // The cap changed since the last allocation, which the encoder then follows at once: a
  // raised cap is the host's choice, not the estimate wandering. Likewise.
  bool cap_changed = false;
  unsigned temporal_layers = 1;      // VP8 and H.264; set before the layer is built
  // What the encoder is to be told next, given to it on its own streaming thread before its
  // next frame: a busy encoder holds its lock for a whole frame's coding, which the signalling
  // thread must not wait behind.
  struct EncoderSettings {
    std::optional<std::pair<VideoCodecSetting, unsigned>> bitrate;
    std::optional<unsigned> min_quantizer;
    std::optional<unsigned> max_intra_percent;
    std::optional<unsigned> key_frame_min_quantizer;  // VP8's, for the key frame asked for
  };
  common_utils::sync::Mutex settings_mutex;
  EncoderSettings settings PLOXA_GUARDED_BY(settings_mutex);
  std::atomic<bool> settings_waiting{false};
  // VP8's finest quantizer outside an asked-for key frame, and the one held for that key frame
  // until it is out (0: none held). Written under settings_mutex.
  std::atomic<unsigned> regular_min_quantizer{0};
  std::atomic<unsigned> key_frame_min_quantizer{0};
  // VP8's quantizer index of the pictures between key frames, smoothed (-1: none read yet);
  // written on the encoder's thread.
  std::atomic<int> delta_qp{-1};
  std::atomic<int> pictures_under_key_floor{0};  // coded since that floor was set; likewise
  bool vp8 = false;                              // set before the layer is built
  // Owned by the pipeline; no reference of ours, which would be a cycle through the probes.
  GstElement* filter = nullptr;
  // The filter's size is set from the signalling thread (the host's scale, the adapter's step)
  // and from the input's caps probe. One at a time, each reading the latest of all three, so
  // the size set last is the one wanted now and the filter's caps never race.
  common_utils::sync::Mutex filter_mutex;
  GstElement* encoder = nullptr;
  // Read on the streaming threads.
  std::atomic<int> in_width{0};
  std::atomic<int> in_height{0};
  std::atomic<int> out_width{0};
  std::atomic<int> out_height{0};
  std::atomic<std::uint64_t> frames_to_encoder{0};
  stats::EncodeCounters encode;
  stats::QualityLimitation limitation;  // set with the allocation
  std::unique_ptr<stats::QpReader> qp;  // set before the layer is built; the encoder's src thread
  GstClockTime last_pts = GST_CLOCK_TIME_NONE;  // the gate's streaming thread only
};

namespace {

GstElement* add_to_layers(GstBin* bin, const char* factory) {
  GstElement* e = gst::make(factory);
  if (e != nullptr) gst_bin_add(bin, e);
  return e;
}

unsigned layer_bitrate(const RtpEncodingParameters& e, double scale, unsigned top) {
  if (e.max_bitrate_bps) return *e.max_bitrate_bps;
  return std::max(100000U, static_cast<unsigned>(top / (scale * scale)));
}

// The layer's rate: its cap, or less when the allocation leaves less.
unsigned given_rate(const VideoLayers::Layer& layer) {
  const unsigned cap = layer.bitrate.load();
  return layer.allocated ? std::min(cap, *layer.allocated) : cap;
}

double nominal_fps(const VideoLayers::Layer& layer) {
  return layer.max_fps.load() > 0 ? layer.max_fps.load() : 30.0;
}

// VP8's finest quantizer, for the encoder's target and whether its rate holds it, and its key
// frames' cap for the frame rate it is fed.
void update_vp8_limits(VideoLayers::Layer& layer, const VideoCodecSetting& codec) {
  if (codec.kind != VideoCodecKind::kVp8) return;
  const unsigned min_quantizer = vp8_min_quantizer(layer.encoder_bps, layer.held);
  const bool new_quantizer = std::exchange(layer.min_quantizer, min_quantizer) != min_quantizer;
  const unsigned max_intra = vp8_max_intra_percent(nominal_fps(layer));
  const bool new_intra = std::exchange(layer.max_intra_percent, max_intra) != max_intra;
  if (!new_quantizer && !new_intra) return;
  const common_utils::sync::MutexLock lock(layer.settings_mutex);
  layer.regular_min_quantizer.store(min_quantizer);
  if (new_quantizer) layer.settings.min_quantizer = min_quantizer;
  if (new_intra) layer.settings.max_intra_percent = max_intra;
  layer.settings_waiting.store(true);
}

// Tells the encoder what is waiting for it: on its streaming thread, or before it is linked.
void give_encoder_settings(VideoLayers::Layer& layer) {
  if (!layer.settings_waiting.exchange(false)) return;
  VideoLayers::Layer::EncoderSettings settings;
  {
    const common_utils::sync::MutexLock lock(layer.settings_mutex);
    settings = std::exchange(layer.settings, {});
  }
  if (settings.bitrate)
    set_encoder_bitrate(layer.encoder, settings.bitrate->first, settings.bitrate->second);
  if (settings.key_frame_min_quantizer)
    layer.key_frame_min_quantizer.store(*settings.key_frame_min_quantizer);
  if (settings.min_quantizer || settings.key_frame_min_quantizer) {
    const unsigned regular = settings.min_quantizer.value_or(layer.regular_min_quantizer.load());
    g_object_set(layer.encoder, "min-quantizer",
                 static_cast<int>(std::max(regular, layer.key_frame_min_quantizer.load())),
                 nullptr);
  }
  if (settings.max_intra_percent)
    g_object_set(layer.encoder, "max-intra-bitrate", static_cast<int>(*settings.max_intra_percent),
                 nullptr);
}

// The frames a second whose headers come off the layer's rate: those the encoder codes, which
// an encoder that skips pictures under a low rate (OpenH264 codes some 10 a second of a
// detailed picture at 9 kbit/s) or a busy machine's queue keeps below the camera's. x265enc
// starts over at every new target or ceiling, so its own stay at the camera's rate.
double header_fps(const VideoLayers::Layer& layer, VideoCodecKind kind) {
  const double nominal = nominal_fps(layer);
  if (kind == VideoCodecKind::kH265 || layer.coded_fps <= 0) return nominal;
  return std::min(layer.coded_fps, nominal);
}

// The encoder's target for the layer's rate (small changes let go, `SendRatePolicy::retarget`).
void update_encoder_rate(VideoLayers::Layer& layer, VideoCodecSetting codec, bool force) {
  const unsigned cap = layer.bitrate.load();
  const unsigned rate = given_rate(layer);
  layer.rate_bps.store(rate);
  // Never above the rate itself, whatever the gain: an encoder that overshoots its target
  // would overrun the cap.
  const auto target = static_cast<unsigned>(std::min<double>(
      encoder_share(rate, header_fps(layer, codec.kind)) * layer.corrector.gain(), rate));
  const unsigned last = layer.encoder_bps;
  std::optional<unsigned> told;
  if (codec.kind == VideoCodecKind::kH265) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    told = layer.restarting_target.on_target(now.count(), last, target, force);
  } else if (SendRatePolicy::retarget(last, target, rate == cap, force)) {
    told = target;
  }
  // x265 starts over, a key frame each time, for a new ceiling as for a new target. A raised
  // ceiling waits for the target's next move and shares its restart (the old one was made
  // for the targets told so far); a lowered one goes at once.
  const unsigned ceiling = encoder_share(cap, nominal_fps(layer));
  const bool rise_waits = codec.kind == VideoCodecKind::kH265 && !told &&
                          layer.encoder_ceiling_bps != 0 && ceiling > layer.encoder_ceiling_bps;
  if (ceiling != layer.encoder_ceiling_bps && !rise_waits) {
    layer.encoder_ceiling_bps = ceiling;
    set_encoder_ceiling(layer.encoder, codec, ceiling);
  }
  if (!told) return;
  layer.encoder_bps = *told;
  codec.temporal_layers = layer.temporal_layers;
  {
    const common_utils::sync::MutexLock lock(layer.settings_mutex);
    layer.settings.bitrate.emplace(codec, *told);
    layer.settings_waiting.store(true);
  }
  update_vp8_limits(layer, codec);
}

// The host's frames come at their own pace (caps say framerate 0/1); x265 cannot start
// without a rate, so it is told the usual camera rate. Timestamps stay the frames' own.
GstPadProbeReturn nominal_framerate(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer /*data*/) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  int num = 0;
  int den = 1;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0) return GST_PAD_PROBE_OK;
  GstCaps* rated = gst_caps_copy(caps);
  gst_caps_set_simple(rated, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(rated);
  gst_caps_unref(rated);
  gst_event_unref(event);
  return GST_PAD_PROBE_OK;
}

const char* encoder_factory(VideoCodecKind kind) {
  switch (kind) {
    case VideoCodecKind::kH264:
      return "x264enc";
    case VideoCodecKind::kH265:
      return "x265enc";
    case VideoCodecKind::kVp8:
      break;
  }
  return "vp8enc";
}

const char* payloader_factory(VideoCodecKind kind) {
  switch (kind) {
    case VideoCodecKind::kH264:
      return "rtph264pay";
    case VideoCodecKind::kH265:
      return "rtph265pay";
    case VideoCodecKind::kVp8:
      break;
  }
  return "rtpvp8pay";
}

const char* implementation_name(VideoCodecKind kind) {
  switch (kind) {
    case VideoCodecKind::kH264:
      return "x264";
    case VideoCodecKind::kH265:
      return "x265";
    case VideoCodecKind::kVp8:
      break;
  }
  return "libvpx";
}

// The caps filter's caps for a layer: any size until the input size is known.
void update_filter(VideoLayers::Layer& layer) {
  common_utils::sync::MutexLock lock(layer.filter_mutex);
  const int w = layer.in_width.load();
  const int h = layer.in_height.load();
  GstCaps* caps = nullptr;
  if (w <= 0 || h <= 0) {
    caps = gst_caps_new_empty_simple("video/x-raw");
  } else {
    const auto [sw, sh] =
        VideoLayers::scaled_size(w, h, layer.scale.load() * layer.adapted_scale.load());
    layer.out_width.store(sw);
    layer.out_height.store(sh);
    caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, sw, "height", G_TYPE_INT, sh,
                               "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  }
  g_object_set(layer.filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

VideoLayers::Layer& layer_of(gpointer share) {
  return **static_cast<std::shared_ptr<VideoLayers::Layer>*>(share);
}

template <GstPadProbeCallback Probe>
GstPadProbeReturn handing_over(GstPad* pad, GstPadProbeInfo* info, gpointer share) {
  tsan::taken_back(share);
  const GstPadProbeReturn result = Probe(pad, info, share);
  tsan::handed_over(&layer_of(share));
  tsan::handed_over(share);  // read here, freed when the probe goes
  return result;
}

// Adds a probe that holds its own share of the layer until the probe is removed or its pad
// is freed.
template <GstPadProbeCallback Probe>
void add_layer_probe(GstElement* element, const char* pad_name, GstPadProbeType type,
                     const std::shared_ptr<VideoLayers::Layer>& layer) {
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  auto* share = new std::shared_ptr<VideoLayers::Layer>(layer);
  tsan::handed_over(share);  // to the streaming thread, which GStreamer starts under its locks
  gst_pad_add_probe(pad, type, &handing_over<Probe>, share, [](gpointer data) {
    tsan::taken_back(data);
    delete static_cast<std::shared_ptr<VideoLayers::Layer>*>(data);
  });
  gst_object_unref(pad);
}

void send_key_unit_request(GstElement* encoder) {
  // x264 writes SPS and PPS at the head of every IDR access unit itself (byte-stream); asked
  // for all headers, x264enc would put a second pair before them, and the receiver's decoder
  // made two frames of that key frame.
  const bool all_headers = std::string_view(G_OBJECT_TYPE_NAME(encoder)) != "GstX264Enc";
  GstPad* src = gst_element_get_static_pad(encoder, "src");
  gst_pad_send_event(
      src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, all_headers, 0));
  gst_object_unref(src);
}

// Asks the layer's encoder for a key frame; VP8's is held near the quantizer of the pictures
// around it until it is out.
void ask_key_frame(VideoLayers::Layer& layer) {
  if (layer.vp8) {
    const common_utils::sync::MutexLock lock(layer.settings_mutex);
    layer.settings.key_frame_min_quantizer =
        vp8_key_frame_min_quantizer(layer.delta_qp.load(), layer.regular_min_quantizer.load());
    layer.settings_waiting.store(true);
  }
  send_key_unit_request(layer.encoder);
}

// The camera's source asks what lies behind it for buffers whenever a layer changes size. A
// serialized query waits in each layer's queue until the frames before it are coded, so one
// layer slow to start over at its new size held the thread that feeds every layer, for seconds
// on a loaded machine. Nothing behind the tee gives buffers to the source (the sender pushes
// its own), so the question is refused here and the source keeps its own allocator.
GstPadProbeReturn refuse_allocation(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer /*data*/) {
  return GST_QUERY_TYPE(GST_PAD_PROBE_INFO_QUERY(info)) == GST_QUERY_ALLOCATION ? GST_PAD_PROBE_DROP
                                                                                : GST_PAD_PROBE_OK;
}

}  // namespace

VideoLayers::VideoLayers(std::shared_ptr<const MidTag> mid) : mid_(std::move(mid)) {}
VideoLayers::~VideoLayers() = default;

double VideoLayers::default_scale(std::size_t index, std::size_t count) {
  if (index >= count) return 1.0;
  return std::ldexp(1.0, static_cast<int>(count - 1 - index));
}

std::pair<int, int> VideoLayers::scaled_size(int width, int height, double scale) {
  if (!(scale >= 1.0)) scale = 1.0;  // also catches NaN
  const int w = static_cast<int>(width / scale) & ~1;
  const int h = static_cast<int>(height / scale) & ~1;
  return {std::max(w, 2), std::max(h, 2)};
}

Result<GstPad*> VideoLayers::prepare(GstBin* bin, GstElement* upstream) {
  bin_ = bin;
  tee_ = add_to_layers(bin, "tee");
  funnel_ = add_to_layers(bin, "rtpfunnel");
  if (tee_ == nullptr || funnel_ == nullptr || !gst_element_link(upstream, tee_)) {
    return RtcError{ErrorKind::kInternal, "could not build the video layers"};
  }
  // Until the codec is negotiated no encoder is behind the tee: frames end there.
  g_object_set(tee_, "allow-not-linked", TRUE, nullptr);
  GstPad* tee_sink = gst_element_get_static_pad(tee_, "sink");
  gst_pad_add_probe(tee_sink, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, &refuse_allocation, nullptr,
                    nullptr);
  gst_object_unref(tee_sink);
  gst_element_sync_state_with_parent(tee_);
  gst_element_sync_state_with_parent(funnel_);
  return gst_element_get_static_pad(funnel_, "src");
}

std::optional<VideoCodecSetting> VideoLayers::codec() const {
  common_utils::sync::MutexLock lock(mutex_);
  return codec_;
}

const char* VideoLayers::encoder_name() const {
  common_utils::sync::MutexLock lock(mutex_);
  return encoder_name_;
}

std::vector<std::shared_ptr<VideoLayers::Layer>> VideoLayers::layers() const {
  common_utils::sync::MutexLock lock(mutex_);
  return layers_;
}

Status VideoLayers::start(const VideoLayerConfig& config,
                          const std::vector<RtpEncodingParameters>& encodings) {
  if (const auto current = codec()) {
    if (*current == config.codec) return {};
    return RtcError{ErrorKind::kInvalidState, "a sender's video codec cannot change"};
  }
  if (bin_ == nullptr)
    return RtcError{ErrorKind::kInvalidState, "the video layers are not prepared"};
  std::vector<std::shared_ptr<Layer>> built;
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    auto layer = std::make_shared<Layer>();
    layer->rid_ext_id = rid_ext_id_;
    layer->mid = mid_;
    layer->ssrc = encodings[i].ssrc.value_or(0);
    layer->rid = encodings[i].rid;
    layer->active.store(encodings[i].active);
    const double scale = encodings[i].scale_resolution_down_by
                             ? *encodings[i].scale_resolution_down_by
                             : (encodings.size() > 1 ? default_scale(i, encodings.size()) : 1.0);
    layer->scale.store(std::max(1.0, scale));
    layer->max_fps.store(encodings[i].max_framerate.value_or(0));
    layer->bitrate.store(layer_bitrate(encodings[i], layer->scale.load(), config.top_bitrate_bps));
    if (config.codec.kind == VideoCodecKind::kVp8) {
      layer->temporal_layers =
          encoding_temporal_layers(encodings[i].scalability_mode, encodings.size());
    } else if (config.codec.kind == VideoCodecKind::kH264) {
      layer->temporal_layers =
          openh264::encoding_temporal_layers(encodings[i].scalability_mode, encodings.size());
      layer->marking_ext_id = marking_ext_id_;
      layer->marker = std::make_unique<FrameMarker>(layer->temporal_layers);
    }
    if (auto status = build_layer(bin_, tee_, funnel_, layer, config); !status) {
      return status.error();
    }
    built.push_back(std::move(layer));
  }
  common_utils::sync::MutexLock lock(mutex_);
  layers_ = std::move(built);
  codec_ = config.codec;
  encoder_name_ = implementation_name(config.codec.kind);
  if (config.codec.kind == VideoCodecKind::kH264 &&
      std::any_of(layers_.begin(), layers_.end(),
                  [](const auto& l) { return l->temporal_layers > 1; }))
    encoder_name_ = "OpenH264";
  return {};
}

Status VideoLayers::build_layer(GstBin* bin, GstElement* tee, GstElement* funnel,
                                const std::shared_ptr<Layer>& shared,
                                const VideoLayerConfig& config) {
  Layer& layer = *shared;
  VideoCodecSetting codec = config.codec;
  codec.temporal_layers = layer.temporal_layers;
  std::vector<GstElement*> chain;
  GstElement* queue = add_to_layers(bin, "queue");
  chain.push_back(queue);
  chain.push_back(add_to_layers(bin, "videoscale"));
  layer.filter = add_to_layers(bin, "capsfilter");
  // The filter's size changes while frames flow. A size the scaler had already chosen,
  // arriving just after a change, was refused: not-negotiated, which stopped the whole camera.
  // Delayed, the filter takes the previous size until the new one comes.
  gst_util_set_object_arg(G_OBJECT(layer.filter), "caps-change-mode", "delayed");
  chain.push_back(layer.filter);
  layer.encoder =
      add_to_layers(bin, layer.temporal_layers > 1 && codec.kind == VideoCodecKind::kH264
                             ? openh264::kFactory
                             : encoder_factory(codec.kind));
  chain.push_back(layer.encoder);
  layer.vp8 = codec.kind == VideoCodecKind::kVp8;
  layer.qp = std::make_unique<stats::QpReader>(
      codec.kind == VideoCodecKind::kH264   ? stats::QpCodec::kH264
      : codec.kind == VideoCodecKind::kH265 ? stats::QpCodec::kH265
                                            : stats::QpCodec::kVp8);
  GstElement* h264_caps = nullptr;
  if (codec.kind == VideoCodecKind::kH264) {
    h264_caps = add_to_layers(bin, "capsfilter");
    chain.push_back(h264_caps);
  }
  GstElement* pay = add_to_layers(bin, payloader_factory(codec.kind));
  chain.push_back(pay);
  if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
    return RtcError{ErrorKind::kInternal, "a GStreamer element for sending video is missing"};
  }
  // A slow encoder must not hold up the other layers: keep only fresh frames.
  g_object_set(queue, "leaky", 2, "max-size-buffers", 2U, "max-size-time", guint64{0},
               "max-size-bytes", 0U, nullptr);
  if (codec.kind == VideoCodecKind::kH264 && layer.temporal_layers > 1) {
    openh264::configure_layer(layer.encoder, h264_caps, pay, codec, layer.temporal_layers,
                              config.keyframe_interval_frames);
  } else if (codec.kind == VideoCodecKind::kH264) {
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "speed-preset", "ultrafast");
    // Sliced threads split frames into slices the software decoder rejects after RTP.
    g_object_set(layer.encoder, "sliced-threads", FALSE, nullptr);
    g_object_set(layer.encoder, "key-int-max", config.keyframe_interval_frames, nullptr);
    // A quality held under a ceiling (x264's CRF 23, its own default, under a VBV at the
    // target): a hard picture goes out at the target, where x264's average-rate mode, with the
    // same ceiling, kept a tenth under it at its worst quantizer; a plain one costs what it needs.
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "pass", "qual");
    g_object_set(layer.encoder, "quantizer", 23U, nullptr);
    if (codec.packetization_mode == 0) {
      // One NAL unit per packet and no fragmentation: every slice must fit a packet.
      g_object_set(layer.encoder, "option-string", "slice-max-size=1100", nullptr);
      gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "none");
    }
    // Constrained High is High without B-frames, which zerolatency never makes. ultrafast
    // alone codes within Baseline; CABAC and 8x8 transforms are what High adds.
    if (codec.h264_high) g_object_set(layer.encoder, "cabac", TRUE, "dct8x8", TRUE, nullptr);
    GstCaps* c =
        gst_caps_from_string(codec.h264_high ? "video/x-h264,profile=high"
                                             : "video/x-h264,profile=constrained-baseline");
    g_object_set(h264_caps, "caps", c, nullptr);
    gst_caps_unref(c);
    // The payloader, asked to repeat SPS and PPS with key frames, puts them before every IDR
    // slice, which ends the access unit there for the receiver: a key frame of several slices
    // became several frames. x264 writes them once at the head of each IDR access unit.
    // No access unit delimiter: x264enc's own headers come before it and would end up as an
    // access unit of their own.
    g_object_set(layer.encoder, "byte-stream", TRUE, "aud", FALSE, nullptr);
    g_object_set(pay, "config-interval", 0, nullptr);
  } else if (codec.kind == VideoCodecKind::kH265) {
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "speed-preset", "ultrafast");
    g_object_set(layer.encoder, "key-int-max", static_cast<int>(config.keyframe_interval_frames),
                 nullptr);
    GstPad* encoder_sink = gst_element_get_static_pad(layer.encoder, "sink");
    gst_pad_add_probe(encoder_sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &nominal_framerate,
                      nullptr, nullptr);
    gst_object_unref(encoder_sink);
    g_object_set(pay, "config-interval", -1, nullptr);
  } else {
    g_object_set(layer.encoder, "deadline", gint64{1}, "cpu-used", 8, "lag-in-frames", 0,
                 "keyframe-max-dist", config.keyframe_interval_frames, "error-resilient", 1,
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "end-usage", "cbr");
    // Held to the rate over a second, not vp8enc's six: a picture the rate cannot afford is
    // dropped rather than sent at the worst quantizer over the cap (noisy or fast content
    // otherwise went out at several times maxBitrate). The buffer starts at 0.3 s, so the key
    // frame that starts the encoder again at each new size spends less above the rate.
    g_object_set(layer.encoder, "dropframe-threshold", 30, "buffer-initial-size", 300,
                 "buffer-optimal-size", 600, "buffer-size", 1000, "overshoot", 15, nullptr);
    set_temporal_layers(layer.encoder, codec.temporal_layers);
    // The SFU reads the temporal layer from the payload descriptor, which needs picture ids.
    gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
  }
  if (codec.kind == VideoCodecKind::kH265)
    layer.corrector.set_max_gain(EncoderRateCorrector::kH265MaxGain);
  // x264's VBV starts full.
  if (codec.kind == VideoCodecKind::kH264 && layer.temporal_layers == 1)
    layer.corrector.set_full_buffer_start();
  update_encoder_rate(layer, config.codec, true);
  give_encoder_settings(layer);  // no frames yet: at once
  g_object_set(pay, "pt", codec.payload_type, "ssrc", layer.ssrc, nullptr);
  update_filter(layer);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return RtcError{ErrorKind::kInternal, "could not link a video layer"};
    }
  }
  if (!gst_element_link(pay, funnel)) {
    return RtcError{ErrorKind::kInternal, "could not link a video layer"};
  }
  add_layer_probe<&VideoLayers::on_input_caps>(queue, "sink", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                               shared);
  add_layer_probe<&VideoLayers::gate>(queue, "src", GST_PAD_PROBE_TYPE_BUFFER, shared);
  add_layer_probe<&VideoLayers::frame_to_encoder>(layer.encoder, "sink", GST_PAD_PROBE_TYPE_BUFFER,
                                                  shared);
  // Before its lock, on the thread that codes; at a new format too, which it starts with.
  add_layer_probe<&VideoLayers::settings_to_encoder>(
      layer.encoder, "sink",
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      shared);
  add_layer_probe<&VideoLayers::count_encoded>(layer.encoder, "src", GST_PAD_PROBE_TYPE_BUFFER,
                                               shared);
  add_layer_probe<&VideoLayers::write_extensions>(
      pay, "src",
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      shared);
  for (auto* e : chain) gst_element_sync_state_with_parent(e);
  // Last: frames may flow into the layer as soon as the tee reaches it.
  if (!gst_element_link(tee, queue)) {
    return RtcError{ErrorKind::kInternal, "could not link a video layer"};
  }
  return {};
}

void VideoLayers::apply(const std::vector<RtpEncodingParameters>& encodings) {
  const auto codec = this->codec();
  const auto layers = this->layers();
  for (std::size_t i = 0; i < layers.size() && i < encodings.size(); ++i) {
    Layer& layer = *layers[i];
    const RtpEncodingParameters& e = encodings[i];
    const bool was_active = layer.active.exchange(e.active);
    layer.max_fps.store(e.max_framerate.value_or(0));
    const double wanted = e.scale_resolution_down_by
                              ? *e.scale_resolution_down_by
                              : (layers.size() > 1 ? default_scale(i, layers.size()) : 1.0);
    const double scale = std::max(1.0, wanted);
    if (layer.scale.exchange(scale) != scale) {
      // The host's own size: the frame rate's steps start over from it.
      layer.adapter.reset();
      layer.corrector.new_size();
      layer.adapted_scale.store(1.0);
      update_filter(layer);
    }
    if (e.max_bitrate_bps && layer.bitrate.exchange(*e.max_bitrate_bps) != *e.max_bitrate_bps)
      layer.cap_changed = true;
    update_encoder_rate(layer, *codec, true);
    // A layer coming back must start with a picture the SFU can switch to.
    if (e.active && !was_active && !layer.suspended.load()) send_key_unit_request(layer.encoder);
  }
}

std::vector<LayerDemand> VideoLayers::demand() const {
  std::vector<LayerDemand> out;
  for (const auto& layer : layers()) {
    // At the host's size, not the adapter's: a layer stepped down for its rate would otherwise
    // be judged by the picture its shortage made.
    const int width = layer->in_width.load();
    const auto [w, h] = scaled_size(width, layer->in_height.load(), layer->scale.load());
    out.push_back({layer->bitrate.load(), layer->active.load(),
                   static_cast<std::uint32_t>(std::lround(layer->sent_bps)),
                   width > 0 ? BitrateAllocator::codable_bps(w, h, nominal_fps(*layer)) : 0});
  }
  return out;
}

void VideoLayers::adapt_resolution() {
  const auto now = std::chrono::steady_clock::now();
  // Every other allocation: soon enough that a layer started too large for its rate is at
  // its size within a second.
  if (now - adapted_ < std::chrono::milliseconds(390)) return;
  const double seconds = std::chrono::duration<double>(now - std::exchange(adapted_, now)).count();
  const auto codec = this->codec();
  for (const auto& layer : layers()) {
    const std::uint64_t in = layer->frames_to_encoder.load();
    const auto figures = layer->encode.figures();
    const auto out = static_cast<std::uint64_t>(figures ? figures->frames_encoded : 0.0);
    const std::uint64_t in_before = std::exchange(layer->frames_in_seen, in);
    const std::uint64_t out_before = std::exchange(layer->frames_out_seen, out);
    const std::uint64_t rtp_bytes = layer->rtp_bytes.load();
    const std::uint64_t rtp_bytes_before = std::exchange(layer->rtp_bytes_seen, rtp_bytes);
    const double qp_sum = figures ? figures->qp_sum.value_or(0) : 0;
    const double qp_sum_before = std::exchange(layer->qp_sum_seen, qp_sum);
    const auto keys = static_cast<std::uint64_t>(figures ? figures->key_frames_encoded : 0.0);
    const bool key_frame_now = keys != std::exchange(layer->key_frames_seen, keys);
    const bool key_frame_lately =
        std::exchange(layer->key_frame_before, key_frame_now) || key_frame_now;
    // Nothing out of the encoder yet: it is starting, and may hold a dozen frames before its
    // first (x264's frame threads).
    if (!layer->active.load() || layer->suspended.load() || layer->in_width.load() <= 0 ||
        out == 0 || !codec) {
      layer->adapter.hold();
      layer->corrector.restart();
      layer->sent_bps = 0;
      continue;
    }
    const std::uint64_t frames_in = in - in_before;
    const std::uint64_t frames_out = out - out_before;
    // The host's picture changed size: the encoder starts over at it.
    const int width = layer->in_width.load();
    const int height = layer->in_height.load();
    const bool resized = layer->corrected_width != width || layer->corrected_height != height;
    const bool seen_before = layer->corrected_width > 0;
    layer->corrected_width = width;
    layer->corrected_height = height;
    if (resized) {
      // The adapter's steps were for the old picture (a halved camera kept them and coded a
      // quarter of the width its rate affords); the rate judges the new one afresh.
      if (seen_before) {
        const bool stepped = layer->adapter.scale() != 1.0;
        layer->adapter.reset();
        layer->adapted_scale.store(1.0);
        if (stepped) update_filter(*layer);
      }
      layer->corrector.new_size();
      update_encoder_rate(*layer, *codec, false);
    }
    // A period of a few frames says little on its own: a second or two of them.
    if (seconds > 0 && seconds < 2 * EncoderRateCorrector::kWindowSeconds) {
      const double fps = static_cast<double>(frames_out) / seconds;
      layer->coded_fps =
          layer->coded_fps > 0 ? layer->coded_fps + 0.25 * (fps - layer->coded_fps) : fps;
      const double sent = 8.0 * static_cast<double>(rtp_bytes - rtp_bytes_before) / seconds;
      layer->sent_bps = layer->sent_bps > 0 ? layer->sent_bps + 0.25 * (sent - layer->sent_bps)
                                            : sent;
    }
    const bool vp8 = codec->kind == VideoCodecKind::kVp8;
    const double rate = given_rate(*layer);
    const bool held = held_by_rate(
        {frames_in, frames_out,
         frames_out > 0 ? (qp_sum - qp_sum_before) / static_cast<double>(frames_out) : -1.0,
         vp8 ? 127.0 : 51.0,
         vp8 ? static_cast<double>(vp8_quantizer_index(layer->min_quantizer)) : 0.0,
         seconds > 0 && rate > 0
             ? 8.0 * static_cast<double>(rtp_bytes - rtp_bytes_before) / seconds / rate
             : 0.0});
    if (std::exchange(layer->held, held) != held) update_vp8_limits(*layer, *codec);
    const EncoderRateCorrector::Period period{seconds,
                                              static_cast<double>(rtp_bytes - rtp_bytes_before),
                                              static_cast<double>(given_rate(*layer)),
                                              held,
                                              key_frame_now,
                                              static_cast<double>(frames_in),
                                              nominal_fps(*layer)};
    // A period of seconds says nothing of the rate (the first one, or a stalled loop).
    if (seconds < 2 * EncoderRateCorrector::kWindowSeconds && layer->corrector.on_period(period))
      update_encoder_rate(*layer, *codec, false);
    if (!layer->adapter.on_period(frames_in, frames_out, given_rate(*layer), key_frame_lately,
                                  EncoderRateCorrector::fed_share(period)))
      continue;
    // The encoder starts over at the new size with a key frame.
    layer->corrector.new_size();
    layer->adapted_scale.store(layer->adapter.scale());
    layer->resolution_changes.fetch_add(1);
    update_filter(*layer);
    update_encoder_rate(*layer, *codec, false);
  }
}

void VideoLayers::allocate(const std::vector<std::uint32_t>& bps) {
  const auto codec = this->codec();
  if (!codec) return;
  const auto layers = this->layers();
  for (std::size_t i = 0; i < layers.size() && i < bps.size(); ++i) {
    Layer& layer = *layers[i];
    layer.limitation.set(layer.active.load() && bps[i] < layer.bitrate.load(),
                         stats::QualityLimitation::Clock::now());
    const auto step =
        SendRatePolicy::layer_step(layer.suspended.load(), bps[i], layer.active.load());
    layer.suspended.store(step.suspended);
    if (step.suspended) continue;
    layer.allocated = bps[i];
    update_encoder_rate(layer, *codec, step.force_rate || std::exchange(layer.cap_changed, false));
    if (step.key_frame) ask_key_frame(layer);
  }
}

std::shared_ptr<VideoLayers::Layer> VideoLayers::layer_with(std::uint32_t ssrc) const {
  for (auto& layer : layers()) {
    if (layer->ssrc == ssrc) return layer;
  }
  return nullptr;
}

bool VideoLayers::force_key_frame(std::uint32_t ssrc) {
  const auto layer = layer_with(ssrc);
  if (!layer) return false;
  ask_key_frame(*layer);
  return true;
}

std::chrono::milliseconds VideoLayers::key_frame_spacing(std::uint32_t ssrc) const {
  const auto layer = layer_with(ssrc);
  if (!layer) return std::chrono::milliseconds(0);
  return KeyFrameLimiter::spacing(layer->key_frame_bytes.load(), layer->rate_bps.load());
}

std::optional<std::chrono::steady_clock::time_point> VideoLayers::key_frame_left(
    std::uint32_t ssrc) const {
  const auto layer = layer_with(ssrc);
  const auto left = layer ? layer->key_frame_left.load() : 0;
  if (left == 0) return std::nullopt;
  return KeyFrameLimiter::Clock::time_point(KeyFrameLimiter::Clock::duration(left));
}

void VideoLayers::force_key_frames() {
  for (auto& layer : layers()) ask_key_frame(*layer);
}

std::vector<stats::EncodingInput> VideoLayers::encoding_stats() const {
  std::vector<stats::EncodingInput> out;
  const char* implementation = encoder_name();
  for (const auto& layer : layers()) {
    stats::EncodingInput e;
    e.ssrc = layer->ssrc;
    e.rid = layer->rid;
    e.active = layer->active.load();
    e.frames_encoded = 0.0;
    e.frames_sent = 0.0;
    e.key_frames_encoded = 0.0;
    if (layer->out_width.load() > 0) {
      e.frame_width = layer->out_width.load();
      e.frame_height = layer->out_height.load();
    }
    e.encoder_implementation = implementation;
    if (const auto f = layer->encode.figures()) {
      e.frames_encoded = f->frames_encoded;
      e.frames_sent = f->frames_encoded;
      e.key_frames_encoded = f->key_frames_encoded;
      e.total_encode_time = f->total_encode_time;
      e.qp_sum = f->qp_sum;
      e.huge_frames_sent = f->huge_frames_sent;
      e.total_encoded_bytes_target = f->total_encoded_bytes_target;
    }
    const auto limited = layer->limitation.figures(stats::QualityLimitation::Clock::now());
    e.quality_limitation = stats::QualityLimitationInput{
        limited.bandwidth ? "bandwidth" : "none", limited.none_seconds, limited.bandwidth_seconds,
        static_cast<double>(layer->resolution_changes.load())};
    out.push_back(std::move(e));
  }
  return out;
}

GstPadProbeReturn VideoLayers::gate(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer share) {
  Layer* layer = &layer_of(share);
  if (!layer->active.load() || layer->suspended.load()) return GST_PAD_PROBE_DROP;
  const double fps = layer->max_fps.load();
  GstBuffer* frame = GST_PAD_PROBE_INFO_BUFFER(info);
  tsan::taken_back(frame);  // stamped by the sender's pushing thread
  const GstClockTime pts = GST_BUFFER_PTS(frame);
  if (fps > 0 && GST_CLOCK_TIME_IS_VALID(pts)) {
    // A tenth of slack, so a source at exactly the cap is not halved by jitter.
    const auto interval = static_cast<GstClockTime>(0.9 * GST_SECOND / fps);
    if (GST_CLOCK_TIME_IS_VALID(layer->last_pts) && pts >= layer->last_pts &&
        pts - layer->last_pts < interval) {
      return GST_PAD_PROBE_DROP;
    }
    layer->last_pts = pts;
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn VideoLayers::on_input_caps(GstPad* /*pad*/, GstPadProbeInfo* info,
                                             gpointer share) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  int w = 0;
  int h = 0;
  if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) {
    Layer* layer = &layer_of(share);
    layer->in_width.store(w);
    layer->in_height.store(h);
    update_filter(*layer);
  }
  return GST_PAD_PROBE_OK;
}

namespace {

// How the encoder's caps frame its NAL units: a length of this many bytes before each ("avc",
// "hvc1", "hev1": the encoders write 4), or start codes (0).
int nal_length_size(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) return 0;
  const char* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "stream-format");
  const bool prefixed = format != nullptr && std::string_view(format) != "byte-stream";
  gst_caps_unref(caps);
  return prefixed ? 4 : 0;
}

}  // namespace

GstPadProbeReturn VideoLayers::frame_to_encoder(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                gpointer share) {
  layer_of(share).frames_to_encoder.fetch_add(1);
  layer_of(share).encode.on_input(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)),
                                  stats::EncodeCounters::Clock::now());
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn VideoLayers::settings_to_encoder(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                   gpointer share) {
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0 ||
      GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS)
    give_encoder_settings(layer_of(share));
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn VideoLayers::count_encoded(GstPad* pad, GstPadProbeInfo* info, gpointer share) {
  Layer* layer = &layer_of(share);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::optional<int> qp;
  GstMapInfo map;
  if (layer->qp != nullptr) layer->qp->set_nal_length_size(nal_length_size(pad));
  if (layer->qp != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    qp = layer->qp->read(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
  }
  const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (key) {
    const std::size_t bytes = gst_buffer_get_size(buffer);
    layer->key_frame_bytes.store(bytes);
    const unsigned rate = layer->rate_bps.load();
    const auto on_the_wire = rate == 0
                                 ? KeyFrameLimiter::Clock::duration{0}
                                 : std::chrono::duration_cast<KeyFrameLimiter::Clock::duration>(
                                       std::chrono::duration<double>(8.0 * bytes / rate));
    layer->key_frame_left.store(
        (KeyFrameLimiter::Clock::now() + on_the_wire).time_since_epoch().count());
  }
  const bool key_floor = layer->key_frame_min_quantizer.load() != 0;
  // The key frame is out (or never came for a request the encoder did not take): the
  // encoder's finest quantizer back for the pictures after it.
  constexpr int kMostPicturesBeforeTheKeyFrame = 5;
  if (key_floor &&
      (key || layer->pictures_under_key_floor.fetch_add(1) + 1 >= kMostPicturesBeforeTheKeyFrame)) {
    const common_utils::sync::MutexLock lock(layer->settings_mutex);
    layer->key_frame_min_quantizer.store(0);
    layer->pictures_under_key_floor.store(0);
    if (!layer->settings.min_quantizer)
      layer->settings.min_quantizer = layer->regular_min_quantizer.load();
    layer->settings_waiting.store(true);
  } else if (!key && !key_floor && qp && layer->vp8) {
    const int last = layer->delta_qp.load();
    layer->delta_qp.store(last < 0 ? *qp : last + (*qp - last) / 8);
  }
  layer->encode.on_output(GST_BUFFER_PTS(buffer), gst_buffer_get_size(buffer), key, qp,
                          layer->bitrate.load(), stats::EncodeCounters::Clock::now());
  if (layer->marker) layer->marker->note_frame(buffer);
  return GST_PAD_PROBE_OK;
}

namespace {

// The transport-wide sequence number's extension, written after the layers (4 bytes with the
// one-byte header's padding), which the SFU counts with the packet.
constexpr std::size_t kLaterHeaderBytes = 4;

// A rid is written when `id` is set (one-byte headers carry ids 1..14 and at most 16 bytes),
// a frame mark when `marking_id` is.
void add_extensions(GstBuffer* buffer, int id, int marking_id, VideoLayers::Layer& layer) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) return;
  const std::string& rid = layer.rid;
  if (id > 0 && id <= 14 && !rid.empty() && rid.size() <= 16) {
    gst_rtp_buffer_add_extension_onebyte_header(&rtp, static_cast<guint8>(id), rid.data(),
                                                static_cast<guint>(rid.size()));
  }
  if (layer.marker && marking_id > 0) layer.marker->mark(rtp, marking_id);
  layer.mid->write(rtp);
  gst_rtp_buffer_unmap(&rtp);
  tsan::packet_handed_over(buffer);  // to the transport-wide numbering after the queue
}

}  // namespace

GstPadProbeReturn VideoLayers::write_extensions(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                gpointer share) {
  Layer* layer = &layer_of(share);
  const int id = layer->rid_ext_id->load();
  const int marking_id = layer->marking_ext_id ? layer->marking_ext_id->load() : 0;
  // Payloaders push a frame's packets as one list.
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    std::size_t bytes = 0;
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      GstBuffer* buffer = gst_buffer_list_get_writable(list, i);
      add_extensions(buffer, id, marking_id, *layer);
      bytes += gst_buffer_get_size(buffer) + kLaterHeaderBytes;
    }
    layer->rtp_bytes.fetch_add(bytes);
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  add_extensions(buffer, id, marking_id, *layer);
  layer->rtp_bytes.fetch_add(gst_buffer_get_size(buffer) + kLaterHeaderBytes);
  return GST_PAD_PROBE_OK;
}

}  // namespace ploxa::webrtc
