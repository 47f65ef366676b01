/*
 * Turns presence data, subscription settings and subscribed tracks into the participant records
 * shown to the host, and reports changes in them. Media are rebuilt whole from a presence, while a
 * track update alters the stored participant's media in place; both paths log camera and
 * microphone changes before the host event. When a participant leaves, its subscription settings
 * move to left_settings, from where create_or_update_participant_from_presence takes them if the
 * same id comes back.
 */
#include "ploxa/call_manager/participants/common.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::participants::common {

namespace {

using common_utils::log::Field;
using common_utils::log::Level;
using core_types::MediaTag;
using core_types::PeerId;
using core_types::participant::MediaState;
using core_types::participant::Participant;
using core_types::participant::ParticipantMedia;
using core_types::participant::ParticipantMediaInfo;
using core_types::participant::PloxaTrackSubscriptionState;
using core_types::presence::PresenceData;

// Custom tracks whose names start with this are left out of both the comparison and the event in
// maybe_send_participant_updated_event.
constexpr std::string_view kOwnTrackPrefix = "custom-ploxa";

// A peer id marks the track as remote and is added to the log fields; nullopt marks it as local.
void log_track_state(std::string_view kind, const ParticipantMediaInfo& info,
                     const std::optional<PeerId>& peer) {
  std::vector<Field> fields{{"SendLog", true}};
  const std::string rendered =
      fmt::format("{} {}", info.state.as_user_facing_str(),
                  core_types::participant::subscription_state_str(info.subscribed));
  if (peer) {
    fields.push_back({"PeerId", peer->to_string()});
    PLOXA_LOG_WITH(Level::Debug, kLogTarget, fields, "remote {} track : {}", kind, rendered);
  } else {
    PLOXA_LOG_WITH(Level::Debug, kLogTarget, fields, "local {} track : {}", kind, rendered);
  }
}

// Compares the camera and microphone states only, so a change confined to a screen or custom track
// leaves no line.
void log_media_state_changes(const ParticipantMedia& old_media, const ParticipantMedia& new_media,
                             const std::optional<PeerId>& peer) {
  // Off reasons are part of the state's equality.
  if (old_media.camera.state != new_media.camera.state)
    log_track_state("camera", new_media.camera, peer);
  if (old_media.microphone.state != new_media.microphone.state)
    log_track_state("microphone", new_media.microphone, peer);
}

void drop_own_tracks(ParticipantMedia& media) {
  std::erase_if(media.custom_video,
                [](const auto& entry) { return entry.first.starts_with(kOwnTrackPrefix); });
  std::erase_if(media.custom_audio,
                [](const auto& entry) { return entry.first.starts_with(kOwnTrackPrefix); });
}

// CustomVideo and CustomAudio have no case here and take the default branch, which gives the empty
// mute state.
core_types::presence::MuteState mute_state_of(ParticipantMediaType kind,
                                              const PresenceData& presence) {
  switch (kind) {
    case ParticipantMediaType::Camera:
      return presence.video_state;
    case ParticipantMediaType::Microphone:
      return presence.audio_state;
    case ParticipantMediaType::ScreenVideo:
      return presence.get_screen_video_state();
    case ParticipantMediaType::ScreenAudio:
      return presence.get_screen_audio_state();
    default:
      return core_types::presence::MuteState::empty();
  }
}

}  // namespace

// An empty track gives a null pointer instead of a wrapper around nothing, so testing the pointer
// is enough.
MediaTrackPtr media_track(const webrtc::MediaStreamTrack& track) {
  if (!track) return nullptr;
  return std::make_shared<WebRtcMediaTrack>(track);
}

// Combines the mute state from the presence, the track the subscription store holds for this
// participant and tag, and the receive setting for the same pair. MediaState::convert_for_type
// gets these together with both participants' permissions and decides the state.
ParticipantMediaInfo make_participant_media_info_from_presence(
    SubscriptionState& subscriptions, const MediaTag& media_tag, ParticipantMediaType kind,
    const std::optional<std::string>& custom_name, const PresenceData& presence, bool is_local,
    const std::optional<ParticipantPermissions>& local_permissions) {
  const auto mute = mute_state_of(kind, presence);
  std::optional<webrtc::MediaStreamTrack> subscribed =
      subscriptions.store.get_subscribed_track({presence.id, media_tag});
  MediaTrackPtr track = subscribed ? media_track(*subscribed) : nullptr;
  // The local participant is reported as Unsubscribed without a look at the settings; for others
  // the effective setting for this tag decides.
  const PloxaTrackSubscriptionState subscription =
      is_local ? PloxaTrackSubscriptionState::Unsubscribed
               : subscription::common::get_effective_receive_settings(presence.id, media_tag,
                                                                      subscriptions.settings)
                     .state;
  MediaState state = MediaState::convert_for_type(kind, custom_name, mute, subscription,
                                                  presence.permissions, local_permissions, track,
                                                  presence.id, presence.user_id, is_local);
  // Blocked and Off entries carry no track even when the store has one; other states, such as
  // Interrupted, keep it. The kind is read here because the return moves from state.
  const bool shows_track =
      state.kind != MediaState::Kind::Blocked && state.kind != MediaState::Kind::Off;
  return {std::move(state), subscription, shows_track ? std::move(track) : nullptr};
}

