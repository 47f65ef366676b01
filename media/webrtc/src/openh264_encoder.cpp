// The OpenH264 temporal-layer encoder element; see openh264_encoder.h.
#include "openh264_encoder.h"

#include <gst/video/gstvideoencoder.h>
#include <gst/video/video.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "tsan_hand_over.h"

namespace ploxa::webrtc::openh264 {

namespace {

constexpr const char* kTemporalMeta = "PloxaTemporalLayerMeta";
constexpr guint kDefaultKbps = 2048;  // x264enc's
std::atomic<bool> meta_registered{false};

// Set on the application's threads, read on the streaming thread. Under a mutex of our own
// rather than the object lock: a GLib lock, which ThreadSanitizer does not see.
struct Properties {
  std::mutex mutex;
  guint bitrate_kbps = kDefaultKbps;
  guint key_int_max = 0;
  guint temporal_layers = 1;
  guint max_slice_size = 0;
  bool bitrate_changed = false;
};

struct OpenH264Enc {
  GstVideoEncoder parent;
  Properties properties;  // made in instance_init, destroyed in finalize
  // The streaming thread's (and start/stop's, which the base class orders with it).
  ISVCEncoder* codec;
  GstVideoCodecState* input;
  guint applied_kbps;
};

struct OpenH264EncClass {
  GstVideoEncoderClass parent_class;
};

enum Property : guint { kBitrate = 1, kKeyIntMax, kTemporalLayers, kMaxSliceSize };

GstVideoEncoderClass* parent_class = nullptr;

OpenH264Enc* self_of(gpointer object) {
  return reinterpret_cast<OpenH264Enc*>(object);
}

void destroy_codec(OpenH264Enc* self) {
  // The streaming thread that last encoded has stopped under GStreamer's locks.
  tsan::taken_back(self);
  if (self->codec != nullptr) {
    self->codec->Uninitialize();
    WelsDestroySVCEncoder(self->codec);
    self->codec = nullptr;
  }
  if (self->input != nullptr) {
    gst_video_codec_state_unref(self->input);
    self->input = nullptr;
  }
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  Properties& p = self_of(object)->properties;
  const std::lock_guard lock(p.mutex);
  switch (id) {
    case kBitrate:
      p.bitrate_kbps = g_value_get_uint(value);
      p.bitrate_changed = true;
      break;
    case kKeyIntMax:
      p.key_int_max = g_value_get_uint(value);
      break;
    case kTemporalLayers:
      p.temporal_layers = g_value_get_uint(value);
      break;
    case kMaxSliceSize:
      p.max_slice_size = g_value_get_uint(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  Properties& p = self_of(object)->properties;
  const std::lock_guard lock(p.mutex);
  switch (id) {
    case kBitrate:
      g_value_set_uint(value, p.bitrate_kbps);
      break;
    case kKeyIntMax:
      g_value_set_uint(value, p.key_int_max);
      break;
    case kTemporalLayers:
      g_value_set_uint(value, p.temporal_layers);
      break;
    case kMaxSliceSize:
      g_value_set_uint(value, p.max_slice_size);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void finalize(GObject* object) {
  OpenH264Enc* self = self_of(object);
  destroy_codec(self);
  self->properties.~Properties();
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

gboolean stop(GstVideoEncoder* encoder) {
  destroy_codec(self_of(encoder));
  return TRUE;
}

// Whether the element after us asks for High; Constrained Baseline otherwise.
bool downstream_wants_high(GstVideoEncoder* encoder) {
  GstCaps* allowed = gst_pad_get_allowed_caps(GST_VIDEO_ENCODER_SRC_PAD(encoder));
  bool high = false;
  if (allowed != nullptr && !gst_caps_is_empty(allowed)) {
    const char* profile = gst_structure_get_string(gst_caps_get_structure(allowed, 0), "profile");
    high = profile != nullptr && std::string_view(profile) == "high";
  }
  if (allowed != nullptr) gst_caps_unref(allowed);
  return high;
}

struct Settings {
  guint kbps;
  guint key_int_max;
  guint temporal_layers;
  guint max_slice_size;
};

Settings settings_of(OpenH264Enc* self) {
  Properties& p = self->properties;
  const std::lock_guard lock(p.mutex);
  p.bitrate_changed = false;
  return {p.bitrate_kbps, p.key_int_max, p.temporal_layers, p.max_slice_size};
}

SEncParamExt encoder_params(ISVCEncoder* codec, const GstVideoInfo& info, const Settings& s,
                            bool high) {
  SEncParamExt p;
  codec->GetDefaultParams(&p);
  // Host frames come at their own pace (framerate 0/1): rate control assumes a camera's.
  const float fps = info.fps_n > 0 && info.fps_d > 0
                        ? std::clamp(static_cast<float>(info.fps_n) / info.fps_d, 1.0F, 60.0F)
                        : 30.0F;
  const int bps = static_cast<int>(std::min<guint>(s.kbps, 1000000U) * 1000U);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = GST_VIDEO_INFO_WIDTH(&info);
  p.iPicHeight = GST_VIDEO_INFO_HEIGHT(&info);
  p.iTargetBitrate = bps;
  p.iMaxBitrate = bps;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = fps;
  p.iTemporalLayerNum = static_cast<int>(std::clamp(s.temporal_layers, 1U, 4U));
  p.iSpatialLayerNum = 1;
  p.iComplexityMode = LOW_COMPLEXITY;
  p.uiIntraPeriod = s.key_int_max;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.iEntropyCodingModeFlag = high ? 1 : 0;
  // Held to the rate: OpenH264's quantizer alone does not get there (a noisy 640x480 picture
  // went out at 2.5 Mbit/s against 200 kbit/s at QP 51), so a picture the rate cannot afford
  // is skipped; the layer's resolution steps down when that costs too many frames.
  p.bEnableFrameSkip = true;
  p.iMaxQp = 51;
  p.iMinQp = 0;
  p.iMultipleThreadIdc = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = fps;
  layer.iSpatialBitrate = bps;
  layer.iMaxSpatialBitrate = bps;
  layer.uiProfileIdc = high ? PRO_HIGH : PRO_BASELINE;
  layer.uiLevelIdc = LEVEL_3_1;
  if (s.max_slice_size > 0) {
    layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
    layer.sSliceArgument.uiSliceSizeConstraint = s.max_slice_size;
    p.uiMaxNalSize = s.max_slice_size;
  } else {
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
  }
  return p;
}

// "3.1" for level_idc 31, "4" for 40, "1b" for 9.
std::string level_name(int level_idc) {
  if (level_idc == 9) return "1b";
  if (level_idc % 10 == 0) return std::to_string(level_idc / 10);
  return std::to_string(level_idc / 10) + "." + std::to_string(level_idc % 10);
}

gboolean set_format(GstVideoEncoder* encoder, GstVideoCodecState* state) {
  OpenH264Enc* self = self_of(encoder);
  // To `stop`, which frees the encoder: a new format may come with no frame after it.
  const tsan::HandOverOnReturn hand_over(self);
  destroy_codec(self);
  self->input = gst_video_codec_state_ref(state);
  const bool high = downstream_wants_high(encoder);
  const Settings s = settings_of(self);
  if (WelsCreateSVCEncoder(&self->codec) != 0 || self->codec == nullptr) {
    GST_ELEMENT_ERROR(encoder, LIBRARY, INIT, ("OpenH264 made no encoder"), (nullptr));
    return FALSE;
  }
  int trace = WELS_LOG_ERROR;
  self->codec->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  const SEncParamExt params = encoder_params(self->codec, state->info, s, high);
  if (self->codec->InitializeExt(&params) != cmResultSuccess) {
    GST_ELEMENT_ERROR(encoder, LIBRARY, SETTINGS, ("OpenH264 refused the settings"), (nullptr));
    destroy_codec(self);
    return FALSE;
  }
  int format = videoFormatI420;
  self->codec->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  self->applied_kbps = s.kbps;
  // The payloader names the stream's profile and level (profile-level-id) from these.
  SEncParamExt used = params;
  self->codec->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &used);
  const std::string level = level_name(used.sSpatialLayers[0].uiLevelIdc);
  GstCaps* caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                                      "alignment", G_TYPE_STRING, "au", "profile", G_TYPE_STRING,
                                      high ? "high" : "constrained-baseline", "level",
                                      G_TYPE_STRING, level.c_str(), nullptr);
  GstVideoCodecState* output = gst_video_encoder_set_output_state(encoder, caps, state);
  gst_video_codec_state_unref(output);
  return gst_video_encoder_negotiate(encoder);
}

// A bitrate set while playing takes effect at the next frame. OpenH264 keeps the whole
// encoder's rate and its one spatial layer's apart, and refuses (with an error on stderr) a
// bitrate above the ceiling in force or a layer's above the whole's: going up the ceilings
// rise first, the whole's before the layer's, then the layer's bitrate before the whole's;
// going down the same in reverse.
void apply_bitrate(OpenH264Enc* self) {
  bool changed = false;
  guint kbps = 0;
  {
    Properties& p = self->properties;
    const std::lock_guard lock(p.mutex);
    changed = p.bitrate_changed;
    kbps = p.bitrate_kbps;
    p.bitrate_changed = false;
  }
  if (!changed || kbps == self->applied_kbps) return;
  const int bps = static_cast<int>(std::min(kbps, 1000000U) * 1000U);
  struct Step {
    ENCODER_OPTION option;
    LAYER_NUM layer;
  };
  constexpr std::array<Step, 4> kUp = {{{ENCODER_OPTION_MAX_BITRATE, SPATIAL_LAYER_ALL},
                                        {ENCODER_OPTION_MAX_BITRATE, SPATIAL_LAYER_0},
                                        {ENCODER_OPTION_BITRATE, SPATIAL_LAYER_0},
                                        {ENCODER_OPTION_BITRATE, SPATIAL_LAYER_ALL}}};
  const bool up = kbps > self->applied_kbps;
  for (std::size_t i = 0; i < kUp.size(); ++i) {
    const Step& step = up ? kUp[i] : kUp[kUp.size() - 1 - i];
    SBitrateInfo rate{step.layer, bps};
    if (self->codec->SetOption(step.option, &rate) != cmResultSuccess) {
      GST_ELEMENT_WARNING(&self->parent, LIBRARY, SETTINGS, ("OpenH264 refused a bitrate"),
                          ("%s of layer %d at %d bit/s",
                           step.option == ENCODER_OPTION_BITRATE ? "bitrate" : "max bitrate",
                           static_cast<int>(step.layer), bps));
    }
  }
  self->applied_kbps = kbps;
}

// Frees a coded picture's memory on whichever thread drops the buffer last. It was written on
// the streaming thread and passed on under GStreamer's locks, which ThreadSanitizer does not
// see: the block is taken back from the writer before it is freed.
void free_coded(gpointer data) {
  tsan::taken_back(data);
  std::free(data);
}

// The coded picture as one byte-stream buffer, tagged with its temporal layer. Its memory is
// allocated and freed here rather than in GLib, where ThreadSanitizer would see it written
// again with nothing to tell it the block was freed in between.
GstBuffer* coded_buffer(const SFrameBSInfo& info) {
  const auto capacity = static_cast<gsize>(std::max(info.iFrameSizeInBytes, 1));
  auto* data = static_cast<guint8*>(std::malloc(capacity));
  if (data == nullptr) return nullptr;
  GstBuffer* out = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), data, capacity, 0,
                                               capacity, data, &free_coded);
  GstMapInfo map{};
  map.data = data;
  map.size = capacity;
  gsize at = 0;
  guint temporal_id = 0;
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    gsize size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<gsize>(layer.pNalLengthInByte[n]);
    size = std::min(size, map.size - at);
    std::memcpy(map.data + at, layer.pBsBuf, size);
    at += size;
    if (layer.uiLayerType == VIDEO_CODING_LAYER) temporal_id = layer.uiTemporalId;
  }
  tsan::handed_over(data);  // to free_coded
  gst_buffer_set_size(out, static_cast<gssize>(at));
  GstCustomMeta* meta = gst_buffer_add_custom_meta(out, kTemporalMeta);
  gst_structure_set(gst_custom_meta_get_structure(meta), "temporal-id", G_TYPE_UINT, temporal_id,
                    nullptr);
  return out;
}

GstFlowReturn handle_frame(GstVideoEncoder* encoder, GstVideoCodecFrame* frame) {
  OpenH264Enc* self = self_of(encoder);
  const tsan::HandOverOnReturn hand_over(self);  // to `stop`, which frees the encoder
  if (self->codec == nullptr) {
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  apply_bitrate(self);
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, &self->input->info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_encoder_finish_frame(encoder, frame);
    GST_ELEMENT_ERROR(encoder, STREAM, ENCODE, ("could not read a frame"), (nullptr));
    return GST_FLOW_ERROR;
  }
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = GST_VIDEO_FRAME_WIDTH(&video);
  picture.iPicHeight = GST_VIDEO_FRAME_HEIGHT(&video);
  for (guint plane = 0; plane < 3; ++plane) {
    picture.iStride[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&video, plane);
    picture.pData[plane] = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&video, plane));
  }
  picture.uiTimeStamp =
      GST_CLOCK_TIME_IS_VALID(frame->pts) ? static_cast<long long>(frame->pts / GST_MSECOND) : 0;
  if (GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(frame)) self->codec->ForceIntraFrame(true);
  SFrameBSInfo info{};
  const int result = self->codec->EncodeFrame(&picture, &info);
  gst_video_frame_unmap(&video);
  if (result != cmResultSuccess) {
    gst_video_encoder_finish_frame(encoder, frame);
    GST_ELEMENT_ERROR(encoder, STREAM, ENCODE, ("OpenH264 could not encode a frame"),
                      ("error %d", result));
    return GST_FLOW_ERROR;
  }
  // A skipped picture: the frame is dropped.
  if (info.eFrameType == videoFrameTypeSkip || info.iFrameSizeInBytes <= 0)
    return gst_video_encoder_finish_frame(encoder, frame);
  frame->output_buffer = coded_buffer(info);
  if (info.eFrameType == videoFrameTypeIDR) GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  return gst_video_encoder_finish_frame(encoder, frame);
}

