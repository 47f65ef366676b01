// Simulcast layers of a video sender; see video_layers.h.
#include "video_layers.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "gst_util.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {

struct VideoLayers::Layer {
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  ~Layer() { tsan::taken_back(this); }

  std::shared_ptr<const std::atomic<int>> rid_ext_id;
  std::uint32_t ssrc = 0;
  std::string rid;
  std::atomic<bool> active{true};
  std::atomic<double> scale{1.0};
  std::atomic<double> max_fps{0.0};  // 0: no cap
  std::atomic<unsigned> bitrate{0};
  // Owned by the pipeline; no reference of ours, which would be a cycle through the probes.
  GstElement* filter = nullptr;
  GstElement* encoder = nullptr;
  // Read on the streaming threads.
  std::atomic<int> in_width{0};
  std::atomic<int> in_height{0};
  std::atomic<int> out_width{0};
  std::atomic<int> out_height{0};
  std::atomic<std::uint64_t> frames_encoded{0};
  std::atomic<std::uint64_t> key_frames{0};
  GstClockTime last_pts = GST_CLOCK_TIME_NONE;  // the gate's streaming thread only
};

namespace {

GstElement* add(GstBin* bin, const char* factory) {
  GstElement* e = gst::make(factory);
  if (e != nullptr) gst_bin_add(bin, e);
  return e;
}

unsigned layer_bitrate(const RtpEncodingParameters& e, double scale, unsigned top) {
  if (e.max_bitrate_bps) return *e.max_bitrate_bps;
  return std::max(100000U, static_cast<unsigned>(top / (scale * scale)));
}

void set_encoder_bitrate(GstElement* encoder, bool h264, unsigned bps) {
  if (h264)
    g_object_set(encoder, "bitrate", std::max(bps / 1000, 30U), nullptr);
  else
    g_object_set(encoder, "target-bitrate", static_cast<int>(std::max(bps, 30000U)), nullptr);
}

// The caps filter's caps for a layer: any size until the input size is known.
void update_filter(VideoLayers::Layer& layer) {
  const int w = layer.in_width.load();
  const int h = layer.in_height.load();
  GstCaps* caps = nullptr;
  if (w <= 0 || h <= 0) {
    caps = gst_caps_new_empty_simple("video/x-raw");
  } else {
    const auto [sw, sh] = VideoLayers::scaled_size(w, h, layer.scale.load());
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
  const GstPadProbeReturn result = Probe(pad, info, share);
  tsan::handed_over(&layer_of(share));
  return result;
}

// Adds a probe that holds its own share of the layer until the probe is removed or its pad
// is freed.
template <GstPadProbeCallback Probe>
void add_layer_probe(GstElement* element, const char* pad_name, GstPadProbeType type,
                     const std::shared_ptr<VideoLayers::Layer>& layer) {
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  gst_pad_add_probe(
      pad, type, &handing_over<Probe>, new std::shared_ptr<VideoLayers::Layer>(layer),
      [](gpointer share) { delete static_cast<std::shared_ptr<VideoLayers::Layer>*>(share); });
  gst_object_unref(pad);
}

void send_key_unit_request(GstElement* encoder) {
  GstPad* src = gst_element_get_static_pad(encoder, "src");
  gst_pad_send_event(src,
                     gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(src);
}

}  // namespace

VideoLayers::VideoLayers() = default;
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

Result<GstPad*> VideoLayers::build(GstBin* bin, GstElement* upstream,
                                   const VideoLayerConfig& config,
                                   const std::vector<RtpEncodingParameters>& encodings) {
  encoder_name_ = config.h264 ? "x264" : "libvpx";
  GstElement* tee = add(bin, "tee");
  GstElement* funnel = add(bin, "rtpfunnel");
  if (tee == nullptr || funnel == nullptr || !gst_element_link(upstream, tee)) {
    return RtcError{ErrorKind::kInternal, "could not build the video layers"};
  }
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    auto layer = std::make_shared<Layer>();
    layer->rid_ext_id = rid_ext_id_;
    layer->ssrc = encodings[i].ssrc.value_or(0);
    layer->rid = encodings[i].rid;
    layer->active.store(encodings[i].active);
    const double scale = encodings[i].scale_resolution_down_by
                             ? *encodings[i].scale_resolution_down_by
                             : (encodings.size() > 1 ? default_scale(i, encodings.size()) : 1.0);
    layer->scale.store(std::max(1.0, scale));
    layer->max_fps.store(encodings[i].max_framerate.value_or(0));
    layer->bitrate.store(layer_bitrate(encodings[i], layer->scale.load(), config.top_bitrate_bps));
    if (auto status = build_layer(bin, tee, funnel, layer, config); !status) return status.error();
    layers_.push_back(std::move(layer));
  }
  gst_element_sync_state_with_parent(tee);
  gst_element_sync_state_with_parent(funnel);
  return gst_element_get_static_pad(funnel, "src");
}

Status VideoLayers::build_layer(GstBin* bin, GstElement* tee, GstElement* funnel,
                                const std::shared_ptr<Layer>& shared,
                                const VideoLayerConfig& config) {
  Layer& layer = *shared;
  std::vector<GstElement*> chain;
  GstElement* queue = add(bin, "queue");
  chain.push_back(queue);
  chain.push_back(add(bin, "videoscale"));
  layer.filter = add(bin, "capsfilter");
  chain.push_back(layer.filter);
  layer.encoder = add(bin, config.h264 ? "x264enc" : "vp8enc");
  chain.push_back(layer.encoder);
  GstElement* h264_caps = nullptr;
  if (config.h264) {
    h264_caps = add(bin, "capsfilter");
    chain.push_back(h264_caps);
  }
  GstElement* pay = add(bin, config.h264 ? "rtph264pay" : "rtpvp8pay");
  chain.push_back(pay);
  if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
    return RtcError{ErrorKind::kInternal, "a GStreamer element for sending video is missing"};
  }
  // A slow encoder must not hold up the other layers: keep only fresh frames.
  g_object_set(queue, "leaky", 2, "max-size-buffers", 2U, "max-size-time", guint64{0},
               "max-size-bytes", 0U, nullptr);
  if (config.h264) {
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "speed-preset", "ultrafast");
    // Sliced threads split frames into slices the software decoder rejects after RTP.
    g_object_set(layer.encoder, "sliced-threads", FALSE, nullptr);
    g_object_set(layer.encoder, "key-int-max", config.keyframe_interval_frames, nullptr);
    GstCaps* c = gst_caps_from_string("video/x-h264,profile=constrained-baseline");
    g_object_set(h264_caps, "caps", c, nullptr);
    gst_caps_unref(c);
    g_object_set(pay, "config-interval", -1, nullptr);
  } else {
    g_object_set(layer.encoder, "deadline", gint64{1}, "cpu-used", 8, "lag-in-frames", 0,
                 "keyframe-max-dist", config.keyframe_interval_frames, "error-resilient", 1,
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(layer.encoder), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
  }
  set_encoder_bitrate(layer.encoder, config.h264, layer.bitrate.load());
  g_object_set(pay, "pt", config.payload_type, "ssrc", layer.ssrc, nullptr);
  update_filter(layer);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return RtcError{ErrorKind::kInternal, "could not link a video layer"};
    }
  }
  if (!gst_element_link(tee, queue) || !gst_element_link(pay, funnel)) {
    return RtcError{ErrorKind::kInternal, "could not link a video layer"};
  }
  add_layer_probe<&VideoLayers::on_input_caps>(queue, "sink", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                               shared);
  add_layer_probe<&VideoLayers::gate>(queue, "src", GST_PAD_PROBE_TYPE_BUFFER, shared);
  add_layer_probe<&VideoLayers::count_encoded>(layer.encoder, "src", GST_PAD_PROBE_TYPE_BUFFER,
                                               shared);
  add_layer_probe<&VideoLayers::write_rid>(
      pay, "src",
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      shared);
  for (auto* e : chain) gst_element_sync_state_with_parent(e);
  return {};
}

