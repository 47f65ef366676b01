/*
 * Ends the media half of a leave. The media session manager is recreated whether or not the
 * teardown worked, and the leave's part is answered after that, with Unit or with the teardown
 * error wrapped as a connection error.
 */
#include "ploxa/call_manager/lifecycle/on_leave_handle_mediasoupmanager_teardown.h"

#include "common/errors.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventOnLeaveHandleMediasoupManagerTeardown::on_handle(
    CallManagerEventOnLeaveHandleMediasoupManagerTeardown event, CallManagerState& state) {
  using common_utils::errors::CallError;
  state.mediasoup_emitter->recreate();
  if (event.result.ok()) {
    std::move(event.original_responder).respond(Unit{});
    return {};
  }
  PLOXA_ERROR(kLogTarget, "MediasoupManager teardown failed: {}",
              event.result.error().diagnostic());
  std::move(event.original_responder)
      .respond(
          CallError(CallError::Connection{errors::connection_mediasoup(event.result.error())}));
  return {};
}

}  // namespace ploxa::call_manager::events
