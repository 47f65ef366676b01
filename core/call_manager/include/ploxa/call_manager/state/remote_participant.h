// The host's updates to remote participants: per participant id, a permissions change and
// which of the camera, microphone and screen share to turn on or off.
//
// Read by the call client from the host's JSON object {"<participant id>": <update>, ...}
// and handed to the call manager, which checks the local rights and sends the changes. Keys
// not known are skipped; null or absent leaves a member unchanged; a key given twice fails.
// Records are read as objects or as arrays of their members in order. Pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::call_manager::remote_participant {

struct RemoteInputsEnabledUpdate {
  std::optional<bool> camera;
  std::optional<bool> microphone;
  std::optional<bool> screen_share;
  friend bool operator==(const RemoteInputsEnabledUpdate&,
                         const RemoteInputsEnabledUpdate&) = default;
};

struct RemoteParticipantUpdate {
  std::optional<core_types::participant_permissions::ParticipantPermissionsUpdate> permissions;
  std::optional<RemoteInputsEnabledUpdate> inputs_enabled;
  friend bool operator==(const RemoteParticipantUpdate&, const RemoteParticipantUpdate&) = default;
};

constexpr auto wire_record(wire_json::Tag<RemoteInputsEnabledUpdate>) {
  using namespace wire_json;
  using R = RemoteInputsEnabledUpdate;
  return record<R>("RemoteInputsEnabledUpdate", field<&R::camera>("camera", kSkipIfNone),
                   field<&R::microphone>("microphone", kSkipIfNone),
                   field<&R::screen_share>("screenShare", kSkipIfNone));
}

constexpr auto wire_record(wire_json::Tag<RemoteParticipantUpdate>) {
  using namespace wire_json;
  using R = RemoteParticipantUpdate;
  return record<R>("RemoteParticipantUpdate",
                   field<&R::permissions>("permissions", kSkipIfNone | kReadOnly),
                   field<&R::inputs_enabled>("inputsEnabled", kSkipIfNone | kReadOnly));
}

using RemoteParticipantUpdates = std::map<core_types::PeerId, RemoteParticipantUpdate>;

wire_json::Result<RemoteParticipantUpdate> read_remote_participant_update(
    const nlohmann::json& value);
// The host's whole object: each key a participant id, each value one update.
wire_json::Result<RemoteParticipantUpdates> read_remote_participant_updates(
    const nlohmann::json& value);

std::string debug_string(const RemoteParticipantUpdate& update);

}  // namespace ploxa::call_manager::remote_participant
