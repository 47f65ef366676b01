// Emits "dtmf-event".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// The receiving side of DTMF; tones to send go through CallManagerEventDialoutSendDtmf.
struct CallManagerEventSfuSipDtmfEvent {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSipDtmfEvent";

  core_types::PeerId session_id;
  std::string tone;
  // Stays 0 when not set, so an unset volume looks the same as a reported 0.
  std::uint32_t volume = 0;
  std::string method;

  static Output on_handle(CallManagerEventSfuSipDtmfEvent event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(session_id, tone, volume, method)
};

}  // namespace ploxa::call_manager::events
