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

namespace ploxa::core_types::presence {

constexpr auto wire_enum(wire_json::Tag<CallState>) {
  return wire_json::enumeration<CallState>(
      "CallState", std::pair{CallState::AcceptingCalls, "accepting-calls"},
      std::pair{CallState::Passive, "passive"}, std::pair{CallState::Sfu, "sfu"},
      std::pair{CallState::P2p, "p2p"});
}
constexpr auto wire_enum(wire_json::Tag<RtcImplementation>) {
  return wire_json::enumeration<RtcImplementation>(
      "RtcImplementation", std::pair{RtcImplementation::Sfu, "sfu"},
      std::pair{RtcImplementation::XToSfu, "x-to-sfu"},
      std::pair{RtcImplementation::PeerToPeer, "peer-to-peer"});
}
constexpr auto wire_enum(wire_json::Tag<ParticipationType>) {
  return wire_json::enumeration<ParticipationType>(
      "ParticipationType", std::pair{ParticipationType::Full, "full"},
      std::pair{ParticipationType::ScreenSharingOnly, "screen-sharing-only"});
}
constexpr auto wire_enum(wire_json::Tag<NetworkType>) {
  return wire_json::enumeration<NetworkType>("NetworkType",
                                             std::pair{NetworkType::VeryLow, "very-low"},
                                             std::pair{NetworkType::Low, "low"});
}
constexpr auto wire_enum(wire_json::Tag<LeftReason>) {
  return wire_json::enumeration<LeftReason>("LeftReason", std::pair{LeftReason::Hidden, "hidden"},
                                            std::pair{LeftReason::LeftCall, "leftCall"});
}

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
