// Encoder settings of the video layers; see video_encoder_settings.h.
#include "video_encoder_settings.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

// The quantizer index each step of vp8enc's 0-63 scale stands for.
constexpr std::array<int, 64> kVp8Index = {
    0,  1,  2,  3,  4,  5,  7,   8,   9,   10,  12,  13,  15,  17,  18,  19,
    20, 21, 23, 24, 25, 26, 27,  28,  29,  30,  31,  33,  35,  37,  39,  41,
    43, 45, 47, 49, 51, 53, 55,  57,  59,  61,  64,  67,  70,  73,  76,  79,
    82, 85, 88, 91, 94, 97, 100, 103, 106, 109, 112, 115, 118, 121, 124, 127};

// Shares of the bitrate up to each temporal layer, as libwebrtc splits them.
std::vector<double> temporal_shares(unsigned layers) {
  if (layers == 2) return {0.6, 1.0};
  if (layers == 3) return {0.4, 0.6, 1.0};
  return {1.0};
}

GValueArray* int_array(const std::vector<int>& values) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GValueArray* array = g_value_array_new(static_cast<guint>(values.size()));
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_INT);
  for (int value : values) {
    g_value_set_int(&v, value);
    g_value_array_append(array, &v);
  }
  g_value_unset(&v);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return array;
}

void set_int_array(GstElement* element, const char* property, const std::vector<int>& values) {
  GValueArray* array = int_array(values);
  g_object_set(element, property, array, nullptr);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_value_array_free(array);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// A GstValueArray property from the text of each element, in the property's element type.
void set_value_array(GstElement* element, const char* property, GType type,
                     const std::vector<const char*>& texts) {
  GValue array = G_VALUE_INIT;
  gst_value_array_init(&array, static_cast<guint>(texts.size()));
  for (const char* text : texts) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, type);
    if (gst_value_deserialize(&v, text)) gst_value_array_append_value(&array, &v);
    g_value_unset(&v);
  }
  g_object_set_property(G_OBJECT(element), property, &array);
  g_value_unset(&array);
}

// Whether x265enc took `options` as its option string: once it has left READY it refuses
// them with no more than a line of its debug log.
bool give_options(GstElement* encoder, const std::string& options) {
  g_object_set(encoder, "option-string", options.c_str(), nullptr);
  gchar* taken = nullptr;
  g_object_get(encoder, "option-string", &taken, nullptr);
  const bool given = taken != nullptr && options == taken;
  g_free(taken);
  return given;
}

void report_refused(GstElement* encoder, const std::string& options) {
  GST_ELEMENT_WARNING(encoder, LIBRARY, SETTINGS, ("x265enc refused its ceiling"),
                      ("option-string \"%s\" not taken", options.c_str()));
}

