#include "ploxa/call_manager/presence/sig_ack.h"

#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/presence/presence_common.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSigAck::on_handle(CallManagerEventSfuSigAck event,
                                          CallManagerState& state) {
  if (event.data.permissions) {
    from_sfu::common::update_local_participant_permissions(state, *event.data.permissions);
  }
  state.presence.local.mtg_session = event.data.mtg_session;
  from_sfu::common::store_participant_counts(
      state, {event.data.active_count.value_or(0), event.data.passive_count.value_or(0)});
  for (auto& presence : event.data.presences) {
    const auto id = presence.id;
    from_sfu::common::update_presence(state, id, std::move(presence));
  }
  return {};
}

}  // namespace ploxa::call_manager::events
