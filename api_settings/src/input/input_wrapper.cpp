#include "ploxa/api_settings/input/input_wrapper.h"

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::api_settings {

namespace wj = wire_json;
using helpers::api_error;

constexpr auto wire_record(wj::Tag<MediaStreamTrackRef>) {
  return wj::record<MediaStreamTrackRef>("MediaStreamTrackRef",
                                         wj::field<&MediaStreamTrackRef::id>("id"));
}

ApiResult<MediaStreamTrackRef> read_track_ref(const nlohmann::json& value) {
  wj::Result<wj::Node> node = wj::from_json(value);
  if (!node) return api_error(node.error().to_string());
  MediaStreamTrackRef out;
  wj::Status s = wj::Codec<MediaStreamTrackRef>::read(wj::Cursor(*node, wj::ReadMode::Value), out);
  if (!s) return api_error(s.error().to_string());
  return out;
}

nlohmann::json as_user_facing(const MediaStreamTrackRef& ref) {
  return {{"id", ref.id}};
}

ApiResult<PloxaCustomInputSettingsUpdate> read_custom_input(const nlohmann::json& value) {
  if (!value.is_object()) return api_error("Custom input field is not an object");
  if (auto s = helpers::check_strict(value, {"customTrack"}); !s) {
    return common_utils::errors::fail(s.error());
  }
  const nlohmann::json* track = helpers::member(value, "customTrack");
  if (track == nullptr) return api_error("`customTrack` field is required for custom track inputs");
  auto ref = read_track_ref(*track);
  if (!ref) return common_utils::errors::fail(ref.error());
  return PloxaCustomInputSettings{std::move(ref).value()};
}

nlohmann::json as_user_facing(const PloxaCustomInputSettings& custom) {
  return {{"customTrack", as_user_facing(custom.custom_track)}};
}

bool InputSettingsDefaultDependencies::initial_enabled(
    std::optional<bool> core_types::room::RoomProperties::*member) const {
  using Kind = core_types::CallState::Kind;
  bool in_call = call_state.kind == Kind::Joining || call_state.kind == Kind::Joined;
  if (!room_properties || !in_call) return false;
  return ((*room_properties).*member).value_or(true);
}

namespace detail {

ApiResult<TOrDefault<IsEnabled>> read_is_enabled(const nlohmann::json* value) {
  return helpers::read_field<IsEnabled>(value, [](const nlohmann::json& v) {
    return helpers::read_bool(v, "isEnabled is not a boolean");
  });
}

ApiResult<void> check_input_object(const nlohmann::json& value) {
  if (!value.is_object())
    return api_error("Input settings is not an object or a boolean shorthand");
  return helpers::check_strict(value, {"isEnabled", "settings"});
}

}  // namespace detail
}  // namespace ploxa::api_settings