// On the idle pad that feeds an encoder: restarts the encoder with `options` as its option
// string. The link is made again so that the feed sends its caps and segment to the encoder,
// which forgot them when it stopped.
GstPadProbeReturn restart_with_options(GstPad* feed, GstPadProbeInfo* /*info*/, gpointer held) {
  tsan::taken_back(held);  // from the caller's thread, behind the pad's lock
  const tsan::HandOverOnReturn to_destroy(held);
  const std::string& options = *static_cast<std::string*>(held);
  GstPad* sink = gst_pad_get_peer(feed);
  GstElement* encoder = sink != nullptr ? gst_pad_get_parent_element(sink) : nullptr;
  if (encoder != nullptr && gst_pad_unlink(feed, sink)) {
    // A state change of the pipeline's own (one still on its way to PLAYING) would start the
    // encoder again before it has the string: locked, the pipeline passes it by, and its state
    // lock holds back one that had already passed the lock's test.
    GST_STATE_LOCK(encoder);
    gst_element_set_locked_state(encoder, TRUE);
    gst_element_set_state(encoder, GST_STATE_READY);
    const bool given = give_options(encoder, options);
    gst_element_set_locked_state(encoder, FALSE);
    GST_STATE_UNLOCK(encoder);
    gst_element_sync_state_with_parent(encoder);
    gst_pad_link(feed, sink);
    if (!given) report_refused(encoder, options);
  }
  if (encoder != nullptr) gst_object_unref(encoder);
  if (sink != nullptr) gst_object_unref(sink);
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

void set_encoder_bitrate(GstElement* encoder, const VideoCodecSetting& codec, unsigned bps) {
  // No floor above the target: a layer's cap may be lower than what its encoder codes well.
  if (codec.kind != VideoCodecKind::kVp8) {
    // Their bitrate is in kbit/s: to the nearest, where a 9 kbit/s layer's 6.4 went out as 6.
    g_object_set(encoder, "bitrate", std::max((bps + 500) / 1000, 1U), nullptr);
    return;
  }
  const unsigned total = std::max(bps, 1000U);
  g_object_set(encoder, "target-bitrate", static_cast<int>(total), nullptr);
  if (codec.temporal_layers > 1) {
    std::vector<int> rates;
    for (double share : temporal_shares(codec.temporal_layers))
      rates.push_back(static_cast<int>(share * total));
    set_int_array(encoder, "temporal-scalability-target-bitrate", rates);
  }
}

void set_encoder_ceiling(GstElement* encoder, const VideoCodecSetting& codec, unsigned bps) {
  if (codec.kind != VideoCodecKind::kH265) return;
  // Half a second of buffer at the ceiling: what x265 saved while short of its target it may
  // spend at once, which with a second's buffer took a few seconds over the cap.
  const std::string kbps = std::to_string(std::max(bps / 1000, 1U));
  const std::string buffer = std::to_string(std::max(bps / 2000, 1U));
  const std::string options = "vbv-maxrate=" + kbps + ":vbv-bufsize=" + buffer;
  GST_OBJECT_LOCK(encoder);
  const bool stopped = GST_STATE(encoder) <= GST_STATE_READY;
  GST_OBJECT_UNLOCK(encoder);
  GstPad* sink = gst_element_get_static_pad(encoder, "sink");
  GstPad* feed = sink != nullptr ? gst_pad_get_peer(sink) : nullptr;
  // A stopped encoder that started meanwhile refuses the string, and is restarted like one
  // that plays.
  const bool given = (stopped || feed == nullptr) && give_options(encoder, options);
  if (!given && feed == nullptr) {
    report_refused(encoder, options);
  } else if (!given) {
    // x265enc refuses its option string while it plays: it is stopped between two frames,
    // given the string and started again, which costs the key frame a new rate costs anyway.
    auto* held = new std::string(options);
    tsan::handed_over(held);  // to the streaming thread the probe runs on
    gst_pad_add_probe(feed, GST_PAD_PROBE_TYPE_IDLE, &restart_with_options, held, [](gpointer p) {
      tsan::taken_back(p);
      delete static_cast<std::string*>(p);
    });
  }
  if (feed != nullptr) gst_object_unref(feed);
  if (sink != nullptr) gst_object_unref(sink);
}

// VP8 temporal layers as libwebrtc codes them: layer 0 refers to and updates only the last
// frame of layer 0, layer 1 (of three) only the golden frame, the top layer updates nothing,
// so dropping the layers above any one leaves a stream that decodes.
void set_temporal_layers(GstElement* encoder, unsigned layers) {
  if (layers < 2) return;
  const GType flags_type = g_type_from_name("GstVPXEncTsLayerFlags");
  constexpr const char* kBase = "no-ref-golden+no-ref-alt+no-upd-golden+no-upd-alt";
  constexpr const char* kTop = "no-upd-last+no-upd-golden+no-upd-alt+no-upd-entropy";
  constexpr const char* kMiddle = "no-ref-alt+no-upd-last+no-upd-alt";
  std::vector<int> ids;
  std::vector<int> decimators;
  std::vector<const char*> flags;
  std::vector<const char*> sync;
  if (layers == 2) {
    ids = {0, 1};
    decimators = {2, 1};
    flags = {kBase, "no-ref-golden+no-ref-alt+no-upd-last+no-upd-golden+no-upd-alt+no-upd-entropy"};
    sync = {"false", "true"};
  } else {
    ids = {0, 2, 1, 2};
    decimators = {4, 2, 1};
    flags = {kBase, "no-ref-golden+no-ref-alt+no-upd-last+no-upd-golden+no-upd-alt+no-upd-entropy",
             kMiddle, kTop};
    sync = {"false", "true", "true", "false"};
  }
  g_object_set(encoder, "temporal-scalability-number-layers", static_cast<int>(layers),
               "temporal-scalability-periodicity", static_cast<int>(ids.size()), nullptr);
  set_int_array(encoder, "temporal-scalability-layer-id", ids);
  set_int_array(encoder, "temporal-scalability-rate-decimator", decimators);
  if (flags_type != 0)
    set_value_array(encoder, "temporal-scalability-layer-flags", flags_type, flags);
  set_value_array(encoder, "temporal-scalability-layer-sync-flags", G_TYPE_BOOLEAN, sync);
}

unsigned vp8_min_quantizer(unsigned target_bps, bool held) {
  constexpr unsigned kLowRateBps = 300000;
  constexpr unsigned kDefault = 4;  // vp8enc's own
  constexpr unsigned kLowRate = 50;
  return held && target_bps < kLowRateBps ? kLowRate : kDefault;
}

unsigned vp8_max_intra_percent(double fps) {
  constexpr double kKeyFrameSeconds = 0.1;
  constexpr unsigned kFewestFrames = 3;
  const double frames = std::max<double>(kKeyFrameSeconds * fps, kFewestFrames);
  return static_cast<unsigned>(frames * 100 + 0.5);
}

int vp8_quantizer_index(unsigned step) {
  return kVp8Index[std::min<std::size_t>(step, kVp8Index.size() - 1)];
}

bool held_by_rate(const CodedPeriod& p) {
  // Some of the pictures fed were skipped.
  if (p.frames_in > 0 &&
      static_cast<double>(p.frames_out) < 0.95 * static_cast<double>(p.frames_in))
    return true;
  // A plain picture, which needs less than its rate, is coded near the finest.
  if (p.frames_out == 0 || p.mean_qp < 0.5 * p.worst_qp) return false;
  // Pinned at a floor in the upper half, the quantizer says nothing of the rate; what the
  // layer spends does: an encoder its rate holds spends about all of it.
  constexpr double kNearFloor = 4;
  constexpr double kAffordedShare = 0.5;
  const bool at_floor = p.floor_qp >= 0.5 * p.worst_qp && p.mean_qp < p.floor_qp + kNearFloor;
  return !(at_floor && p.sent_share < kAffordedShare);
}

unsigned vp8_key_frame_min_quantizer(int delta_index, unsigned regular) {
  constexpr int kFiner = 32;
  if (delta_index < 0) return regular;
  const int floor = std::max(delta_index - kFiner, 0);
  // The coarsest step still at or under the floor: never coarser than the pictures' own.
  unsigned step = 0;
  while (step + 1 < kVp8Index.size() && kVp8Index[step + 1] <= floor) ++step;
  return std::max(step, regular);
}

unsigned encoder_share(unsigned rtp_bps, double max_fps) {
  constexpr double kHeaderBits = 30 * 8;
  const double fps = max_fps > 0 ? max_fps : 30;
  const double headers = kHeaderBits * (fps + rtp_bps / (8.0 * 1100));
  return static_cast<unsigned>(std::max(rtp_bps - headers, rtp_bps / 2.0));
}

}  // namespace ploxa::webrtc