// Builds each entry afresh, so a custom track that has gone from the presence is gone from the
// result too. A presence without custom tracks leaves both custom maps empty.
ParticipantMedia make_participant_media_from_presence(
    SubscriptionState& subscriptions, const PresenceData& presence, bool is_local,
    const std::optional<ParticipantPermissions>& local_permissions) {
  auto info = [&](const MediaTag& tag, ParticipantMediaType kind,
                  const std::optional<std::string>& name = std::nullopt) {
    return make_participant_media_info_from_presence(subscriptions, tag, kind, name, presence,
                                                     is_local, local_permissions);
  };
  ParticipantMedia media;
  media.camera = info(MediaTag::camera_video(), ParticipantMediaType::Camera);
  media.microphone = info(MediaTag::camera_audio(), ParticipantMediaType::Microphone);
  media.screen_video = info(MediaTag::screen_video(), ParticipantMediaType::ScreenVideo);
  media.screen_audio = info(MediaTag::screen_audio(), ParticipantMediaType::ScreenAudio);
  if (presence.custom_tracks) {
    for (const auto& [name, track] : *presence.custom_tracks) {
      // Tracks of other kinds have no place among a participant's media.
      if (track.kind == "video") {
        media.custom_video[name] =
            info(MediaTag::tag(name), ParticipantMediaType::CustomVideo, name);
      } else if (track.kind == "audio") {
        media.custom_audio[name] =
            info(MediaTag::tag(name), ParticipantMediaType::CustomAudio, name);
      }
    }
  }
  // This custom track is tied to the camera, so the two entries are reconciled once both are
  // built.
  auto hevc = media.custom_video.find(std::string(api_settings::kAdaptiveHevcTrack));
  if (hevc != media.custom_video.end()) {
    // A camera that is not Subscribed passes its subscription state on to the HEVC entry. With a
    // Subscribed camera that is Interrupted while the HEVC track is Playable, the camera entry
    // takes over the HEVC state and track, so it becomes Playable as well. Other pairings leave
    // both entries as built.
    if (media.camera.subscribed != PloxaTrackSubscriptionState::Subscribed) {
      hevc->second.subscribed = media.camera.subscribed;
    } else if (media.camera.state.kind == MediaState::Kind::Interrupted &&
               hevc->second.state.kind == MediaState::Kind::Playable) {
      media.camera.state = hevc->second.state;
      media.camera.track = hevc->second.track;
    }
  }
  return media;
}

// Works on copies, so stripping the prefixed tracks does not touch the caller's records. A change
// confined to those tracks makes the copies equal, and then nothing is logged or emitted.
void maybe_send_participant_updated_event(const ExternalEventEmitter& emitter,
                                          const Participant& old_one, Participant new_one) {
  Participant old_copy = old_one;
  drop_own_tracks(old_copy.media);
  drop_own_tracks(new_one.media);
  if (old_copy == new_one) return;
  log_media_state_changes(old_copy.media, new_one.media,
                          new_one.info.is_local ? std::nullopt : std::optional(new_one.id));
  host_events::participant_updated(emitter, new_one);
}

void participant_disconnected(CallManagerState& state, const PeerId& peer_id,
                              core_types::participant::ParticipantLeftReason reason) {
  PLOXA_LOG_WITH(Level::Info, kLogTarget,
                 (std::vector<Field>{{"PeerId", peer_id.to_string()}, {"Terse", true}}),
                 "Participant left");
  auto& participants = state.participants.participants;
  auto found = participants.find(peer_id);
  if (found != participants.end()) {
    // Moved out before the erase, because the left event still needs the record after the map has
    // dropped it.
    Participant removed = std::move(found->second);
    participants.erase(found);
    auto& settings = state.subscriptions.settings;
    // Only a peer with settings of its own gets here. They are kept for a possible return, and the
    // host hears of the changed subscriptions before it hears that the participant left.
    if (auto dropped = settings.participants.remove(peer_id)) {
      state.subscriptions.left_settings.insert_or_assign(peer_id, std::move(*dropped));
      host_events::subscriptions_updated(state.event_emitter, api_settings::view_of(settings));
    }
    // The host's renderer requests stay: a session id comes back only when that participant
    // recovered its connection, and its new tracks must reach the same renderers. Its sinks go
    // with its old tracks, as each consumer closes.
    host_events::participant_left(state.event_emitter, removed, reason);
  }
  // Outside the branch above, so the presence goes even when no participant was stored under this
  // id.
  state.participants.presences.erase(peer_id);
}

void update_participant_from_subscription(const ExternalEventEmitter& emitter,
                                          const PresenceData& local, ParticipantState& participants,
                                          core_types::participant::TrackUpdate update) {
  if (update.peer_id == local.id) {
    PLOXA_DEBUG(kLogTarget, "Skipping subscribing tracks for local participant {}",
                update.peer_id.to_string());
    return;
  }
  auto found = participants.participants.find(update.peer_id);
  if (found != participants.participants.end()) {
    Participant& participant = found->second;
    // Copied first, because the update changes the media in place and the log compares both sides.
    const ParticipantMedia before = participant.media;
    participant.media.update_from_subscription(update);
    log_media_state_changes(before, participant.media, participant.id);
    host_events::participant_updated(emitter, participant);
  }
  // Outside the lookup, so a track that arrives before its participant is stored still reaches the
  // renderers.
  participants.renderers.maybe_render_incoming_track(update);
}

}  // namespace ploxa::call_manager::events::participants::common
