/*
 * Merges a partial track list from the SFU into what is already known. Nothing is cleared first,
 * so peers the message does not mention keep their published tracks.
 */
#include "ploxa/call_manager/subscription/soup_partial_tracks.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupPartialTracks::on_handle(CallManagerEventSfuSoupPartialTracks event,
                                                     CallManagerState& state) {
  subscription::common::update_subscriptions_from_partial_tracks(state, std::move(event.data));
  return {};
}

}  // namespace ploxa::call_manager::events
