/*
 * Turns one send-settings message into a step: nothing, the disabling of the adaptive layer, or
 * new camera encodings. It compares the averaged bandwidth and the target with what is being sent,
 * and computes encodings when a change is due or the processor is not enabled yet. Layers, maximum
 * and target are stored in the processor on the way and stay there even if the step turns out
 * empty. Being enabled and the time of the change are not recorded here, as the step still has to
 * be applied.
 */
#include <cmath>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {

namespace {

// The mean of the non-zero samples once three of them are known.
double available_bitrate(const SfuAdaptiveLayerProcessor& processor) {
  double sum = 0;
  std::size_t count = 0;
  for (double sample : processor.stats_history) {
    if (sample != 0) {
      sum += sample;
      ++count;
    }
  }
  // add_stats keeps at most kStatsHistory samples, so a single zero in the window is enough to
  // fall back to the default.
  return count >= kStatsHistory ? sum / static_cast<double>(count) : kDefaultAvailableBitrate;
}

}  // namespace

AdaptiveLayerStep process_send_settings_message(
    const soup::messages::AdaptiveLayerSendSettings& msg, SfuAdaptiveLayerProcessor& processor,
    const AdaptiveLayerContext& ctx) {
  const auto camera = camera_send_settings(ctx.publishing);
  const bool enable = msg.tracks.cam_video.enable_adaptive_layer;
  if (enable && !can_we_enable_adaptive_layer(camera, ctx.client_library)) return {};
  if (!camera.allow_adaptive_layers.make_value()) return {};
  if (!enable) return disable_adaptive_layer(camera);

  const std::int64_t interval =
      msg.minimum_interval_before_changing_encodings.value_or(kDefaultIntervalMs);
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now - processor.last_change);
  // Only an enabled processor waits. With an interval of 5000 ms, a message 5000 ms after the last
  // change is still dropped and one at 5001 ms goes on.
  if (processor.enabled && since.count() <= interval) return {};

  const auto encodings_setting = camera.encodings.make_value();
  if (msg.tracks.cam_video.layers) processor.layers = msg.tracks.cam_video.layers;
  // Without layers from this or an earlier message, the highest encoding is taken: three encodings
  // give {2}. No encodings give {0}, which get_new_encodings_for_adaptive_layer turns down.
  if (!processor.layers) {
    const std::size_t n = encodings_setting.to_encodings_vec().size();
    processor.layers = std::vector<std::uint32_t>{n == 0 ? 0u : static_cast<std::uint32_t>(n - 1)};
  }
  const std::vector<std::uint32_t> layers = *processor.layers;
  if (msg.tracks.cam_video.max_bitrate)
    processor.maximum_bitrate = *msg.tracks.cam_video.max_bitrate;

  const double available = available_bitrate(processor);
  const auto targets = get_current_send_bitrate_targets(ctx.producers, ctx.publishing);
  if (!targets) return {};
  if (msg.target_bitrate) processor.target_bitrate = msg.target_bitrate;
  const std::uint32_t target = processor.target_bitrate.value_or(kDefaultTargetBitrate);
  if (!is_camera_producer_active(ctx.producers)) return {};

  // A smoothness factor of 10 gives 0.9.
  const double factor = msg.bitrate_smoothness_factor
                            ? 1.0 - static_cast<double>(*msg.bitrate_smoothness_factor) / 100.0
                            : kDefaultSmoothingFactor;
  const auto total = static_cast<double>(targets->cur_total_send_bitrate_target);
  const auto top = static_cast<double>(targets->cur_top_layers_send_bitrate_target);
  const auto cam_total = targets->cur_total_cam_video_send_bitrate_target;
  const auto cam_top = targets->cur_cam_video_top_layer_send_bitrate_target;
  // The factor is applied to opposite sides in the two tests, which leaves a band without changes.
  // With 0.9 and a total of 1000000, bandwidth asks for lowering below 900000 and allows raising
  // above about 1111111.
  const bool lower = (factor * total > available ||
                      static_cast<double>(target) < std::floor(std::max(factor * top, 0.0))) &&
                     cam_total > processor.minimum_camera_bitrate;
  const bool raise =
      available * factor > total && factor * target > top && cam_top < processor.maximum_bitrate;
  // A camera already at its maximum cannot raise, so a leftover downscale needs its own trigger.
  const bool fix_scale = layers.size() == 1 && cam_top == processor.maximum_bitrate &&
                         targets->cur_cam_video_top_layer_scale_resolution_target != 1.0f;
  if (!lower && !raise && !fix_scale && processor.enabled) return {};

  auto encodings = get_new_encodings_for_adaptive_layer(encodings_setting, layers, target, *targets,
                                                        available, processor);
  // Equal encodings give no step. A single layer capped at 900000 keeps a scale of 1.3333, so
  // fix_scale holds again each time and would otherwise reapply the same values.
  if (!encodings || processor.current_encodings == encodings) return {};

  PLOXA_INFO(kLogTarget,
             "Updating adaptive layer, parameters received, available_outgoing_bitrate:{}, "
             "target_bitrate_for_all_top_layers:{}, bitrate_targets:{}, send_settings_msg:{}",
             available, target, debug_string(*targets), soup::messages::debug_string(msg));
  PLOXA_INFO(kLogTarget, "Updating adaptive layer, new encodings: {}",
             mediasoupclient::debug_string(*encodings));
  if (!processor.enabled) PLOXA_INFO(kLogTarget, "Enabling adaptive layer for track cam-video");
  return AdaptiveLayerApply{std::move(*encodings), ctx.now};
}

}  // namespace ploxa::soup::media::adaptive_layer
