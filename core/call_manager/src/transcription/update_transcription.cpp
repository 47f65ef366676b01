/*
 * Asks the SFU to change a running transcription's participants. It checks the right, settles
 * which instance is meant, and leaves the answer to the shared generic path.
 */
#include "ploxa/call_manager/transcription/update_transcription.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventUpdateTranscription::on_handle(CallManagerEventUpdateTranscription event,
                                                    CallManagerState& state,
                                                    CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  if (auto refusal = transcription::common::check_admin(state)) {
    return std::move(responder).respond(fail(std::move(*refusal)));
  }
  // Only a known transcription has an instance to name; an empty text names none.
  std::optional<std::string> instance_id;
  // With a known instance "x", an empty text sends "x" and "y" sends "y". With no known
  // transcription even "y" is dropped and the request goes out with no instance; unlike stop, this
  // is not refused.
  if (state.transcription) {
    instance_id = event.instance_id.empty() ? state.transcription->instance_id
                                            : std::optional<std::string>(event.instance_id);
  }
  // Logged before both values are moved into the request.
  PLOXA_DEBUG(kLogTarget, "request update transcription: participants: {}, instance_id: {}",
              debug_text(event.participants), debug_text(instance_id));
  common::send_with_generic_answer<UpdateTranscriptionResponse>(
      state,
      soup::messages::request::UpdateTranscription{std::move(event.participants),
                                                   std::move(instance_id)},
      std::move(responder));
}

}  // namespace ploxa::call_manager::events
