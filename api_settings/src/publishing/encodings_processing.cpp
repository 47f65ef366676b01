/*
 * Turns the adaptive encodings mode of the camera into two tracks: the camera itself, sent as
 * H264, and an extra custom video track under kTrack, sent as H265. process_publishing_settings
 * decides from the camera's settings whether the extra track is present, while
 * process_input_settings registers an input under the same name. Both change a copy and return it,
 * so the caller's settings stay as they were.
 */
#include "ploxa/api_settings/publishing/encodings_processing.h"

#include "ploxa/api_settings/subscription/settings.h"

namespace ploxa::api_settings {
namespace {

const std::string kTrack(kAdaptiveHevcTrack);

// The camera's send settings when all three levels hold a value and the encodings are the
// mode; unset or reset encodings stand for the default encodings, never the mode.
const PloxaVideoSendSettings* adaptive_send_settings(
    const TOrDefault<PloxaCameraPublishingSettings>& camera) {
  const auto* publishing = camera.get();
  if (publishing == nullptr) return nullptr;
  const auto* send = publishing->send_settings.get();
  if (send == nullptr) return nullptr;
  const auto* encodings = send->encodings.get();
  if (encodings == nullptr || !encodings->is_preset()) return nullptr;
  return send;
}

// An unset or reset quality counts as High, so the extra track is dropped when some other quality
// is asked for outright.
bool wants_adaptive_track(const TOrDefault<VideoQualitySetting, HighQuality>& max_quality) {
  const auto* quality = max_quality.get();
  return quality == nullptr || *quality == VideoQualitySetting::High;
}

// Takes the camera's own is_publishing, so the extra track is switched on and off together with
// the camera.
PloxaCustomVideoTrackPublishingSettings adaptive_track(
    const TOrDefault<bool, TrueByDefault>& is_publishing) {
  RtpEncodingParameters high;
  high.scale_resolution_down_by = 1.0f;
  high.max_bitrate = 1000000;
  high.max_framerate = 30.0f;
  PloxaVideoSendSettings send;
  send.encodings =
      CustomVideoEncodingsSettings{CustomVideoEncodings{{{VideoQualitySetting::High, high}}}};
  send.allow_adaptive_layers = false;
  send.max_quality = VideoQualitySetting::High;
  send.preferred_codec = CodecName::H265;
  return {is_publishing, send};
}

}  // namespace

PloxaInputSettingsUpdate process_input_settings(const PloxaInputSettingsUpdate& update) {
  PloxaInputSettingsUpdate out = update;
  out.custom_video.insert_or_assign(
      kTrack, MediaCustomInputSettingsUpdate::create_or_update(MediaStreamTrackRef{"null"}));
  return out;
}

PloxaPublishingSettings process_publishing_settings(const PloxaPublishingSettings& settings) {
  PloxaPublishingSettings out = settings;
  const PloxaVideoSendSettings* adaptive = adaptive_send_settings(settings.camera);
  if (adaptive == nullptr) {
    // Clears an entry left from a time when the mode was on; erasing an absent key does nothing.
    out.custom_video.erase(kTrack);
    return out;
  }
  PloxaVideoSendSettings send = *adaptive;
  send.preferred_codec = CodecName::H264;
  // The dereference holds because a non-null `adaptive` already proves that the camera has a
  // value.
  PloxaCameraPublishingSettings camera = *settings.camera.get();
  camera.send_settings = send;
  out.camera = camera;
  if (wants_adaptive_track(send.max_quality)) {
    out.custom_video.insert_or_assign(kTrack, adaptive_track(camera.is_publishing));
  } else {
    out.custom_video.erase(kTrack);
  }
  return out;
}

}  // namespace ploxa::api_settings
