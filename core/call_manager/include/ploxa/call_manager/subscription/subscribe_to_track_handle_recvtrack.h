// Turns the answer of "recv-track" into consumer options and asks the media session manager to
// consume.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/subscription.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSubscribeToTrackHandleRecvTrack {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSubscribeToTrackHandleRecvTrack";

  core_types::PeerId peer_id;
  core_types::MediaTag media_tag;
  state::EffectiveReceiveSettings effective_settings;
  SfuResponse recvtrack_response;

  static Output on_handle(CallManagerEventSubscribeToTrackHandleRecvTrack event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(peer_id, media_tag, effective_settings, recvtrack_response)
};

}  // namespace ploxa::call_manager::events