void VideoLayers::apply(const std::vector<RtpEncodingParameters>& encodings) {
  const bool h264 = std::string_view(encoder_name_) == "x264";
  for (std::size_t i = 0; i < layers_.size() && i < encodings.size(); ++i) {
    Layer& layer = *layers_[i];
    const RtpEncodingParameters& e = encodings[i];
    const bool was_active = layer.active.exchange(e.active);
    layer.max_fps.store(e.max_framerate.value_or(0));
    const double wanted = e.scale_resolution_down_by
                              ? *e.scale_resolution_down_by
                              : (layers_.size() > 1 ? default_scale(i, layers_.size()) : 1.0);
    const double scale = std::max(1.0, wanted);
    if (layer.scale.exchange(scale) != scale) update_filter(layer);
    if (e.max_bitrate_bps && layer.bitrate.exchange(*e.max_bitrate_bps) != *e.max_bitrate_bps) {
      set_encoder_bitrate(layer.encoder, h264, *e.max_bitrate_bps);
    }
    // A layer coming back must start with a picture the SFU can switch to.
    if (e.active && !was_active) send_key_unit_request(layer.encoder);
  }
}

bool VideoLayers::force_key_frame(std::uint32_t ssrc) {
  for (auto& layer : layers_) {
    if (layer->ssrc != ssrc) continue;
    send_key_unit_request(layer->encoder);
    return true;
  }
  return false;
}

