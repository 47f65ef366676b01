// What the engine knows of each participant and shows the host: `Participant` (id, who
// it is, its tracks), `CallParticipants` (all of them, the local one included), the
// state of each track (`MediaState`, worked out from mute state, permissions and
// subscription) and the subscription reports (`TrackUpdate`).
//
// Plain values owned by the call manager's loop; copies are deep and share nothing but
// the received-track handles, which the WebRTC bridge implements (`MediaTrack`).
// Host-facing JSON is in participant_json.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/presence/mute.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/time.h"

namespace ploxa::core_types::participant {

// A received media track, as the WebRTC bridge hands it over.
class MediaTrack {
 public:
  virtual ~MediaTrack() = default;
  virtual std::string id() const = 0;
  // Live, enabled and carrying media.
  virtual bool is_playable() const = 0;
  // Received, and no media has reached it yet.
  virtual bool awaiting_media() const { return false; }
};
using MediaTrackPtr = std::shared_ptr<const MediaTrack>;

enum class PloxaTrackSubscriptionState : std::uint8_t { Subscribed, Staged, Unsubscribed };
std::string_view subscription_state_str(PloxaTrackSubscriptionState state);
std::string_view subscription_state_debug_name(PloxaTrackSubscriptionState state);
// Exactly "subscribed", "staged" or "unsubscribed".
std::optional<PloxaTrackSubscriptionState> subscription_state_from_str(std::string_view text);

enum class MediaOffReason : std::uint8_t {
  User,
  RemoteMute,
  Bandwidth,
  SendPermission,
  ReceivePermission,
};
std::string_view off_reason_str(MediaOffReason reason);

struct MediaState {
  enum class Kind : std::uint8_t { Blocked, Off, Receivable, Loading, Playable, Interrupted };
  Kind kind = Kind::Off;
  std::set<MediaOffReason> off_reasons;  // only for Off

  static MediaState of(Kind kind) { return {kind, {}}; }
  static MediaState off(std::set<MediaOffReason> reasons) {
    return {Kind::Off, std::move(reasons)};
  }
  std::string_view as_user_facing_str() const;

  // The state of one track of a participant, as the host sees it.
  static MediaState convert_for_type(
      participant_permissions::ParticipantMediaType kind,
      const std::optional<std::string>& custom_name, const presence::MuteState& mute_state,
      PloxaTrackSubscriptionState subscription,
      const std::optional<participant_permissions::ParticipantPermissions>& permissions,
      const std::optional<participant_permissions::ParticipantPermissions>& local_permissions,
      const MediaTrackPtr& track, const PeerId& participant_id,
      const std::optional<std::string>& user_id, bool is_local);

  friend bool operator==(const MediaState&, const MediaState&) = default;
};

enum class TrackUpdateReasonKind : std::uint8_t { Changed, Unsubscribed, Unpublished };
struct TrackUpdateReason {
  TrackUpdateReasonKind kind = TrackUpdateReasonKind::Changed;
  PloxaTrackSubscriptionState state = PloxaTrackSubscriptionState::Subscribed;  // for Changed
  std::string debug_string() const;
};

struct TrackUpdate {
  TrackUpdateReason reason;
  PeerId peer_id;
  MediaTag media_tag;
  MediaTrackPtr track;  // may be null
  std::string debug_string() const;
};

struct TrackSubscriptionKey {
  PeerId peer_id;
  MediaTag media_tag;
  friend bool operator==(const TrackSubscriptionKey&, const TrackSubscriptionKey&) = default;
};

struct ParticipantMediaInfo {
  MediaState state;
  PloxaTrackSubscriptionState subscribed = PloxaTrackSubscriptionState::Unsubscribed;
  MediaTrackPtr track;

  void update_from_subscription(const TrackUpdate& update);
  // A track's state follows its media: "loading", "playable" or "interrupted" as it reads
  // now; any other state stays. True when it changed.
  bool refresh_track_state();
  friend bool operator==(const ParticipantMediaInfo& a, const ParticipantMediaInfo& b);
};

using CustomTrackParticipantMediaMap = std::map<std::string, ParticipantMediaInfo>;

struct ParticipantMedia {
  ParticipantMediaInfo camera;
  ParticipantMediaInfo microphone;
  ParticipantMediaInfo screen_video;
  ParticipantMediaInfo screen_audio;
  CustomTrackParticipantMediaMap custom_video;
  CustomTrackParticipantMediaMap custom_audio;

  void update_from_subscription(const TrackUpdate& update);
  // Every entry's refresh_track_state; true when any changed.
  bool refresh_track_states();
  friend bool operator==(const ParticipantMedia&, const ParticipantMedia&) = default;
};

struct ParticipantInfo {
  DateTime joined_at;
  bool is_local = false;
  bool is_owner = false;
  std::optional<std::string> user_id;
  std::optional<std::string> user_name;
  std::optional<participant_permissions::ParticipantPermissions> permissions;

  // `is_local` stays false; the call manager sets it for the local participant.
  static ParticipantInfo from_presence(const presence::PresenceData& presence);
  friend bool operator==(const ParticipantInfo&, const ParticipantInfo&) = default;
};

struct Participant {
  PeerId id;
  ParticipantInfo info;
  ParticipantMedia media;
  friend bool operator==(const Participant&, const Participant&) = default;
};

struct CallParticipants {
  PeerId local_peer_id;
  std::unordered_map<PeerId, Participant> all_participants;  // the local one included
};

enum class ParticipantLeftReason : std::uint8_t { Hidden, LeftCall };
std::string_view left_reason_str(ParticipantLeftReason reason);

enum class NetworkEventType : std::uint8_t { Connected, Interrupted };
enum class NetworkConnectionType : std::uint8_t { Signalling, SendTransport, RecvTransport };
std::string_view network_event_str(NetworkEventType type);
std::string_view network_connection_str(NetworkConnectionType type);

}  // namespace ploxa::core_types::participant

template <>
struct std::hash<ploxa::core_types::participant::TrackSubscriptionKey> {
  std::size_t operator()(
      const ploxa::core_types::participant::TrackSubscriptionKey& key) const noexcept {
    return std::hash<ploxa::core_types::PeerId>{}(key.peer_id) * 31 +
           std::hash<ploxa::core_types::MediaTag>{}(key.media_tag);
  }
};
