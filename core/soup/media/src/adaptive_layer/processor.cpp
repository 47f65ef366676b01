/*
 * Keeps the processor's records between evaluations: add_stats fills the bandwidth window and
 * on_encodings_applied notes what the sender has taken on. A missing estimate is stored as 0, so
 * it still takes a place in the window and pushes an older sample out.
 */
#include <cmath>

#include <fmt/format.h>

#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {

// Layers, bitrate limits and target are not reset.
void SfuAdaptiveLayerProcessor::clear() {
  stats_history.clear();
  current_encodings.reset();
  enabled = false;
  last_change = UtcTime{};
}

void SfuAdaptiveLayerProcessor::add_stats(double available_outgoing_bitrate) {
  stats_history.push_back(available_outgoing_bitrate);
  while (stats_history.size() > kStatsHistory) stats_history.pop_front();
}

double available_outgoing_bitrate(const telemetry::CalculatedReport& sample) {
  // A period without an estimate has a non-finite rate, which counts as none.
  const double bitrate = sample.available_outgoing_bitrate;
  return std::isfinite(bitrate) ? bitrate : 0.0;
}

std::string debug_string(const BitrateTargets& t) {
  return fmt::format(
      "BitrateTargets {{ cur_total_send_bitrate_target: {}, "
      "cur_total_cam_video_send_bitrate_target: {}, cur_top_layers_send_bitrate_target: {}, "
      "cur_cam_video_top_layer_send_bitrate_target: {}, "
      "cur_cam_video_top_layer_scale_resolution_target: {} }}",
      t.cur_total_send_bitrate_target, t.cur_total_cam_video_send_bitrate_target,
      t.cur_top_layers_send_bitrate_target, t.cur_cam_video_top_layer_send_bitrate_target,
      t.cur_cam_video_top_layer_scale_resolution_target);
}

api_settings::PloxaVideoSendSettings camera_send_settings(
    const api_settings::PloxaPublishingSettings& publishing) {
  return publishing.camera.make_value().send_settings.make_value();
}

// Call this only once the producer has accepted the encodings: later results are compared with
// current_encodings, and the wait between changes counts from last_change. The time is that of the
// evaluation, not of the apply.
void on_encodings_applied(SfuAdaptiveLayerProcessor& processor, const AdaptiveLayerApply& applied) {
  processor.current_encodings = applied.encodings;
  processor.enabled = true;
  processor.last_change = applied.now;
}

}  // namespace ploxa::soup::media::adaptive_layer
