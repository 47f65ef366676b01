/*
 * Sums the bitrates the producers aim for, in one pass: the configured rate for audio, the maximum
 * of each active encoding for video. The same pass fills the overall total, the sum of top layers
 * and the camera's own figures. Closed, paused and trackless producers are left out.
 */
#include <algorithm>

#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {

namespace {

template <class TrackSettings>
std::uint64_t configured_audio_bitrate(const TrackSettings& track) {
  return track.make_value().send_settings.make_value().config().effective_bitrate().value_or(
      kDefaultAudioBitrate);
}

std::uint64_t audio_estimate(const ProducerView& p,
                             const api_settings::PloxaPublishingSettings& publishing) {
  if (!p.media_tag) return 0;
  if (*p.media_tag == "cam-audio") return configured_audio_bitrate(publishing.microphone);
  auto custom = publishing.custom_audio.find(*p.media_tag);
  if (custom != publishing.custom_audio.end()) return configured_audio_bitrate(custom->second);
  return 0;
}

}  // namespace

std::optional<BitrateTargets> get_current_send_bitrate_targets(
    const std::vector<ProducerView>& producers,
    const api_settings::PloxaPublishingSettings& publishing) {
  BitrateTargets t;
  for (const auto& p : producers) {
    if (p.closed || p.paused || !p.has_track) continue;
    if (p.kind == ProducerKind::Audio) {
      const std::uint64_t estimate = audio_estimate(p, publishing);
      t.cur_total_send_bitrate_target += estimate;
      t.cur_top_layers_send_bitrate_target += estimate;
      continue;
    }
    if (!p.encodings) continue;
    const bool camera = p.media_tag == "cam-video";
    // Active cam-video encodings of 100000, 300000 and 900000 add 1300000 to both totals, but only
    // 900000 to the top layers' sum.
    std::uint64_t highest = 0;
    for (const auto& e : *p.encodings) {
      if (!e.active.value_or(true)) continue;
      const std::uint64_t m = e.max_bitrate.value_or(0);
      t.cur_total_send_bitrate_target += m;
      if (camera) t.cur_total_cam_video_send_bitrate_target += m;
      // Strictly greater, so the first of equal maxima stays the top layer, and an encoding
      // without a maximum never becomes it.
      if (m > highest) {
        highest = m;
        if (camera && e.scale_resolution_down_by) {
          t.cur_cam_video_top_layer_scale_resolution_target = *e.scale_resolution_down_by;
        }
      }
    }
    t.cur_top_layers_send_bitrate_target += highest;
    if (camera) t.cur_cam_video_top_layer_send_bitrate_target = highest;
  }
  // A zero sum means no targets, even if producers are sending.
  if (t.cur_total_send_bitrate_target == 0) return std::nullopt;
  return t;
}

}  // namespace ploxa::soup::media::adaptive_layer
