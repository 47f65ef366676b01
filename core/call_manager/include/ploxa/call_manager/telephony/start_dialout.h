// Checks the admin right, then sends "start-dialout"; answered later with the session id.
#pragma once

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventStartDialout {
  using Output = Outcome<core_types::PeerId, common_utils::errors::DialoutError>;
  static constexpr std::string_view kName = "CallManagerEventStartDialout";

  api_settings::PloxaStartDialoutProperties properties;

  static void on_handle(CallManagerEventStartDialout event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(properties)
};

}  // namespace ploxa::call_manager::events
