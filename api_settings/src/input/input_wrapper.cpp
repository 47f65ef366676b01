/*
 * Reads and writes track references and custom inputs through wire_json, and decides whether an
 * input starts enabled when the host has not said so. Camera and microphone share that decision by
 * passing a pointer to the room property that applies to them.
 */
#include "ploxa/api_settings/input/input_wrapper.h"

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::api_settings {

namespace wj = wire_json;

ApiResult<MediaStreamTrackRef> read_track_ref(const nlohmann::json& value) {
  return helpers::read_settings<MediaStreamTrackRef>(value);
}

nlohmann::json as_user_facing(const MediaStreamTrackRef& ref) {
  return wj::to_value(ref);
}

ApiResult<PloxaCustomInputSettingsUpdate> read_custom_input(const nlohmann::json& value) {
  return helpers::read_settings<PloxaCustomInputSettings>(value);
}

nlohmann::json as_user_facing(const PloxaCustomInputSettings& custom) {
  return wj::to_value(custom);
}

bool InputSettingsDefaultDependencies::initial_enabled(
    std::optional<bool> core_types::room::RoomProperties::*member) const {
  using Kind = core_types::CallState::Kind;
  // The room's wish counts just while joining or joined; in other states the answer is false even
  // if the property is true. During a call, a property the room leaves unset means true.
  bool in_call = call_state.kind == Kind::Joining || call_state.kind == Kind::Joined;
  if (!room_properties || !in_call) return false;
  return ((*room_properties).*member).value_or(true);
}

std::string fields::invalid_settings_object(const wj::Error& device_error) {
  return "Invalid settings object " + helpers::JsonApiError::from(device_error).debug_string();
}

}  // namespace ploxa::api_settings
