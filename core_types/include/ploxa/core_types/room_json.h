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

#include "ploxa/core_types/room.h"
#include "ploxa/core_types/wire_codec.h"

namespace ploxa::core_types {
// Any text that is not one of the five modes reads as "off".
PLOXA_CORE_TYPES_WIRE_CODEC(PloxaRecordingType);
}  // namespace ploxa::core_types

namespace ploxa::core_types::room {

PLOXA_CORE_TYPES_WIRE_CODEC(IceServers);
PLOXA_CORE_TYPES_WIRE_CODEC(IceConfig);
PLOXA_CORE_TYPES_WIRE_CODEC(PloxaPlanId);
PLOXA_CORE_TYPES_WIRE_CODEC(DomainProperties);
PLOXA_CORE_TYPES_WIRE_CODEC(RoomProperties);
PLOXA_CORE_TYPES_WIRE_CODEC(JoinProperties);
PLOXA_CORE_TYPES_WIRE_CODEC(MaybeJoinProperties);
PLOXA_CORE_TYPES_WIRE_CODEC(RoomInfo);
PLOXA_CORE_TYPES_WIRE_CODEC(RoomRefusal);
PLOXA_CORE_TYPES_WIRE_CODEC(RoomLookupResult);

// The room-lookup response body.
wire_json::Result<RoomLookupResult> read_room_lookup_result(std::string_view text);
// The "iceConfig" of the ICE-configuration answer, from its text.
wire_json::Result<IceConfig> read_ice_config(std::string_view text);
// The ICE servers as the media session manager hands them on: an array of objects.
nlohmann::json write_ice_servers(const std::vector<IceServers>& servers);

// One ICE server entry the host supplies: strict keys, "urls" an array of strings.
[[nodiscard]] std::variant<IceServers, IceServersInputError> read_ice_servers_from_host(
    const nlohmann::json& value);

}  // namespace ploxa::core_types::room
