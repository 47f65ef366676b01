// Sends the SFU request "recv-track" for one track.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/subscription.h"

namespace ploxa::call_manager::events {

// First event of a consumer creation; the peer, tag and settings travel on through the recv-track
// and consume steps, so each knows which subscription it serves.
struct CallManagerEventSubscribeToTrack {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSubscribeToTrack";

  core_types::PeerId peer_id;
  core_types::MediaTag media_tag;
  state::EffectiveReceiveSettings effective_settings;
  // May hold an error: the capabilities were requested before this event, and their failure is
  // handled here.
  Outcome<RtpCapabilitiesResponse, MediasoupManagerError> rtp_capabilities_response;

  static Output on_handle(CallManagerEventSubscribeToTrack event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(peer_id, media_tag, effective_settings, rtp_capabilities_response)
};

}  // namespace ploxa::call_manager::events