void install_uint(GObjectClass* object_class, Property id, const char* name, const char* blurb,
                  guint min, guint max, guint default_value, bool mutable_playing) {
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              (mutable_playing ? GST_PARAM_MUTABLE_PLAYING : 0));
  g_object_class_install_property(
      object_class, id, g_param_spec_uint(name, name, blurb, min, max, default_value, flags));
}

void class_init(gpointer klass, gpointer /*data*/) {
  parent_class = static_cast<GstVideoEncoderClass*>(g_type_class_peek_parent(klass));
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = &set_property;
  object_class->get_property = &get_property;
  object_class->finalize = &finalize;
  install_uint(object_class, kBitrate, "bitrate", "Target bitrate in kbit/s", 1, 1000000,
               kDefaultKbps, true);
  install_uint(object_class, kKeyIntMax, "key-int-max", "Frames between key frames (0: no limit)",
               0, G_MAXINT, 0, false);
  install_uint(object_class, kTemporalLayers, "temporal-layers", "Temporal layers", 1, 4, 1, false);
  install_uint(object_class, kMaxSliceSize, "max-slice-size",
               "Largest slice in bytes (0: one slice per picture)", 0, 65535, 0, false);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "OpenH264 temporal-layer encoder",
                                        "Codec/Encoder/Video",
                                        "H.264 encoder coding temporal layers", "ploxa");
  static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
      "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
      GST_STATIC_CAPS("video/x-raw, format=I420, width=[16, 4096], height=[16, 4096]"));
  static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
      "src", GST_PAD_SRC, GST_PAD_ALWAYS,
      GST_STATIC_CAPS("video/x-h264, stream-format=byte-stream, alignment=au, "
                      "profile={ constrained-baseline, high }"));
  gst_element_class_add_static_pad_template(element_class, &sink);
  gst_element_class_add_static_pad_template(element_class, &src);
  auto* encoder_class = GST_VIDEO_ENCODER_CLASS(klass);
  encoder_class->stop = &stop;
  encoder_class->set_format = &set_format;
  encoder_class->handle_frame = &handle_frame;
}

