// Receive settings and subscription media settings: per kind of remote track, the
// subscription state wanted ("subscribed", "staged", "unsubscribed") and, for video, the
// highest quality to receive; gathered for the four fixed tracks and the named custom tracks
// of one participant into `SubscriptionMediaSettings`.
//
// Read strictly (except the media settings object itself), merged by the three-state rules,
// and laid over each other with `maybe_override` when a participant's own settings meet
// its profile's. Plain values; any thread. Callers: the subscription settings and profiles
// (settings.h), the change sets, and the call manager.
#pragma once

#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/fields.h"
#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/api_settings/publishing/video.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/participant_json.h"

namespace ploxa::api_settings {

using core_types::participant::PloxaTrackSubscriptionState;

struct PloxaVideoReceiveSettings {
  TOrDefault<VideoQualitySetting, HighQuality> max_quality;

  PloxaVideoReceiveSettings merge_with(const PloxaVideoReceiveSettings& update) const {
    return {max_quality.merge_with(update.max_quality)};
  }
  // Values of the override win; its Default and Reset keep the base's.
  PloxaVideoReceiveSettings override_with(const PloxaVideoReceiveSettings& over) const {
    return {over.max_quality.has_value() ? over.max_quality : max_quality};
  }
  friend bool operator==(const PloxaVideoReceiveSettings&,
                         const PloxaVideoReceiveSettings&) = default;
};

struct PloxaAudioReceiveSettings {
  PloxaAudioReceiveSettings override_with(const PloxaAudioReceiveSettings&) const { return {}; }
  friend bool operator==(PloxaAudioReceiveSettings, PloxaAudioReceiveSettings) { return true; }
};

template <class Options>
struct TrackReceiveSettings {
  TOrDefault<PloxaTrackSubscriptionState> subscription_state;  // Default/Reset: subscribed
  TOrDefault<Options> receive_settings;

  TrackReceiveSettings merge_with(const TrackReceiveSettings& update) const {
    return {subscription_state.merge_with(update.subscription_state),
            receive_settings.merge_with(update.receive_settings)};
  }
  friend bool operator==(const TrackReceiveSettings&, const TrackReceiveSettings&) = default;
};

using PloxaCameraReceiveSettings = TrackReceiveSettings<PloxaVideoReceiveSettings>;
using PloxaScreenVideoReceiveSettings = TrackReceiveSettings<PloxaVideoReceiveSettings>;
using PloxaCustomVideoTrackReceiveSettings = TrackReceiveSettings<PloxaVideoReceiveSettings>;
using PloxaMicrophoneReceiveSettings = TrackReceiveSettings<PloxaAudioReceiveSettings>;
using PloxaScreenAudioReceiveSettings = TrackReceiveSettings<PloxaAudioReceiveSettings>;
using PloxaCustomAudioTrackReceiveSettings = TrackReceiveSettings<PloxaAudioReceiveSettings>;

using CustomVideoTrackSubscriptionMediaSettingsMap =
    std::unordered_map<std::string, TOrDefault<PloxaCustomVideoTrackReceiveSettings>>;
using CustomAudioTrackSubscriptionMediaSettingsMap =
    std::unordered_map<std::string, TOrDefault<PloxaCustomAudioTrackReceiveSettings>>;

struct SubscriptionMediaSettings {
  TOrDefault<PloxaCameraReceiveSettings> camera;
  TOrDefault<PloxaMicrophoneReceiveSettings> microphone;
  TOrDefault<PloxaScreenAudioReceiveSettings> screen_audio;
  TOrDefault<PloxaScreenVideoReceiveSettings> screen_video;
  CustomVideoTrackSubscriptionMediaSettingsMap custom_video;
  CustomAudioTrackSubscriptionMediaSettingsMap custom_audio;

  // The four fixed kinds set to one state; custom tracks untouched.
  static SubscriptionMediaSettings shorthand(PloxaTrackSubscriptionState state);

  SubscriptionMediaSettings merge_with(const SubscriptionMediaSettings& update) const;
  // Lays `over` on this: only its values count; its Default and Reset never change the base.
  SubscriptionMediaSettings maybe_override(const SubscriptionMediaSettings& over) const;
  friend bool operator==(const SubscriptionMediaSettings&,
                         const SubscriptionMediaSettings&) = default;
};

ApiResult<PloxaVideoReceiveSettings> read_video_receive_settings(const nlohmann::json& value);
ApiResult<PloxaAudioReceiveSettings> read_audio_receive_settings(const nlohmann::json& value);
// The state reader of the call data model, its failure text kept.
ApiResult<PloxaTrackSubscriptionState> read_subscription_state(const nlohmann::json& value);

constexpr auto wire_record(wire_json::Tag<PloxaVideoReceiveSettings>) {
  using S = PloxaVideoReceiveSettings;
  return wire_json::record<S>(
      "PloxaVideoReceiveSettings", helpers::strict("Video receive settings is not an object"),
      wire_json::field<&S::max_quality, helpers::OrDefault<helpers::Via<&read_video_quality>>>(
          "maxQuality"));
}
constexpr auto wire_record(wire_json::Tag<PloxaAudioReceiveSettings>) {
  return wire_json::record<PloxaAudioReceiveSettings>(
      "PloxaAudioReceiveSettings", helpers::strict("Audio receive settings is not an object"));
}

// The object form of a track's receive settings (a bare state is read before it).
template <class Options>
constexpr auto wire_record(wire_json::Tag<TrackReceiveSettings<Options>>) {
  using T = TrackReceiveSettings<Options>;
  using wire_json::field;
  return wire_json::record<T>(
      "TrackReceiveSettings",
      helpers::strict("Subscription settings is not an object or a desired subscription state"),
      field<&T::subscription_state, helpers::OrDefault<helpers::Via<&read_subscription_state>>>(
          "subscriptionState"),
      field<&T::receive_settings,
            helpers::OrDefault<helpers::Via<&helpers::read_settings<Options>>>>("receiveSettings"));
}
ApiResult<TrackReceiveSettings<PloxaVideoReceiveSettings>> read_video_track_receive(
    const nlohmann::json& value);
ApiResult<TrackReceiveSettings<PloxaAudioReceiveSettings>> read_audio_track_receive(
    const nlohmann::json& value);
ApiResult<CustomVideoTrackSubscriptionMediaSettingsMap> read_custom_video_receive_map(
    const nlohmann::json& value);
ApiResult<CustomAudioTrackSubscriptionMediaSettingsMap> read_custom_audio_receive_map(
    const nlohmann::json& value);
ApiResult<SubscriptionMediaSettings> read_subscription_media_settings(const nlohmann::json& value);

nlohmann::json as_user_facing(const PloxaVideoReceiveSettings& settings);
nlohmann::json as_user_facing(const PloxaAudioReceiveSettings& settings);
template <class Options>
nlohmann::json as_user_facing(const TrackReceiveSettings<Options>& track);
nlohmann::json as_user_facing(const SubscriptionMediaSettings& media);

}  // namespace ploxa::api_settings
