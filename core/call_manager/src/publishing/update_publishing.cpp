#include "ploxa/call_manager/publishing/update_publishing.h"

#include "ploxa/api_settings/publishing/encodings_processing.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/input/local_tracks.h"

namespace ploxa::call_manager::events {

void CallManagerEventUpdatePublishing::on_handle(CallManagerEventUpdatePublishing event,
                                                 CallManagerState& state,
                                                 CallManagerEventResponder<Output> responder) {
  using common_utils::errors::CallError;
  const auto previous = state.publishing;
  auto effective =
      api_settings::process_publishing_settings(previous.merge_with(event.new_publish_settings));
  auto all_parts = CallManagerEventResponderAllParts<api_settings::PloxaPublishingSettings>::create(
      std::move(responder), effective);
  state.publishing = effective;
  const bool changed = !(effective == previous);
  // The input part answers through the shared record: its failure, or nothing on success.
  auto inputs_part = CallManagerEventResponder<InputsOutcome>::callback(
      [all_parts](Answer<InputsOutcome> answer) mutable {
        if (!answer.ok()) {
          all_parts->respond_err(CallError(CallError::OperationInterrupted{}));
        } else if (!answer.value().ok()) {
          all_parts->respond_err(CallError(CallError::Inputs{std::move(answer).value().error()}));
        }
      });
  input::queue_inputs_update(state, std::move(event.new_input_settings),
                             input::current_input_settings_default_dependencies(state), changed,
                             false, std::move(inputs_part));
  if (changed) host_events::publishing_updated(state.event_emitter, effective);
}

}  // namespace ploxa::call_manager::events
