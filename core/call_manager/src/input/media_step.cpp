/*
 * Builds the one stream that carries both camera and microphone, mixing device tracks with custom
 * tracks from the repository. Device enumeration is refreshed on every call, even when the media
 * itself is still current. The result is only a response: no call state is changed here, so a
 * failure leaves the running media settings as they were.
 */
#include "common/errors.h"
#include "custom_track_id.h"
#include "ploxa/call_manager/input/local_tracks.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::input {

common_utils::errors::Result<MaybeRecreateCameraTrackResponse, InputsError> open_input_media(
    HostMedia& host, const TrackRepositoryAccess& tracks,
    const api_settings::PloxaInputSettings& settings, bool media_outdated) {
  MaybeRecreateCameraTrackResponse response;
  if (auto devices = host.enumerated_devices()) {
    if (*devices) {
      response.enumerated_devices = std::move(*devices).value();
    } else {
      // A failed enumeration is only logged; the response goes on without a device list.
      PLOXA_ERROR(kLogTarget, "Failed to enumerate devices: {}", devices->error().diagnostic());
    }
  }
  // The camera stream stays unset here, which tells an unchanged stream apart from a new but empty
  // one.
  if (!media_outdated) return response;
  const auto camera_custom = custom_track_id(settings.camera.settings);
  const auto microphone_custom = custom_track_id(settings.microphone.settings);
  // Devices are needed only for an enabled input without a custom track. With a custom camera and
  // the microphone off, both halves are false and the host isn't asked to open anything.
  const bool devices_wanted = (settings.camera.is_enabled && !camera_custom) ||
                              (settings.microphone.is_enabled && !microphone_custom);
  webrtc::MediaStream stream;
  auto opened = devices_wanted ? host.open_user_media(settings) : std::nullopt;
  if (opened) {
    // An error from opening devices ends the step, whereas no answer at all falls through to an
    // empty stream that can still take custom tracks.
    if (!*opened) return std::move(*opened).error();
    stream = std::move(*opened).value();
  } else {
    if (devices_wanted) PLOXA_WARN(kLogTarget, "No device access: devices are left out");
    stream = webrtc::create_media_stream();
  }
  if (!stream) return errors::inputs_local_stream("Media stream pointer is null");
  if (settings.camera.is_enabled && camera_custom) {
    auto track = resolve_custom_track(tracks, *camera_custom, "camera");
    if (!track) return std::move(track).error();
    stream->add_track(track.value());
  }
  if (settings.microphone.is_enabled && microphone_custom) {
    auto track = resolve_custom_track(tracks, *microphone_custom, "microphone");
    if (!track) return std::move(track).error();
    stream->add_track(track.value());
  }
  response.camera_stream = std::move(stream);
  return response;
}

}  // namespace ploxa::call_manager::events::input