void VideoLayers::force_key_frames() {
  for (auto& layer : layers_) send_key_unit_request(layer->encoder);
}

std::vector<stats::EncodingInput> VideoLayers::encoding_stats() const {
  std::vector<stats::EncodingInput> out;
  for (const auto& layer : layers_) {
    stats::EncodingInput e;
    e.ssrc = layer->ssrc;
    e.rid = layer->rid;
    e.active = layer->active.load();
    const auto frames = static_cast<double>(layer->frames_encoded.load());
    e.frames_encoded = frames;
    e.frames_sent = frames;
    e.key_frames_encoded = static_cast<double>(layer->key_frames.load());
    if (layer->out_width.load() > 0) {
      e.frame_width = layer->out_width.load();
      e.frame_height = layer->out_height.load();
    }
    e.encoder_implementation = encoder_name_;
    out.push_back(std::move(e));
  }
  return out;
}

GstPadProbeReturn VideoLayers::gate(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer share) {
  Layer* layer = &layer_of(share);
  if (!layer->active.load()) return GST_PAD_PROBE_DROP;
  const double fps = layer->max_fps.load();
  const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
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

GstPadProbeReturn VideoLayers::count_encoded(GstPad* /*pad*/, GstPadProbeInfo* info,
                                             gpointer share) {
  Layer* layer = &layer_of(share);
  layer->frames_encoded.fetch_add(1);
  if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) {
    layer->key_frames.fetch_add(1);
  }
  return GST_PAD_PROBE_OK;
}

namespace {

void add_rid(GstBuffer* buffer, int id, const std::string& rid) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) return;
  gst_rtp_buffer_add_extension_onebyte_header(&rtp, static_cast<guint8>(id), rid.data(),
                                              static_cast<guint>(rid.size()));
  gst_rtp_buffer_unmap(&rtp);
}

}  // namespace

GstPadProbeReturn VideoLayers::write_rid(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer share) {
  Layer* layer = &layer_of(share);
  const int id = layer->rid_ext_id->load();
  // One-byte headers carry ids 1..14 and at most 16 bytes.
  if (id <= 0 || id > 14 || layer->rid.empty() || layer->rid.size() > 16) return GST_PAD_PROBE_OK;
  // Payloaders push a frame's packets as one list.
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      add_rid(gst_buffer_list_get_writable(list, i), id, layer->rid);
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  add_rid(buffer, id, layer->rid);
  return GST_PAD_PROBE_OK;
}

}  // namespace ploxa::webrtc
