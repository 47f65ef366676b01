// Transcription records: the four room-state updates about the room's transcription (members of
// `RoomStateUpdateMsg`, room_state_update.h) and the SFU's answers to "start-transcription",
// "stop-transcription" and "update-transcription".
//
// The engine only reads these. The transcription's "instanceId" is an opaque text, not a
// UUID. A stop's "updatedBy" is a participant id when it reads as one and plain text
// otherwise; an update's "updatedBy" must be a participant id. "ok" must be a boolean. Plain
// values, any thread; the transcription handlers use them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/soup/messages/answer_macros.h"
#include "ploxa/soup/messages/debug.h"
#include "ploxa/soup/messages/wire_adapters.h"

namespace ploxa::soup::messages {
namespace room_state {

using messages::debug_string;

// The members of a `TranscriptionStatus`, every one optional: {"action": ...} alone reads.
struct StartTranscription {
  api_settings::TranscriptionStatus status;
};

struct StopTranscription {
  std::optional<api_settings::TranscriptionUpdatedBy> updated_by;
};
constexpr auto wire_record(wire_json::Tag<StopTranscription>) {
  using namespace wire_json;
  return record<StopTranscription>(
      "variant RoomStateUpdateMsg::StopTranscription",
      field<&StopTranscription::updated_by, OptionalOf<adapters::TranscriptionUpdatedBy>>(
          "updatedBy"));
}

struct UpdateTranscription {
  std::optional<std::string> instance_id;
  std::optional<std::vector<core_types::PeerId>> participants;
  std::optional<core_types::PeerId> updated_by;
  api_settings::TranscriptionUpdated update() const {
    return {instance_id, participants, updated_by};
  }
};
constexpr auto wire_record(wire_json::Tag<UpdateTranscription>) {
  using namespace wire_json;
  using T = UpdateTranscription;
  return record<T>("variant RoomStateUpdateMsg::UpdateTranscription",
                   field<&T::instance_id>("instanceId"), field<&T::participants>("participants"),
                   field<&T::updated_by>("updatedBy"));
}

struct TranscriptionError {
  static constexpr bool kMessageAlias = true;
  std::string message;
};
constexpr auto wire_record(wire_json::Tag<TranscriptionError>) {
  return wire_json::record<TranscriptionError>(
      "variant RoomStateUpdateMsg::TranscriptionError",
      wire_json::field<&TranscriptionError::message>("message"));
}

}  // namespace room_state

struct StartTranscriptionResponse {
  bool ok = false;
  std::optional<std::string> error;  // the server's reason for a failure
};
constexpr auto wire_record(wire_json::Tag<StartTranscriptionResponse>) {
  using namespace wire_json;
  using T = StartTranscriptionResponse;
  return record<T>("StartTranscriptionResponse", field<&T::ok>("ok"), field<&T::error>("error"));
}

PLOXA_SOUP_OK_RESPONSE(StopTranscriptionResponse)
PLOXA_SOUP_OK_RESPONSE(UpdateTranscriptionResponse)

}  // namespace ploxa::soup::messages
