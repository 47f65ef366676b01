// Host-facing JSON of participants and their media (`as_user_facing`), and the reader of a
// subscription state the host gives as JSON. Objects come out with sorted keys.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/participant.h"
#include "ploxa/result/result.h"

namespace ploxa::core_types::participant {

nlohmann::json as_user_facing(const Participant& participant);
nlohmann::json as_user_facing(const ParticipantInfo& info);
nlohmann::json as_user_facing(const ParticipantMedia& media);
nlohmann::json as_user_facing(const ParticipantMediaInfo& info);
// Tracks whose name starts with "custom-ploxa" are the engine's own and are left out.
nlohmann::json as_user_facing(const CustomTrackParticipantMediaMap& tracks);
// "local" for the local participant, every other one under its id.
nlohmann::json as_user_facing(const CallParticipants& participants);
// The same as that tree's compact dump, written without building the tree (the getter's
// answer at tens of thousands of participants). Throws nlohmann's type error on text that is
// not UTF-8, as the dump does.
std::string as_user_facing_text(const CallParticipants& participants);

// The host texts of the small enumerations, as JSON strings.
nlohmann::json as_user_facing(PloxaTrackSubscriptionState state);
nlohmann::json as_user_facing(ParticipantLeftReason reason);
nlohmann::json as_user_facing(NetworkEventType type);
nlohmann::json as_user_facing(NetworkConnectionType type);
nlohmann::json as_user_facing(MediaOffReason reason);

// A string naming a state, or {"<state>": null}; fails with
// "Failed to deserialize subscription state: Error(\"...\", line: 0, column: 0)".
struct SubscriptionStateError {
  std::string message;
};
result::Result<PloxaTrackSubscriptionState, SubscriptionStateError> subscription_state_from_json(
    const nlohmann::json& value);

}  // namespace ploxa::core_types::participant
