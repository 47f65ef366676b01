/*
 * Gathers a call's starting settings from the room information and renders them as JSON objects
 * with camelCase keys. `from` fills one flat config, letting the join token override the room for
 * the camera and microphone. The as_user_facing overloads nest: join data calls the config
 * overload, which calls the endpoint overload, which calls the one for the endpoint type. Nothing
 * here keeps state between calls.
 */
#include "ploxa/core_types/call_config.h"

#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/participant_json.h"
#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::core_types::call_config {
namespace {

// Writes the key just when a value is present, so a reader of the object finds no key at all
// rather than a null.
template <class T>
void put_if(nlohmann::json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

PloxaCallConfig PloxaCallConfig::from(const room::RoomInfo& info) {
  const room::JoinProperties* token = info.join_properties();
  const room::RoomProperties& room = info.room_props;
  // Without a token this gives none for whichever flag is asked, so the value_or chains below fall
  // through to the room's setting.
  const auto token_flag = [&](std::optional<bool> room::JoinProperties::*member) {
    return token ? token->*member : std::nullopt;
  };
  PloxaCallConfig config;
  config.room_name = info.room_name;
  config.initial_user_name = info.user_name();
  config.user_id = info.user_id();
  config.is_owner = info.is_owner();
  // Token first, then room, then on. A token that says nothing in a room that says false gives
  // false; a token that says true in the same room gives true.
  config.initial_camera_enabled = token_flag(&room::JoinProperties::initial_camera_enabled)
                                      .value_or(room.initial_camera_enabled.value_or(true));
  config.initial_microphone_enabled = token_flag(&room::JoinProperties::initial_microphone_enabled)
                                          .value_or(room.initial_microphone_enabled.value_or(true));
  config.recording_mode = info.recording_mode();
  config.room_expiration = room.expiration;
  config.room_not_before = room.not_before;
  config.token_expiration = token ? token->expiration : std::nullopt;
  config.token_not_before = token ? token->not_before : std::nullopt;
  config.eject_at_room_expiration = room.eject_at_expiration.value_or(false);
  config.eject_at_token_expiration = info.eject_at_token_expiration();
  config.permissions_on_join = info.permissions();
  config.terse_logging_enabled = info.enable_terse_logging();
  return config;
}

nlohmann::json as_user_facing(PloxaStreamingEndpointType type) {
  return type == PloxaStreamingEndpointType::Hls ? "hls" : "rtmp";
}

nlohmann::json as_user_facing(const PloxaStreamingEndpoint& endpoint) {
  return {{"name", endpoint.name},
          {"type", as_user_facing(endpoint.type)},
          {"config", endpoint.config}};
}

nlohmann::json as_user_facing(const PloxaCallConfig& config) {
  // Made an array explicitly: a default json value is null, and a config without endpoints must
  // come out as [].
  nlohmann::json endpoints = nlohmann::json::array();
  for (const auto& endpoint : config.default_streaming_endpoints) {
    endpoints.push_back(as_user_facing(endpoint));
  }
  nlohmann::json out = {
      {"roomName", config.room_name},
      {"isOwner", config.is_owner},
      {"initialCameraEnabled", config.initial_camera_enabled},
      {"initialMicrophoneEnabled", config.initial_microphone_enabled},
      {"recordingMode", recording_type_str(config.recording_mode)},
      {"ejectAtRoomExpiration", config.eject_at_room_expiration},
      {"ejectAtTokenExpiration", config.eject_at_token_expiration},
      {"permissionsOnJoin", participant_permissions::as_user_facing(config.permissions_on_join)},
      {"defaultStreamingEndpoints", std::move(endpoints)},
      {"terseLoggingEnabled", config.terse_logging_enabled}};
  // These six may be unset, so they can't sit in the list above, which writes its keys
  // unconditionally.
  put_if(out, "initialUserName", config.initial_user_name);
  put_if(out, "userId", config.user_id);
  put_if(out, "roomExpiration", config.room_expiration);
  put_if(out, "tokenExpiration", config.token_expiration);
  put_if(out, "roomNotBefore", config.room_not_before);
  put_if(out, "tokenNotBefore", config.token_not_before);
  return out;
}

nlohmann::json as_user_facing(const CallJoinData& data) {
  return {{"callConfig", as_user_facing(data.call_config)},
          {"meetingSession", core_types::as_user_facing(data.meeting_session)},
          {"participants", participant::as_user_facing(data.participants)}};
}

}  // namespace ploxa::core_types::call_config
