// Reading the room-lookup answer (`RoomLookupResult`) and the ICE configuration.
//
// The answer is parsed into the kit's node tree, which keeps repeated keys, so a key given
// twice inside a record fails that record as the servers' contract says. It is read as room
// information first, then as the refusal {"error": "<reason>"}; an answer that is neither
// fails with one fixed text, whatever went wrong inside. Only syntax errors of the text
// carry their own message. The host's own ICE servers have a separate strict reader.
#pragma once

#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/room.h"
#include "ploxa/core_types/soup_types_json.h"
#include "ploxa/core_types/wire_adapters.h"
#include "ploxa/core_types/wire_codec.h"

namespace ploxa::core_types::room {

// The one description of an ICE server entry. The room's answer reads it with the kit's
// rules; the host's own entries (ice_servers_host.cpp) give their adapters and texts.
template <class Text = wire_json::Codec<std::optional<std::string>>,
          class Urls = wire_json::Codec<std::vector<std::string>>>
constexpr auto ice_servers_record(wire_json::RecordOptions options = {},
                                  std::string_view urls_missing = {}) {
  using namespace wire_json;
  using T = IceServers;
  return record<T>("IceServers", options, field<&T::username, Text>("username", kSkipIfNone),
                   field<&T::credential, Text>("credential", kSkipIfNone),
                   missing_text(field<&T::urls, Urls>("urls"), urls_missing));
}
constexpr auto wire_record(wire_json::Tag<IceServers>) {
  return ice_servers_record();
}
constexpr auto wire_record(wire_json::Tag<IceConfig>) {
  using namespace wire_json;
  using T = IceConfig;
  return record<T>("IceConfig", field<&T::ice_servers>("iceServers"),
                   field<&T::ice_transport_policy>("iceTransportPolicy"));
}
// Any plan but "PLAN_PAID" (or the index 0) reads as free.
PLOXA_CORE_TYPES_WIRE_CODEC(PloxaPlanId);
constexpr auto wire_record(wire_json::Tag<DomainProperties>) {
  using namespace wire_json;
  using namespace codec;
  using T = DomainProperties;
  return record<T>("DomainProperties", field<&T::api_plan_id>("api_plan_id"),
                   field<&T::enable_terse_logging, LenientBool>("enable_terse_logging", kDefault),
                   field<&T::max_live_streams, LenientU32>("max_live_streams", kDefault),
                   field<&T::max_streaming_instances_per_room, LenientU32>(
                       "max_streaming_instances_per_room", kDefault),
                   field<&T::hipaa, LenientBool>("hipaa", kDefault));
}
constexpr auto wire_record(wire_json::Tag<RoomProperties>) {
  using namespace wire_json;
  using namespace codec;
  using T = RoomProperties;
  return record<T>("RoomProperties", field<&T::not_before, LenientI64>("nbf"),
                   field<&T::expiration, LenientI64>("exp"),
                   field<&T::eject_at_expiration, LenientBool>("eject_at_room_exp"),
                   field<&T::eject_after_elapsed, EjectAfterAdapter>("eject_after_elapsed"),
                   field<&T::initial_microphone_enabled, NegatedBoolAdapter>("start_audio_off"),
                   field<&T::initial_camera_enabled, NegatedBoolAdapter>("start_video_off"),
                   field<&T::enable_recording>("enable_recording"),
                   field<&T::enable_terse_logging, LenientBool>("enable_terse_logging", kDefault));
}
constexpr auto wire_record(wire_json::Tag<JoinProperties>) {
  using namespace wire_json;
  using namespace codec;
  using T = JoinProperties;
  return record<T>(
      "JoinProperties", field<&T::not_before, LenientI64>("nbf"),
      field<&T::expiration, LenientI64>("exp"), field<&T::eject_at_expiration, LenientBool>("ejt"),
      field<&T::eject_after_elapsed, EjectAfterAdapter>("eje"), field<&T::is_owner>("o"),
      field<&T::initial_user_name, LenientString>("u"), field<&T::user_id, LenientString>("ud"),
      field<&T::initial_microphone_enabled, NegatedBoolAdapter>("ao"),
      field<&T::initial_camera_enabled, NegatedBoolAdapter>("vo"),
      field<&T::enable_recording>("er"), field<&T::enable_terse_logging>("enable_terse_logging"),
      field<&T::start_cloud_recording, LenientBool>("sr", kDefault),
      field<&T::start_cloud_recording_options, ToStringAdapter>("sro", kDefault));
}
// The refusal forms: exactly one string "error", every other member ignored; never arrays.
constexpr auto wire_record(wire_json::Tag<JoinPropertiesError>) {
  using namespace wire_json;
  return record<JoinPropertiesError>("MaybeJoinProperties::Error", RecordOptions{false, false},
                                     field<&JoinPropertiesError::error>("error"));
}
constexpr auto wire_record(wire_json::Tag<RoomRefusal>) {
  using namespace wire_json;
  return record<RoomRefusal>("RoomRefusal", RecordOptions{false, false},
                             field<&RoomRefusal::error>("error"));
}
// Untagged: the refusal {"error": "..."} first, then the claims.
PLOXA_CORE_TYPES_WIRE_CODEC(MaybeJoinProperties);
constexpr auto wire_record(wire_json::Tag<RoomInfo>) {
  using namespace wire_json;
  using T = RoomInfo;
  return record<T>("RoomInfo", field<&T::room_name>("roomName"), field<&T::sig_authz>("sigAuthz"),
                   field<&T::domain_props>("domainProps"), field<&T::room_props>("roomProps"),
                   field<&T::join_props>("joinProps"), field<&T::worker>("worker"),
                   field<&T::stun, codec::StunListAdapter>("stun", kDefault),
                   field<&T::ice_config>("iceConfig"),
                   field<&T::initial_permissions>("permissions"), field<&T::error>("error"));
}
// Room information first, then the refusal.
PLOXA_CORE_TYPES_WIRE_CODEC(RoomLookupResult);

// The room-lookup response body.
wire_json::Result<RoomLookupResult> read_room_lookup_result(std::string_view text);
// The "iceConfig" of the ICE-configuration answer, from its text.
wire_json::Result<IceConfig> read_ice_config(std::string_view text);
// The ICE servers as the media session manager hands them on: an array of objects.
nlohmann::json write_ice_servers(const std::vector<IceServers>& servers);

// One ICE server entry the host supplies: strict keys, "urls" an array of strings.
result::Result<IceServers, IceServersInputError> read_ice_servers_from_host(
    const nlohmann::json& value);
// The same entry inside a record being read through the kit.
wire_json::Status read_ice_servers_from_host(wire_json::Cursor c, IceServers& out);

}  // namespace ploxa::core_types::room
