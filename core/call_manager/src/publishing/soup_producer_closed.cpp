#include "ploxa/call_manager/publishing/soup_producer_closed.h"

#include <fmt/ranges.h>

#include "ploxa/call_manager/presence/presence_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupProducersClosed::on_handle(CallManagerEventSfuSoupProducersClosed event,
                                                       CallManagerState& state) {
  PLOXA_TRACE(kLogTarget, "Server-side producers closed: {}",
              fmt::join(event.producers_closed, ", "));
  for (auto& id : event.producers_closed) {
    state.mediasoup_emitter->close_producer("close producer", std::move(id));
  }
  if (event.permissions) {
    PLOXA_TRACE(kLogTarget, "Server-side producers closed due to permissions");
    from_sfu::common::update_local_participant_permissions(state, std::move(*event.permissions));
  }
  return {};
}

}  // namespace ploxa::call_manager::events
