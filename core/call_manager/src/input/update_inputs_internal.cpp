/*
 * Resolves a queued inputs update and starts the media work for it. The new settings are worked
 * out on a copy of the store, then compared with the old settings and the tracks in use to see
 * whether the media must be reopened. Opening runs in a background task, whose result comes back
 * as a response event carrying the responder, the opened media and the candidate store. Until that
 * event is handled, the store in the call state keeps its old value.
 */
#include "custom_track_id.h"
#include "ploxa/api_settings/debug.h"
#include "ploxa/api_settings/publishing/encodings_processing.h"
#include "ploxa/call_manager/actor/background_task.h"
#include "ploxa/call_manager/input/common.h"
#include "ploxa/call_manager/input/handle_update_inputs_response.h"
#include "ploxa/call_manager/input/local_tracks.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

namespace {

// Compares the track really in use with the wanted settings. A mismatch between track and enabled
// flag is outdated at once: a track with the camera now off, or no track with it now on. No track
// and camera off is up to date even if other camera settings changed, since they matter only while
// there is a track.
bool camera_outdated(bool has_track, const api_settings::PloxaInputSettings& previous,
                     const api_settings::PloxaInputSettings& next) {
  if (has_track != next.camera.is_enabled) return true;
  return has_track &&
         (!previous.camera.is_enabled || previous.camera.settings != next.camera.settings);
}

bool microphone_outdated(bool has_track, const api_settings::PloxaInputSettings& previous,
                         const api_settings::PloxaInputSettings& next) {
  if (has_track != next.microphone.is_enabled) return true;
  // Device id and constraints, or the custom track, are all part of the settings' equality.
  return has_track && (!previous.microphone.is_enabled ||
                       previous.microphone.settings != next.microphone.settings);
}

// Everything is taken by value because the coroutine may run after the handler has returned, when
// references to its locals would dangle.
boost::asio::awaitable<CallManagerEventHandleUpdateInputsResponse> open_media(
    std::shared_ptr<HostMedia> host, TrackRepositoryAccess tracks,
    CallManagerEventResponder<events::InputsOutcome> responder, UpdateInputsState state) {
  // The media is opened before the state is moved into the response, since the call reads the
  // resolved settings from it.
  auto opened =
      input::open_input_media(*host, tracks, state.resolved_settings, state.media_outdated);
  co_return CallManagerEventHandleUpdateInputsResponse{std::move(responder), std::move(opened),
                                                       std::move(state)};
}

}  // namespace

Unit CallManagerEventUpdateInputsInternal::on_handle(CallManagerEventUpdateInputsInternal event,
                                                     CallManagerState& state) {
  auto& params = event.params;
  // Kept from before the update, both for the comparisons below and for the response handler.
  const auto previous = state.inputs.settings.resolved();
  PLOXA_DEBUG(kLogTarget, "Resolving input settings with context: {} and input settings: {}",
              "InputSettingsDefaultDependencies", "PloxaInputSettingsUpdate");
  // The camera published again as the adaptive HEVC custom track.
  auto update = api_settings::process_input_settings(params.input_settings_update);
  // Stored only once the media step succeeded.
  api_settings::InputSettingsStore candidate = state.inputs.settings;
  auto resolved = candidate.update(update, params.input_settings_default_dependencies);
  PLOXA_DEBUG(kLogTarget, "Resolved input settings {}", api_settings::debug_string(resolved));

  // A missing local participant counts as having no tracks, so an enabled camera or microphone
  // then makes the media outdated.
  auto local = state.participants.participants.find(state.local_peer_id());
  const bool camera_track =
      local != state.participants.participants.end() && local->second.media.camera.track != nullptr;
  const bool microphone_track = local != state.participants.participants.end() &&
                                local->second.media.microphone.track != nullptr;
  UpdateInputsState inputs_state;
  inputs_state.initial_resolved_settings = previous;
  inputs_state.has_changed = resolved.changed();
  inputs_state.resolved_settings = resolved.settings;
  // One outdated input is enough to reopen the media, because camera and microphone share one
  // stream. For example, a changed microphone id alone marks it outdated although the camera still
  // matches.
  inputs_state.media_outdated = camera_outdated(camera_track, previous, resolved.settings) ||
                                microphone_outdated(microphone_track, previous, resolved.settings);
  inputs_state.force_republish = params.force_republish;
  inputs_state.is_remote_driven_update = params.is_remote_driven_update;
  // The candidate travels with the task, so a failed media step can drop it without anything to
  // roll back.
  inputs_state.settings_store = std::move(candidate);
  // Returning after this means only that the work has started; the caller's answer depends on the
  // responder handed over here.
  state.event_helper.spawn_background_task(open_media(state.host_media, state.track_repository,
                                                      std::move(params.responder),
                                                      std::move(inputs_state)));
  return {};
}

}  // namespace ploxa::call_manager::events
