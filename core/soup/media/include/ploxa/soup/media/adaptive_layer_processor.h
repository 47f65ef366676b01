// `SfuAdaptiveLayerProcessor`: adapts the camera's simulcast encodings ("cam-video") to the
// bandwidth the connection offers and to the bitrate the SFU asks for.
//
// Pure decisions: the media session manager owns one processor, feeds it the SFU's
// "sendSettings" messages, statistics samples and a view of its producers, and applies the
// step it gets back to the camera producer's RTP sender. Once an application succeeds it
// reports back with `on_encodings_applied` / `on_adaptive_layer_restored`; a failed one is only
// logged and leaves the processor as it was, so the next sample tries again. A producer found
// closed, paused or without track when applying is skipped with a warning ("Bailing, not
// applying new encoding parameters, ...").
//
//   AdaptiveLayerStep step = handle_adaptive_layer_new_stats(processor, bitrate, ctx);
//   if (auto* apply = std::get_if<AdaptiveLayerApply>(&step)) { /* set encodings, then */
//     on_encodings_applied(processor, *apply); }
//
// Plain values; owned and used by one task queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/soup/messages/top_level.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::soup::media::adaptive_layer {

using Encodings = std::vector<mediasoupclient::RtpEncodingParameters>;
using UtcTime = std::chrono::system_clock::time_point;

inline constexpr std::size_t kStatsHistory = 3;
inline constexpr double kDefaultAvailableBitrate = 4000000.0;
inline constexpr double kDefaultSmoothingFactor = 0.95;
inline constexpr std::int64_t kDefaultIntervalMs = 10000;
inline constexpr std::uint32_t kDefaultTargetBitrate = 2500000;
inline constexpr std::uint32_t kDefaultMaximumBitrate = 2000000;
inline constexpr std::uint32_t kMinimumCameraBitrate = 200000;
inline constexpr std::uint32_t kDefaultAudioBitrate = 32000;

struct SfuAdaptiveLayerProcessor {
  std::deque<double> stats_history;  // available outgoing bitrate per sample, oldest first
  std::optional<std::vector<std::uint32_t>> layers;
  std::optional<Encodings> current_encodings;
  std::optional<std::uint32_t> target_bitrate;
  UtcTime last_change{};
  std::uint32_t minimum_camera_bitrate = kMinimumCameraBitrate;
  std::uint32_t maximum_bitrate = kDefaultMaximumBitrate;
  bool enabled = false;

  // Keeps layers, target and maximum bitrate.
  void clear();
  void add_stats(double available_outgoing_bitrate);
};

// The available outgoing bitrate of a statistics sample; 0 when it has none.
double available_outgoing_bitrate(const telemetry::CalculatedReport& sample);

// One producer of the media session manager as the processor sees it.
enum class ProducerKind : std::uint8_t { Audio, Video };
struct ProducerView {
  std::optional<std::string> media_tag;
  ProducerKind kind = ProducerKind::Video;
  bool closed = false;
  bool paused = false;
  bool has_track = true;
  std::optional<Encodings> encodings;  // its RTP sender's current ones; absent without sender
};

// Sums kept in 64 bits: many producers' u32 bitrates may exceed 32 bits.
struct BitrateTargets {
  std::uint64_t cur_total_send_bitrate_target = 0;
  std::uint64_t cur_total_cam_video_send_bitrate_target = 0;
  std::uint64_t cur_top_layers_send_bitrate_target = 0;
  std::uint64_t cur_cam_video_top_layer_send_bitrate_target = 0;
  float cur_cam_video_top_layer_scale_resolution_target = 0.0f;
  friend bool operator==(const BitrateTargets&, const BitrateTargets&) = default;
};
std::string debug_string(const BitrateTargets& targets);

// What the media session manager does with the "cam-video" producer.
struct AdaptiveLayerNoChange {};
struct AdaptiveLayerApply {  // then `on_encodings_applied`
  Encodings encodings;
  UtcTime now;
};
struct AdaptiveLayerRestore {  // the configured encodings; then `on_adaptive_layer_restored`
  Encodings encodings;
};
using AdaptiveLayerStep =
    std::variant<AdaptiveLayerNoChange, AdaptiveLayerApply, AdaptiveLayerRestore>;

// What an evaluation reads besides the processor.
struct AdaptiveLayerContext {
  const api_settings::PloxaPublishingSettings& publishing;
  const std::vector<ProducerView>& producers;
  std::string_view client_library;  // of the about-client record
  UtcTime now;
};

bool can_we_enable_adaptive_layer(const api_settings::PloxaVideoSendSettings& camera,
                                  std::string_view client_library);
bool is_camera_producer_active(const std::vector<ProducerView>& producers);
std::optional<BitrateTargets> get_current_send_bitrate_targets(
    const std::vector<ProducerView>& producers,
    const api_settings::PloxaPublishingSettings& publishing);
std::optional<Encodings> get_new_encodings_for_adaptive_layer(
    const api_settings::CustomVideoEncodingsSettings& encodings_setting,
    const std::vector<std::uint32_t>& layers, std::uint32_t target_for_all_top_layers,
    const BitrateTargets& targets, double available_outgoing_bitrate,
    const SfuAdaptiveLayerProcessor& processor);
// Resolution scale of a single active layer sent at `bitrate`.
float single_layer_scale(std::int64_t bitrate);

AdaptiveLayerStep process_send_settings_message(
    const soup::messages::AdaptiveLayerSendSettings& msg, SfuAdaptiveLayerProcessor& processor,
    const AdaptiveLayerContext& ctx);
AdaptiveLayerStep disable_adaptive_layer(const api_settings::PloxaVideoSendSettings& camera);
void on_encodings_applied(SfuAdaptiveLayerProcessor& processor, const AdaptiveLayerApply& applied);
// Also what to do when there is no "cam-video" producer to restore.
void on_adaptive_layer_restored(SfuAdaptiveLayerProcessor& processor);

// The bodies of the media session manager's three adaptive-layer actions.
AdaptiveLayerStep handle_adaptive_layer_send_settings(
    const soup::messages::AdaptiveLayerSendSettings& msg, SfuAdaptiveLayerProcessor& processor,
    const AdaptiveLayerContext& ctx);
AdaptiveLayerStep handle_adaptive_layer_new_stats(double available_outgoing_bitrate,
                                                  SfuAdaptiveLayerProcessor& processor,
                                                  const AdaptiveLayerContext& ctx);
AdaptiveLayerStep update_adaptive_layer_processor_state(bool allow_adaptive_layers,
                                                        SfuAdaptiveLayerProcessor& processor,
                                                        const AdaptiveLayerContext& ctx);

// The effective camera send settings (an unset camera record counts as all defaults).
api_settings::PloxaVideoSendSettings camera_send_settings(
    const api_settings::PloxaPublishingSettings& publishing);

// Unchanged since the processor lived in the call manager: log filters name it.
inline constexpr std::string_view kLogTarget = "ploxa::call_manager::adaptive_layer";

}  // namespace ploxa::soup::media::adaptive_layer
