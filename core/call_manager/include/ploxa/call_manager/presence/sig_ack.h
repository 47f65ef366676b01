// Applies the server's acknowledgement: local permissions, participant counts and every presence it
// carries. The one that answers a connection's join is the room as the server holds it: whoever
// it leaves out has gone (unless its list is shorter than its count says, and so covers part of
// the room). Nothing once a leave has begun since it was posted, or while the call is leaving or
// left.
#pragma once

#include "ploxa/call_manager/actor/call_stamp.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSigAck {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSigAck";

  ServerAck data;
  // The first acknowledgement of a connection: the answer to its join.
  bool answers_join = false;
  CallStamp posted_in;

  static Output on_handle(CallManagerEventSfuSigAck event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(data, answers_join)
};

}  // namespace ploxa::call_manager::events
