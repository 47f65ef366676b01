// The room-lookup answer and what the engine derives from it.
//
// `RoomInfo` is everything the lookup service says about a room and about the joining
// participant: its properties, those of its domain, the meeting token's claims
// (`MaybeJoinProperties`), the SFU worker, STUN servers, ICE configuration and initial
// permissions. `RoomInfo::validate` turns an unusable answer into a `RoomError`; the
// accessors then resolve each per-call setting (token over room over domain; the smaller
// of two time limits).
//
// Plain values, read once per lookup (room_json.h) and then shared read-only by the call
// client and the call manager. Nothing here does I/O or fails fatally.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/recording.h"
#include "ploxa/core_types/soup_types.h"
#include "ploxa/result/result.h"

namespace ploxa::core_types::room {

struct IceServers {
  std::optional<std::string> username;
  std::optional<std::string> credential;  // a TURN secret: never shown in logs
  std::vector<std::string> urls;

  // "IceServers { username: ..., credential: <redacted>, urls: [...] }".
  std::string debug_string() const;
  friend bool operator==(const IceServers&, const IceServers&) = default;
};

struct IceConfig {
  std::vector<IceServers> ice_servers;
  std::optional<std::string> ice_transport_policy;

  std::string debug_string() const;
  friend bool operator==(const IceConfig&, const IceConfig&) = default;
};

enum class PloxaPlanId : std::uint8_t { Paid, Free };

struct DomainProperties {
  PloxaPlanId api_plan_id = PloxaPlanId::Free;
  std::optional<bool> enable_terse_logging;
  std::optional<std::uint32_t> max_live_streams;
  std::optional<std::uint32_t> max_streaming_instances_per_room;
  std::optional<bool> hipaa;
  friend bool operator==(const DomainProperties&, const DomainProperties&) = default;
};

struct RoomProperties {
  std::optional<std::int64_t> not_before;           // "nbf", seconds since the epoch
  std::optional<std::int64_t> expiration;           // "exp"
  std::optional<bool> eject_at_expiration;          // "eject_at_room_exp"
  std::optional<std::int32_t> eject_after_elapsed;  // seconds, always >= 1
  std::optional<bool> initial_microphone_enabled;   // not "start_audio_off"
  std::optional<bool> initial_camera_enabled;       // not "start_video_off"
  std::optional<PloxaRecordingType> enable_recording;
  std::optional<bool> enable_terse_logging;
  friend bool operator==(const RoomProperties&, const RoomProperties&) = default;
};

// The meeting token's claims, under their short keys.
struct JoinProperties {
  std::optional<std::int64_t> not_before;              // "nbf"
  std::optional<std::int64_t> expiration;              // "exp"
  std::optional<bool> eject_at_expiration;             // "ejt"
  std::optional<std::int32_t> eject_after_elapsed;     // "eje", always >= 1
  std::optional<bool> is_owner;                        // "o"
  std::optional<std::string> initial_user_name;        // "u"
  std::optional<std::string> user_id;                  // "ud"
  std::optional<bool> initial_microphone_enabled;      // not "ao"
  std::optional<bool> initial_camera_enabled;          // not "vo"
  std::optional<PloxaRecordingType> enable_recording;  // "er"
  std::optional<bool> enable_terse_logging;
  std::optional<bool> start_cloud_recording;                 // "sr"
  std::optional<std::string> start_cloud_recording_options;  // "sro"
  friend bool operator==(const JoinProperties&, const JoinProperties&) = default;
};

// The token's claims, or the service's refusal of the token.
struct JoinPropertiesError {
  std::string error;
  friend bool operator==(const JoinPropertiesError&, const JoinPropertiesError&) = default;
};
// A variant, not a result: both are the service's answers in their wire forms.
using MaybeJoinProperties = std::variant<JoinProperties, JoinPropertiesError>;

using StunList = std::vector<std::string>;

class RoomError {
 public:
  enum class Kind : std::uint8_t {
    NotAuthorized,
    NotYetAvailable,
    NoLongerAvailable,
    LookupError,
    NoWorker,
    UnknownFailure,
  };
  static RoomError not_authorized(std::string reason) {
    return {Kind::NotAuthorized, std::move(reason)};
  }
  static RoomError lookup_error(std::string text) { return {Kind::LookupError, std::move(text)}; }
  static RoomError plain(Kind kind) { return {kind, {}}; }
  // The service's refusal text: "nbf-room", "exp-room" or its own words.
  static RoomError from_refusal(const std::string& text);

  Kind kind() const { return kind_; }
  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const RoomError&, const RoomError&) = default;

 private:
  RoomError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

struct RoomInfo {
  std::string room_name;
  AuthToken sig_authz;
  DomainProperties domain_props;
  RoomProperties room_props;
  MaybeJoinProperties join_props;
  std::optional<WorkerInfo> worker;
  StunList stun;
  IceConfig ice_config;
  participant_permissions::ParticipantPermissions initial_permissions;
  std::optional<std::string> error;

  // Refuses a rejected token, an empty authorisation and the service's "error".
  static result::Result<RoomInfo, RoomError> validate(RoomInfo info);

  // The accessors read the token's claims; on room information whose token was refused
  // (never validated) they answer as if the token said nothing.
  std::optional<std::string> user_name() const;
  std::optional<std::string> user_id() const;
  bool is_owner() const;
  bool eject_at_token_expiration() const;
  bool start_cloud_recording() const;
  std::optional<std::int64_t> token_expiration() const;
  std::optional<std::string> start_cloud_recording_options() const;
  PloxaRecordingType recording_mode() const;
  bool enable_terse_logging() const;
  std::optional<std::int32_t> eject_after_elapsed() const;
  participant_permissions::ParticipantPermissions permissions() const {
    return initial_permissions;
  }
  const JoinProperties* join_properties() const { return std::get_if<JoinProperties>(&join_props); }

  friend bool operator==(const RoomInfo&, const RoomInfo&) = default;
};

// The refusal form of the lookup answer: {"error": "<reason>"}.
struct RoomRefusal {
  std::string error;
  friend bool operator==(const RoomRefusal&, const RoomRefusal&) = default;
};
// A variant, not a result: both are answers the service sends (an untagged wire form); the
// failures of reading it are the reader's own errors.
using RoomLookupResult = std::variant<RoomInfo, RoomRefusal>;

// One ICE server the host supplies; a strict reader lives in room_json.h.
struct IceServersInputError {
  std::string message;
};

}  // namespace ploxa::core_types::room
