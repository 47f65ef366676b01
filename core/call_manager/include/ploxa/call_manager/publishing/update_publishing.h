// Merges publishing settings, queues the matching input update and emits "publishing-updated".
#pragma once

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Carries new publishing settings, with an optional input change beside them, to a handler that
// answers through its responder. The caller gets publishing settings on success or a CallError,
// and that answer need not be ready when on_handle returns.
struct CallManagerEventUpdatePublishing {
  using Output = Outcome<api_settings::PloxaPublishingSettings, common_utils::errors::CallError>;
  static constexpr std::string_view kName = "CallManagerEventUpdatePublishing";

  // Empty when the publishing change brings no input change with it.
  std::optional<api_settings::PloxaInputSettingsUpdate> new_input_settings;
  api_settings::PloxaPublishingSettings new_publish_settings;

  static void on_handle(CallManagerEventUpdatePublishing event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(new_input_settings, new_publish_settings)
};

}  // namespace ploxa::call_manager::events
