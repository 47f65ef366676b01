#include "ploxa/call_manager/presence/sig_presence.h"

#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/presence/presence_common.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSigPresence::on_handle(CallManagerEventSfuSigPresence event,
                                               CallManagerState& state) {
  auto& data = event.data;
  if (data.full_participants_count && data.active_count && data.passive_count) {
    from_sfu::common::store_participant_counts(state, {*data.active_count, *data.passive_count});
  }
  from_sfu::common::update_presence(
      state, data.from,
      std::visit([](auto& update) -> presence::common::PresenceChange { return std::move(update); },
                 data.update));
  return {};
}

}  // namespace ploxa::call_manager::events
