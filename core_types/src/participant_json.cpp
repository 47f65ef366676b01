/*
 * Builds the user-facing JSON for participants by nesting: the call-level function renders each
 * participant, which in turn renders its info and its media, down to single tracks. Optional data
 * is left out of the objects instead of being written as null. Enumerations become plain strings
 * through the same overload name, so callers need no separate function per type. The one function
 * that reads is for the subscription state, which passes through a private wire enumeration before
 * becoming the public type.
 */
#include "ploxa/core_types/participant_json.h"

#include "ploxa/common_utils/log/log.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::core_types::participant {
namespace {

constexpr std::string_view kParticipantJsonTarget = "ploxa_core_types::participant";

// The enumerators must keep the same numeric values as those of PloxaTrackSubscriptionState,
// because subscription_state_from_json converts between the two with a plain cast. Reordering only
// one of them would silently change the state that is read.
enum class SubscriptionWire : std::uint8_t { Subscribed, Staged, Unsubscribed };
constexpr auto wire_enum(wire_json::Tag<SubscriptionWire>) {
  return wire_json::enumeration<SubscriptionWire>(
      "PloxaTrackSubscriptionState", std::pair{SubscriptionWire::Subscribed, "subscribed"},
      std::pair{SubscriptionWire::Staged, "staged"},
      std::pair{SubscriptionWire::Unsubscribed, "unsubscribed"});
}

}  // namespace

nlohmann::json as_user_facing(const ParticipantMediaInfo& info) {
  nlohmann::json out = {{"state", info.state.as_user_facing_str()},
                        {"subscribed", subscription_state_str(info.subscribed)}};
  // The reasons appear only for the Off state, and then the key is present even when there are
  // none, as an empty array.
  if (info.state.kind == MediaState::Kind::Off) {
    nlohmann::json reasons = nlohmann::json::array();
    for (const auto reason : info.state.off_reasons) reasons.push_back(off_reason_str(reason));
    out["offReasons"] = std::move(reasons);
  }
  // Only the id of the track is exposed, and the key is missing when there is no track.
  if (info.track) out["track"] = {{"id", info.track->id()}};
  return out;
}

nlohmann::json as_user_facing(const CustomTrackParticipantMediaMap& tracks) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, info] : tracks) {
    // Names with this prefix are withheld from the user: "custom-ploxa-x" is skipped, while
    // "my-custom" is kept.
    if (name.starts_with("custom-ploxa")) continue;
    out[name] = as_user_facing(info);
  }
  return out;
}

nlohmann::json as_user_facing(const ParticipantMedia& media) {
  return {{"camera", as_user_facing(media.camera)},
          {"microphone", as_user_facing(media.microphone)},
          {"screenVideo", as_user_facing(media.screen_video)},
          {"screenAudio", as_user_facing(media.screen_audio)},
          {"customVideo", as_user_facing(media.custom_video)},
          {"customAudio", as_user_facing(media.custom_audio)}};
}

nlohmann::json as_user_facing(const ParticipantInfo& info) {
  // Whole seconds since the epoch; the sub-second part is dropped.
  nlohmann::json out = {{"joinedAt", info.joined_at.unix_seconds},
                        {"isLocal", info.is_local},
                        {"isOwner", info.is_owner}};
  // Fields that are unset are omitted, so a reader must test for the key and not for null.
  if (info.user_id) out["userId"] = *info.user_id;
  if (info.user_name) out["userName"] = *info.user_name;
  if (info.permissions)
    out["permissions"] = participant_permissions::as_user_facing(*info.permissions);
  return out;
}

nlohmann::json as_user_facing(const Participant& participant) {
  return {{"id", participant.id.to_string()},
          {"info", as_user_facing(participant.info)},
          {"media", as_user_facing(participant.media)}};
}

nlohmann::json as_user_facing(const CallParticipants& participants) {
  nlohmann::json out = nlohmann::json::object();
  bool local_seen = false;
  for (const auto& [id, participant] : participants.all_participants) {
    // The local participant goes under the fixed key "local" and not under its id; all others are
    // keyed by id string.
    if (id == participants.local_peer_id) {
      out["local"] = as_user_facing(participant);
      local_seen = true;
    } else {
      out[id.to_string()] = as_user_facing(participant);
    }
  }
  if (!local_seen) {
    // The table always holds the local participant; render the rest rather than stop.
    PLOXA_ERROR(kParticipantJsonTarget, "No local participant? This should not happen");
  }
  return out;
}

nlohmann::json as_user_facing(PloxaTrackSubscriptionState state) {
  return subscription_state_str(state);
}
nlohmann::json as_user_facing(ParticipantLeftReason reason) {
  return left_reason_str(reason);
}
nlohmann::json as_user_facing(NetworkEventType type) {
  return network_event_str(type);
}
nlohmann::json as_user_facing(NetworkConnectionType type) {
  return network_connection_str(type);
}
nlohmann::json as_user_facing(MediaOffReason reason) {
  return off_reason_str(reason);
}

result::Result<PloxaTrackSubscriptionState, SubscriptionStateError> subscription_state_from_json(
    const nlohmann::json& value) {
  auto state = wire_json::from_value<SubscriptionWire>(value);
  if (!state) {
    return SubscriptionStateError{"Failed to deserialize subscription state: " +
                                  state.error().debug_string()};
  }
  // Works by numeric value, so it relies on both enumerations listing their states in the same
  // order.
  return static_cast<PloxaTrackSubscriptionState>(*state);
}

}  // namespace ploxa::core_types::participant
