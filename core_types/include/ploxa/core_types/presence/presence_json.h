// Wire JSON of the presence record and its parts, through the wire-JSON kit.
//
// Read a record from the parsed "msgData" of "sig-presence" or an element of a "sig-ack"
// "presences" list with `read_presence`; write the local record with `write_presence`
// (a JSON value whose keys come out sorted). Unknown keys are skipped; "owner" and
// "permissions" are read, never written.
#pragma once

#include <nlohmann/json.hpp>

#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/wire_codec.h"

namespace ploxa::core_types {
// A join time: milliseconds since the epoch, or a flag ("false or timestamp").
PLOXA_CORE_TYPES_WIRE_CODEC(JoinedAt);
}  // namespace ploxa::core_types

namespace ploxa::core_types::presence {

// Enumerations: their wire string, or {"<string>": null}.
PLOXA_CORE_TYPES_WIRE_CODEC(CallState);
PLOXA_CORE_TYPES_WIRE_CODEC(RtcImplementation);
PLOXA_CORE_TYPES_WIRE_CODEC(ParticipationType);
PLOXA_CORE_TYPES_WIRE_CODEC(NetworkType);
PLOXA_CORE_TYPES_WIRE_CODEC(LeftReason);
PLOXA_CORE_TYPES_WIRE_CODEC(MuteState);
PLOXA_CORE_TYPES_WIRE_CODEC(DeviceInfo);
PLOXA_CORE_TYPES_WIRE_CODEC(CamInfoDetail);
PLOXA_CORE_TYPES_WIRE_CODEC(CamInfo);
PLOXA_CORE_TYPES_WIRE_CODEC(BrowserVersion);
PLOXA_CORE_TYPES_WIRE_CODEC(BrowserInfo);
PLOXA_CORE_TYPES_WIRE_CODEC(MuteParameters);
PLOXA_CORE_TYPES_WIRE_CODEC(RtcType);
PLOXA_CORE_TYPES_WIRE_CODEC(CustomTrack);
PLOXA_CORE_TYPES_WIRE_CODEC(PresenceData);

// `defaults` deeper than this fails the record: other participants control the nesting.
inline constexpr int kMaxDeviceInfoDepth = 16;

// Reads a record from a parsed message value (content picked by its "msgStr" tag).
wire_json::Result<PresenceData> read_presence(const nlohmann::json& value);
// The record as a JSON value (keys sorted), for "sig-presence" and "join-for-sig".
nlohmann::json write_presence(const PresenceData& presence);

}  // namespace ploxa::core_types::presence
