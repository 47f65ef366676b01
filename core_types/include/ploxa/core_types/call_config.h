// The call configuration shown to the host (`PloxaCallConfig`, built from validated room
// information), pre-configured streaming endpoints, and the join result (`CallJoinData`).
// Plain values built anew when needed; host JSON only, never sent to a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/recording.h"
#include "ploxa/core_types/room.h"

namespace ploxa::core_types::call_config {

enum class PloxaStreamingEndpointType : std::uint8_t { Hls, Rtmp };

struct PloxaStreamingEndpoint {
  std::string name;
  std::uint32_t config = 0;
  PloxaStreamingEndpointType type = PloxaStreamingEndpointType::Hls;
  friend bool operator==(const PloxaStreamingEndpoint&, const PloxaStreamingEndpoint&) = default;
};

struct PloxaCallConfig {
  std::string room_name;
  std::optional<std::string> initial_user_name;
  std::optional<std::string> user_id;
  bool is_owner = false;
  bool initial_camera_enabled = true;
  bool initial_microphone_enabled = true;
  PloxaRecordingType recording_mode = PloxaRecordingType::Off;
  std::optional<std::int64_t> room_expiration;
  std::optional<std::int64_t> token_expiration;
  std::optional<std::int64_t> room_not_before;
  std::optional<std::int64_t> token_not_before;
  bool eject_at_room_expiration = false;
  bool eject_at_token_expiration = false;
  participant_permissions::ParticipantPermissions permissions_on_join;
  std::vector<PloxaStreamingEndpoint> default_streaming_endpoints;
  bool terse_logging_enabled = false;

  // Token over room; camera and microphone start enabled unless one of them says off.
  static PloxaCallConfig from(const room::RoomInfo& info);
  friend bool operator==(const PloxaCallConfig&, const PloxaCallConfig&) = default;
};

struct CallJoinData {
  PloxaCallConfig call_config;
  participant::CallParticipants participants;
  MeetingSessionData meeting_session;
};

nlohmann::json as_user_facing(const PloxaStreamingEndpoint& endpoint);
nlohmann::json as_user_facing(PloxaStreamingEndpointType type);
nlohmann::json as_user_facing(const PloxaCallConfig& config);
// {"callConfig": ..., "meetingSession": {"id": ...}, "participants": ...}
nlohmann::json as_user_facing(const CallJoinData& data);

}  // namespace ploxa::core_types::call_config
