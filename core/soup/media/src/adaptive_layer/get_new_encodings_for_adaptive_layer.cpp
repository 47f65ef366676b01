#include <algorithm>
#include <cmath>
#include <limits>

#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {

namespace {

// Budgets stay in 64 bits: a target or bandwidth beyond 32 bits must not wrap.
std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMax = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(value, -kMax, kMax));
}

}  // namespace

float single_layer_scale(std::int64_t bitrate) {
  if (bitrate >= 1400000) return 1.0f;
  if (bitrate >= 900000) return 1.3333f;
  if (bitrate >= 500000) return 2.0f;
  if (bitrate >= 250000) return 3.0f;
  return 4.0f;
}

std::optional<Encodings> get_new_encodings_for_adaptive_layer(
    const api_settings::CustomVideoEncodingsSettings& encodings_setting,
    const std::vector<std::uint32_t>& layers, std::uint32_t target_for_all_top_layers,
    const BitrateTargets& targets, double available_outgoing_bitrate,
    const SfuAdaptiveLayerProcessor& processor) {
  Encodings encodings = encodings_setting.to_encodings_vec();
  // An empty layer list names no top layer: nothing to send.
  if (layers.empty() || layers.size() > encodings.size()) return std::nullopt;
  const std::size_t top = layers.back();
  if (top >= encodings.size()) return std::nullopt;

  std::int64_t lower_sum = 0;
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    const bool active = std::find(layers.begin(), layers.end(), i) != layers.end();
    encodings[i].active = active;
    // A lower layer without a maximum bitrate counts as 0, as the send targets count it.
    if (active && i != top) lower_sum += encodings[i].max_bitrate.value_or(0);
  }

  const auto top_target = static_cast<std::int64_t>(targets.cur_top_layers_send_bitrate_target);
  const auto cam_top =
      static_cast<std::int64_t>(targets.cur_cam_video_top_layer_send_bitrate_target);
  const auto total = static_cast<double>(targets.cur_total_send_bitrate_target);
  const auto cam_total = static_cast<double>(targets.cur_total_cam_video_send_bitrate_target);
  const std::int64_t target_budget =
      static_cast<std::int64_t>(target_for_all_top_layers) - (top_target - cam_top);
  const std::int64_t available_budget =
      saturate(available_outgoing_bitrate - (total - cam_total) - static_cast<double>(lower_sum));
  const std::int64_t maximum = processor.maximum_bitrate;
  const std::int64_t minimum = processor.minimum_camera_bitrate;

  auto& top_encoding = encodings[top];
  if (layers.size() == 1) {
    std::int64_t bitrate = std::max<std::int64_t>(std::min(target_budget, available_budget), 0);
    // The maximum wins when the SFU sets it below the camera's minimum.
    bitrate = std::min(std::max(bitrate, minimum), maximum);
    top_encoding.scale_resolution_down_by = single_layer_scale(bitrate);
    // What the link carries bounds the layer as the target does: a cap above it only had the
    // encoder send into a full link. Without a figure for the link, the maximum.
    const bool unknown = std::isnan(available_outgoing_bitrate);
    top_encoding.max_bitrate = static_cast<std::uint32_t>(
        unknown && target_budget >= available_budget ? maximum : bitrate);
    return encodings;
  }

  const auto budget =
      static_cast<std::uint32_t>(std::min(std::max<std::int64_t>(target_budget, 0), maximum));
  if (top_encoding.max_bitrate && budget < *top_encoding.max_bitrate) {
    if (top == 2 && (!encodings[1].max_bitrate || budget >= *encodings[1].max_bitrate)) {
      encodings[2].active = false;
      encodings[1].active = true;
      encodings[1].max_bitrate = budget;
    } else {
      for (std::size_t i = 0; i < encodings.size(); ++i) encodings[i].active = i == 0;
    }
  } else {
    top_encoding.max_bitrate = budget;
  }
  return encodings;
}

}  // namespace ploxa::soup::media::adaptive_layer