void instance_init(GTypeInstance* instance, gpointer /*klass*/) {
  OpenH264Enc* self = self_of(instance);
  new (&self->properties) Properties();
  // To the streaming thread, which GStreamer starts under its own locks; set_format takes it
  // back before its first access.
  tsan::handed_over(self);
}

GType encoder_type() {
  static const GType type = g_type_register_static_simple(
      GST_TYPE_VIDEO_ENCODER, "PloxaOpenH264Enc", sizeof(OpenH264EncClass), &class_init,
      sizeof(OpenH264Enc), &instance_init, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

bool register_element() {
  static const bool registered = [] {
    ISVCEncoder* probe = nullptr;
    if (WelsCreateSVCEncoder(&probe) != 0 || probe == nullptr) return false;
    WelsDestroySVCEncoder(probe);
    static const gchar* tags[] = {nullptr};
    gst_meta_register_custom(kTemporalMeta, tags, nullptr, nullptr, nullptr);
    meta_registered.store(true);
    return gst_element_register(nullptr, kFactory, GST_RANK_NONE, encoder_type()) == TRUE;
  }();
  return registered;
}

unsigned encoding_temporal_layers(const std::optional<std::string>& scalability_mode,
                                  std::size_t encodings) {
  const unsigned layers = webrtc::encoding_temporal_layers(scalability_mode, encodings);
  return layers > 1 && register_element() ? layers : 1;
}

void configure_layer(GstElement* encoder, GstElement* profile_filter, GstElement* payloader,
                     const VideoCodecSetting& codec, unsigned temporal_layers,
                     unsigned keyframe_interval_frames) {
  g_object_set(encoder, "temporal-layers", temporal_layers, "key-int-max", keyframe_interval_frames,
               nullptr);
  if (codec.packetization_mode == 0) {
    // One NAL unit per packet and no fragmentation: every slice must fit a packet.
    g_object_set(encoder, "max-slice-size", 1100U, nullptr);
    gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "none");
  }
  GstCaps* caps = gst_caps_from_string(
      codec.h264_high ? "video/x-h264,profile=high" : "video/x-h264,profile=constrained-baseline");
  g_object_set(profile_filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // SPS and PPS come at the head of every IDR access unit already.
  g_object_set(payloader, "config-interval", 0, nullptr);
}

std::optional<unsigned> temporal_id(GstBuffer* buffer) {
  if (!meta_registered.load()) return std::nullopt;
  GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, kTemporalMeta);
  guint id = 0;
  if (meta == nullptr ||
      !gst_structure_get_uint(gst_custom_meta_get_structure(meta), "temporal-id", &id)) {
    return std::nullopt;
  }
  return id;
}

}  // namespace ploxa::webrtc::openh264
