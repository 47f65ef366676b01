/*
 * Works out the state of a participant's media and keeps it current. convert_for_type derives a
 * state from mutes, permissions, subscription and track; subscription updates and refreshes adjust
 * a state already held. ParticipantMedia picks the entry for an update by its media tag and leaves
 * the change to ParticipantMediaInfo. Blocked and Off take precedence: neither a subscription
 * update nor a refresh lifts them. The text tables are indexed by enum value, so their order must
 * follow the enums.
 */
#include "ploxa/core_types/participant.h"

#include <array>

#include <fmt/format.h>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::core_types::participant {
namespace {

constexpr std::string_view kTarget = "ploxa_core_types::participant";
using participant_permissions::ParticipantMediaType;

// Two empty pointers match, an empty and a set one don't. Otherwise equal ids are enough, so two
// objects for the same track count as one.
bool same_track(const MediaTrackPtr& a, const MediaTrackPtr& b) {
  if (!a || !b) return !a && !b;
  return a == b || a->id() == b->id();
}

MediaState state_for_track(const MediaTrackPtr& track) {
  // Waiting for media is asked before playability, so a track that is still waiting is Loading and
  // not Interrupted.
  if (!track || track->awaiting_media()) return MediaState::of(MediaState::Kind::Loading);
  return MediaState::of(track->is_playable() ? MediaState::Kind::Playable
                                             : MediaState::Kind::Interrupted);
}

}  // namespace

std::string_view subscription_state_str(PloxaTrackSubscriptionState state) {
  constexpr std::array<std::string_view, 3> kTexts{"subscribed", "staged", "unsubscribed"};
  return kTexts[static_cast<std::size_t>(state)];
}

std::string_view subscription_state_debug_name(PloxaTrackSubscriptionState state) {
  constexpr std::array<std::string_view, 3> kNames{"Subscribed", "Staged", "Unsubscribed"};
  return kNames[static_cast<std::size_t>(state)];
}

std::optional<PloxaTrackSubscriptionState> subscription_state_from_str(std::string_view text) {
  // Tries the enum values 0 to 2; the bound must grow with the enum and the table above.
  for (std::uint8_t i = 0; i < 3; ++i) {
    const auto state = static_cast<PloxaTrackSubscriptionState>(i);
    if (subscription_state_str(state) == text) return state;
  }
  return std::nullopt;
}

std::string_view off_reason_str(MediaOffReason reason) {
  constexpr std::array<std::string_view, 5> kTexts{"user", "remoteMute", "bandwidth",
                                                   "sendPermission", "receivePermission"};
  return kTexts[static_cast<std::size_t>(reason)];
}

std::string_view MediaState::as_user_facing_str() const {
  constexpr std::array<std::string_view, 6> kTexts{"blocked", "off",      "receivable",
                                                   "loading", "playable", "interrupted"};
  return kTexts[static_cast<std::size_t>(kind)];
}

MediaState MediaState::convert_for_type(
    ParticipantMediaType kind, const std::optional<std::string>& custom_name,
    const presence::MuteState& mute_state, PloxaTrackSubscriptionState subscription,
    const std::optional<participant_permissions::ParticipantPermissions>& permissions,
    const std::optional<participant_permissions::ParticipantPermissions>& local_permissions,
    const MediaTrackPtr& track, const PeerId& participant_id,
    const std::optional<std::string>& user_id, bool is_local) {
  // Comes first, so any of these three conditions hides mutes, permissions and subscription.
  if (mute_state.blocked() || mute_state.not_present() || mute_state.device_in_use()) {
    return of(Kind::Blocked);
  }
  std::set<MediaOffReason> reasons;
  // A user's own mute hides a remote one, so at most one of these two reasons is reported.
  if (mute_state.is_user_muted()) {
    reasons.insert(MediaOffReason::User);
  } else if (mute_state.is_remote_muted()) {
    reasons.insert(MediaOffReason::RemoteMute);
  }
  // For the local participant bandwidth, permissions and subscription play no part: without a mute
  // the track alone decides.
  if (is_local) {
    if (!reasons.empty()) return off(std::move(reasons));
    return state_for_track(track);
  }
  if (mute_state.is_bandwidth_muted()) reasons.insert(MediaOffReason::Bandwidth);
  // Unknown permissions count as no right to send, while below unknown local permissions add no
  // reason. The reasons add up: a bandwidth mute with no permissions known gives Off with both.
  if (!permissions || !permissions->can_send_media(kind)) {
    reasons.insert(MediaOffReason::SendPermission);
  }
  if (local_permissions &&
      !local_permissions->can_receive_media(kind, custom_name, participant_id, user_id)) {
    reasons.insert(MediaOffReason::ReceivePermission);
  }
  if (!reasons.empty()) return off(std::move(reasons));
  // Asked after the reasons, so a muted medium that isn't subscribed is Off, not Receivable;
  // Staged counts as not subscribed here.
  if (subscription != PloxaTrackSubscriptionState::Subscribed) return of(Kind::Receivable);
  return state_for_track(track);
}

std::string TrackUpdateReason::debug_string() const {
  switch (kind) {
    case TrackUpdateReasonKind::Changed:
      return fmt::format("Changed({})", subscription_state_debug_name(state));
    case TrackUpdateReasonKind::Unsubscribed:
      return "Unsubscribed";
    case TrackUpdateReasonKind::Unpublished:
      return "Unpublished";
  }
  return {};
}

