/*
 * Brings custom tracks from the input settings into the call. If joined, they are sent first; then
 * the local participant's custom entries are pruned, updated or added, and an updated event may
 * follow. Last, the presence gets a fresh list of the registered tracks that the publishing
 * settings admit. The participant follows the input settings, while the presence follows the
 * registered tracks and publishing settings, so the two can differ.
 */
#include "common/errors.h"
#include "ploxa/call_manager/input/local_tracks.h"
#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/publishing/common.h"

namespace ploxa::call_manager::events::input {

namespace {

using core_types::participant::MediaOffReason;
using core_types::participant::MediaState;
using core_types::participant::ParticipantMediaInfo;

// Whether the publishing settings let a registered track of that name into the presence.
template <class Map>
bool announced(const Map& map, const std::string& name) {
  // A name without a publishing entry isn't announced, but an entry that holds no settings is.
  auto entry = map.find(name);
  if (entry == map.end()) return false;
  const auto* settings = entry->second.get();
  return !settings || settings->is_publishing.make_value();
}

}  // namespace

common_utils::errors::Result<void, InputsError> set_custom_tracks(
    CallManagerState& state, const api_settings::PloxaInputSettings& settings) {
  if (state.call_state.kind == core_types::CallState::Kind::Joined) {
    publishing::common::send_custom_tracks(state);
  }
  auto& all = state.participants.participants;
  auto found = all.find(state.local_peer_id());
  // Without a local participant the presence list below isn't rebuilt either.
  if (found == all.end()) {
    return errors::inputs_local_stream("Failed to find local participant in participant state");
  }
  const auto before = found->second;
  auto& media = found->second.media;
  // Names gone from the settings are dropped before the loop, which only updates and adds.
  std::erase_if(media.custom_video,
                [&](const auto& e) { return !settings.custom_video.contains(e.first); });
  std::erase_if(media.custom_audio,
                [&](const auto& e) { return !settings.custom_audio.contains(e.first); });
  for (const auto* map : {&settings.custom_video, &settings.custom_audio}) {
    for (const auto& [name, input] : *map) {
      // A disabled input, or one whose track can't be found, is passed over and any entry it
      // already has stays as it was. One missing track therefore doesn't stop the others.
      if (!input.is_enabled) continue;
      auto track =
          resolve_custom_track(state.track_repository, input.settings.custom_track.id, "custom");
      if (!track) continue;
      const bool playable = track.value()->is_playable();
      ParticipantMediaInfo info;
      info.state = playable ? MediaState::of(MediaState::Kind::Playable)
                            : MediaState::off({MediaOffReason::User});
      info.track = participants::common::media_track(track.value());
      // An existing entry is looked up by name, video first, and only its state and track are
      // replaced, so its other fields survive. For a new name the kind of the track itself, not
      // the settings map it came from, picks the entry's map.
      if (auto v = media.custom_video.find(name); v != media.custom_video.end()) {
        v->second.state = info.state;
        v->second.track = info.track;
      } else if (auto a = media.custom_audio.find(name); a != media.custom_audio.end()) {
        a->second.state = info.state;
        a->second.track = info.track;
      } else if (track.value()->kind() == "video") {
        media.custom_video.emplace(name, std::move(info));
      } else {
        media.custom_audio.emplace(name, std::move(info));
      }
    }
  }
  participants::common::maybe_send_participant_updated_event(state.event_emitter, before,
                                                             found->second);

  core_types::presence::CustomTracks announced_tracks;
  for (const auto& [name, registered] : state.inputs.custom_tracks) {
    // The registered track's kind decides which publishing map is asked, so a video name listed
    // only under custom audio isn't announced.
    const auto kind = registered.track()->kind();
    const bool in = kind == "video" ? announced(state.publishing.custom_video, name)
                                    : announced(state.publishing.custom_audio, name);
    if (in) announced_tracks.emplace(name, core_types::presence::CustomTrack{kind});
  }
  // Replaced as a whole, so tracks that are no longer registered or published vanish from the
  // presence.
  state.presence.local.custom_tracks = std::move(announced_tracks);
  return {};
}

}  // namespace ploxa::call_manager::events::input
