// Queues an input-settings update; answered when it completes.
#pragma once

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// The three fields have namesakes in PendingInputsUpdate, the record that waits in the queue. The
// default dependencies that record also holds are not part of this event, and the responder has to
// outlive on_handle until the update has run.
struct CallManagerEventUpdateInputs {
  using Output = Outcome<api_settings::PloxaInputSettings, common_utils::errors::InputsError>;
  static constexpr std::string_view kName = "CallManagerEventUpdateInputs";

  api_settings::PloxaInputSettingsUpdate input_settings_update;
  bool force_republish = false;
  bool is_remote_driven_update = false;

  static void on_handle(CallManagerEventUpdateInputs event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(input_settings_update, force_republish, is_remote_driven_update)
};

}  // namespace ploxa::call_manager::events
