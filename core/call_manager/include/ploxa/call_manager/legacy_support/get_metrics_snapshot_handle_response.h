// Answers the snapshot request it continues.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::call_manager::events {

// Second half of a snapshot request: it brings the outcome back together with the responder of the
// request that began it. Its own Unit output says nothing about the snapshot.
struct CallManagerEventGetMetricsSnapshotHandleResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventGetMetricsSnapshotHandleResponse";

  Outcome<std::vector<PeerConnectionSnapshot>, MediasoupManagerError> response;
  // The poster must move the requester's responder in here, since the default ignores the answer.
  // Its type is a plain list, so a MediasoupManagerError in the response has no place in it.
  CallManagerEventResponder<std::vector<PeerConnectionSnapshot>> original_responder =
      CallManagerEventResponder<std::vector<PeerConnectionSnapshot>>::ignore();

  static Output on_handle(CallManagerEventGetMetricsSnapshotHandleResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(response, original_responder)
};

}  // namespace ploxa::call_manager::events
