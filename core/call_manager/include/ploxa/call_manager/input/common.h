// Queued input updates: one `PendingInputsUpdate` per host request that changes the inputs,
// run one at a time by the call state's pending updates; `CallManagerEventUpdateInputsInternal`
// resolves the queued input settings and starts the background task that opens the devices.
#pragma once

#include "ploxa/api_settings/input/input_wrapper.h"
#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/event_helper.h"
#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/pending_updates.h"

namespace ploxa::call_manager::events {

using InputsOutcome = Outcome<api_settings::PloxaInputSettings, common_utils::errors::InputsError>;

struct PendingInputsUpdate final : CallManagerPendingUpdate {
  api_settings::PloxaInputSettingsUpdate input_settings_update;
  api_settings::InputSettingsDefaultDependencies input_settings_default_dependencies;
  bool force_republish = false;
  bool is_remote_driven_update = false;
  CallManagerEventResponder<InputsOutcome> responder =
      CallManagerEventResponder<InputsOutcome>::ignore();

  // Wraps the responder so that its answer first posts what `completion` yields, then posts
  // `CallManagerEventUpdateInputsInternal` with the update.
  void post_event(const CallManagerEventHelper& helper, PendingUpdateCompletion completion) &&
      override;
  std::string debug_string() const;
};

struct CallManagerEventUpdateInputsInternal {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventUpdateInputsInternal";

  PendingInputsUpdate params;

  static Output on_handle(CallManagerEventUpdateInputsInternal event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(params)
};

}  // namespace ploxa::call_manager::events
