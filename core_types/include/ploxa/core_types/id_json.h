// Wire JSON of the identifiers: a `PeerId` and a `MeetingSessionData` id are UUID texts
// ("a formatted UUID string"; a malformed one fails with "UUID parsing failed: ...").
#pragma once

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/wire_adapters.h"
#include "ploxa/core_types/wire_codec.h"

namespace ploxa::core_types {

PLOXA_CORE_TYPES_WIRE_CODEC(PeerId);
constexpr auto wire_record(wire_json::Tag<MeetingSessionData>) {
  using namespace wire_json;
  return record<MeetingSessionData>("MeetingSessionData",
                                    field<&MeetingSessionData::id, codec::UuidCodec>("id"));
}

// Host form of a participant id: its lower-case hyphenated text.
nlohmann::json as_user_facing(const PeerId& id);
// Host form of a meeting session: {"id": "<uuid>"}.
nlohmann::json as_user_facing(const MeetingSessionData& session);

}  // namespace ploxa::core_types
