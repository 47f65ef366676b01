/*
 * Reads remote participant updates from JSON, singly or as a batch, and renders one as log text.
 * Both readers use the same codec for an update, so an entry is read alike in either form.
 */
#include "ploxa/call_manager/state/remote_participant.h"

#include "ploxa/call_manager/actor/debug_text.h"

namespace ploxa::call_manager::remote_participant {

wire_json::Result<RemoteParticipantUpdate> read_remote_participant_update(
    const nlohmann::json& value) {
  return wire_json::from_value<RemoteParticipantUpdate>(value);
}

wire_json::Result<RemoteParticipantUpdates> read_remote_participant_updates(
    const nlohmann::json& value) {
  // The shared reader walks the batch; the callback only supplies how a single entry is read.
  return core_types::participant_permissions::read_remote_participants_update<
      RemoteParticipantUpdate>(value, [](wire_json::Cursor c, RemoteParticipantUpdate& out) {
    return wire_json::Codec<RemoteParticipantUpdate>::read(c, out);
  });
}

std::string debug_string(const RemoteParticipantUpdate& update) {
  // Absent inputs stay "None", while present ones are written out field by field.
  std::string inputs = "None";
  if (update.inputs_enabled) {
    const auto& i = *update.inputs_enabled;
    inputs = "Some(" +
             record_debug_text("RemoteInputsEnabledUpdate",
                               {{"camera", debug_text(i.camera)},
                                {"microphone", debug_text(i.microphone)},
                                {"screen_share", debug_text(i.screen_share)}}) +
             ")";
  }
  return record_debug_text(
      "RemoteParticipantUpdate",
      {{"permissions", update.permissions ? "Some(..)" : "None"}, {"inputs_enabled", inputs}});
}

}  // namespace ploxa::call_manager::remote_participant
