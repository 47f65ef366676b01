/*
 * Registers or removes a named custom track and queues the input settings update that goes with
 * it. Both operations first change state.inputs.custom_tracks, then build an update with a single
 * custom audio or video entry and pass it to queue_inputs_update together with the responder. The
 * answer is therefore left to the queued update, except when a create is refused for a taken name.
 */
#include "custom_track_events.h"

namespace ploxa::call_manager::events::input {

namespace {

api_settings::PloxaInputSettingsUpdate custom_update(
    CustomKind kind, const std::string& name, api_settings::MediaCustomInputSettingsUpdate entry) {
  api_settings::PloxaInputSettingsUpdate update;
  auto& map = kind == CustomKind::Audio ? update.custom_audio : update.custom_video;
  map.emplace(name, std::move(entry));
  return update;
}

}  // namespace

void custom_track_create_or_update(CallManagerState& state, CustomKind kind,
                                   CustomTrackCreateOrUpdate action, std::string name,
                                   webrtc::MediaStreamTrack track, bool ignore_audio_level,
                                   CallManagerEventResponder<InputsOutcome> responder) {
  auto& registered = state.inputs.custom_tracks;
  // Only Create refuses a taken name; Update replaces the track under it, or adds one if the name
  // is new.
  if (action == CustomTrackCreateOrUpdate::Create && registered.contains(name)) {
    std::move(responder).respond(InputsError(InputsError::TrackNameAlreadyInUse{name}));
    return;
  }
  // Read before the track is moved into the entry below, as the queued update names the track by
  // this id.
  const std::string track_id = track->id();
  // The repository counts holders by id: registering the same track again before the old
  // registration goes keeps it stored.
  state::RegisteredCustomTrack entry(std::move(track), ignore_audio_level, state.track_repository);
  registered.insert_or_assign(name, std::move(entry));
  queue_inputs_update(
      state,
      custom_update(kind, name,
                    api_settings::MediaCustomInputSettingsUpdate::create_or_update({track_id})),
      current_input_settings_default_dependencies(state), false, false, std::move(responder));
}

void custom_track_remove(CallManagerState& state, CustomKind kind, std::string name,
                         CallManagerEventResponder<InputsOutcome> responder) {
  // Nothing sends or pauses a track once it is unregistered, so its producer stops here.
  if (state.inputs.custom_tracks.erase(name) > 0) {
    state.mediasoup_emitter->pause_producer(
        kind == CustomKind::Audio ? "pause custom audio track" : "pause custom video track",
        core_types::MediaTag::tag(name), true);
  }
  // Queued even when no track was registered under the name, so the removal of the settings entry
  // is requested in either case.
  queue_inputs_update(
      state, custom_update(kind, name, api_settings::MediaCustomInputSettingsUpdate::remove()),
      current_input_settings_default_dependencies(state), false, false, std::move(responder));
}

}  // namespace ploxa::call_manager::events::input
