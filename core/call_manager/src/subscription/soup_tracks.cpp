#include "ploxa/call_manager/subscription/soup_tracks.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupTracks::on_handle(CallManagerEventSfuSoupTracks event,
                                              CallManagerState& state) {
  // A full list starts from nothing: tracks absent from it are forgotten.
  state.subscriptions.partial_tracks.clear();
  subscription::common::update_subscriptions_from_partial_tracks(
      state, PartialTracks::from_track_tags(event.data));
  return {};
}

}  // namespace ploxa::call_manager::events