std::string TrackUpdate::debug_string() const {
  return fmt::format("TrackUpdate {{ reason: {}, peer_id: {}, media_tag: {}, track: {} }}",
                     reason.debug_string(), peer_id.debug_string(), media_tag.debug_string(),
                     track ? "Some(MediaStreamTrack(" + track->id() + "))" : std::string("None"));
}

void ParticipantMediaInfo::update_from_subscription(const TrackUpdate& update) {
  PLOXA_TRACE(kTarget, "Updating track from subscription update: {}", update.debug_string());
  // Blocked and Off come from muting and permissions, which a subscription update says nothing
  // about, so they stay. Taken before the switch, which may change the state.
  const bool held = state.kind == MediaState::Kind::Blocked || state.kind == MediaState::Kind::Off;
  switch (update.reason.kind) {
    case TrackUpdateReasonKind::Changed:
      if (!held) {
        if (update.reason.state != PloxaTrackSubscriptionState::Subscribed) {
          state = MediaState::of(MediaState::Kind::Receivable);
        } else if (!update.track) {
          // A subscribed update always brings its track; should one ever come without,
          // report the track interrupted rather than stop the engine.
          PLOXA_ERROR(kTarget, "Track update says the track changed, but no track. This is a bug!");
          state = MediaState::of(MediaState::Kind::Interrupted);
        } else {
          state = state_for_track(update.track);
        }
      }
      // Noted even while the state is held, so the subscription stays current under a mute.
      subscribed = update.reason.state;
      break;
    case TrackUpdateReasonKind::Unsubscribed:
      if (!held) state = MediaState::of(MediaState::Kind::Receivable);
      subscribed = PloxaTrackSubscriptionState::Unsubscribed;
      break;
    case TrackUpdateReasonKind::Unpublished:
      // Off with no reasons; `subscribed` keeps its value, unlike in the case above.
      if (!held) state = MediaState::off({});
      break;
  }
  // Looks at the state after the switch: unpublishing drops the track unless the state is Blocked,
  // and a held Off drops even a track the update brings.
  track = state.kind == MediaState::Kind::Off ? nullptr : update.track;
}

bool ParticipantMediaInfo::refresh_track_state() {
  using Kind = MediaState::Kind;
  // Just these three states follow from the track; Blocked, Off and Receivable are left alone, and
  // so is a medium without a track.
  if (!track || (state.kind != Kind::Loading && state.kind != Kind::Playable &&
                 state.kind != Kind::Interrupted)) {
    return false;
  }
  const MediaState now = state_for_track(track);
  if (now == state) return false;
  state = now;
  return true;
}

bool ParticipantMedia::refresh_track_states() {
  bool changed = false;
  for (auto* info : {&camera, &microphone, &screen_video, &screen_audio}) {
    // The refresh stands left of ||, since on the right a true `changed` would skip it for the
    // entries that follow.
    changed = info->refresh_track_state() || changed;
  }
  for (auto* map : {&custom_video, &custom_audio}) {
    for (auto& [name, info] : *map) changed = info.refresh_track_state() || changed;
  }
  return changed;
}

bool operator==(const ParticipantMediaInfo& a, const ParticipantMediaInfo& b) {
  // Tracks are compared by same_track, so a new object with the same id is no change.
  return a.state == b.state && a.subscribed == b.subscribed && same_track(a.track, b.track);
}

void ParticipantMedia::update_from_subscription(const TrackUpdate& update) {
  ParticipantMediaInfo* info = nullptr;
  if (update.media_tag == MediaTag::camera_video()) {
    info = &camera;
  } else if (update.media_tag == MediaTag::camera_audio()) {
    info = &microphone;
  } else if (update.media_tag == MediaTag::screen_video()) {
    info = &screen_video;
  } else if (update.media_tag == MediaTag::screen_audio()) {
    info = &screen_audio;
  } else if (!update.media_tag.is_null()) {
    // Custom media must already have an entry: an unknown name isn't added. A name found in both
    // maps updates the video one.
    if (auto it = custom_video.find(update.media_tag.text()); it != custom_video.end()) {
      info = &it->second;
    } else if (auto jt = custom_audio.find(update.media_tag.text()); jt != custom_audio.end()) {
      info = &jt->second;
    }
  }
  if (info == nullptr) {
    PLOXA_DEBUG(kTarget, "Attempted to update participant media with unhandled media tag: {}",
                update.media_tag.to_string());
    return;
  }
  info->update_from_subscription(update);
}

ParticipantInfo ParticipantInfo::from_presence(const presence::PresenceData& presence) {
  // The values are matched by position, so their order must follow the members of ParticipantInfo.
  return {presence.joined_at.as_datetime(),
          false,
          presence.owner,
          presence.user_id,
          presence.name,
          presence.permissions};
}

std::string_view left_reason_str(ParticipantLeftReason reason) {
  return reason == ParticipantLeftReason::Hidden ? "hidden" : "leftCall";
}

std::string_view network_event_str(NetworkEventType type) {
  return type == NetworkEventType::Connected ? "connected" : "interrupted";
}

std::string_view network_connection_str(NetworkConnectionType type) {
  constexpr std::array<std::string_view, 3> kTexts{"signalling", "sendTransport", "recvTransport"};
  return kTexts[static_cast<std::size_t>(type)];
}

}  // namespace ploxa::core_types::participant
