// Applies the opened or closed tracks of an input update, emits "inputs-updated" and answers the
// update it continues.
#pragma once

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/input/update_inputs_state.h"

namespace ploxa::call_manager::events {

struct CallManagerEventHandleUpdateInputsResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventHandleUpdateInputsResponse";

  CallManagerEventResponder<
      Outcome<api_settings::PloxaInputSettings, common_utils::errors::InputsError>>
      original_responder = CallManagerEventResponder<
          Outcome<api_settings::PloxaInputSettings, common_utils::errors::InputsError>>::ignore();
  Outcome<MaybeRecreateCameraTrackResponse, common_utils::errors::InputsError> response;
  UpdateInputsState state;

  static Output on_handle(CallManagerEventHandleUpdateInputsResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(original_responder, response, state)
};

}  // namespace ploxa::call_manager::events
