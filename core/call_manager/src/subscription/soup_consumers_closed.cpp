/*
 * Closes a batch of consumers that the SFU reports as closed and, if the message brings new
 * permissions, applies them to the local participant.
 */
#include "ploxa/call_manager/subscription/soup_consumers_closed.h"

#include <fmt/ranges.h>
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/presence/presence_common.h"

#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupConsumersClosed::on_handle(CallManagerEventSfuSoupConsumersClosed event,
                                                       CallManagerState& state) {
  // The ids are passed without a move because the trace line below still reads them.
  from_sfu::common::close_consumers(state, event.consumer_ids);
  if (event.permissions) {
    PLOXA_TRACE(kLogTarget, "Server-side consumers closed due to permissions: {}",
                fmt::join(event.consumer_ids, ", "));
    // Applied after the consumers are closed, and skipped when the message has no permissions.
    from_sfu::common::update_local_participant_permissions(state, std::move(*event.permissions));
  }
  return {};
}

}  // namespace ploxa::call_manager::events
