// Starts the next queued input update, if any; posted when the update in flight is answered.
#pragma once

#include <string>
#include <string_view>

#include "ploxa/call_manager/actor/debug_text.h"

namespace ploxa::call_manager {
class CallManagerState;
}

namespace ploxa::call_manager::events {

struct CallManagerEventTryHandleNextPendingInputUpdate {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventTryHandleNextPendingInputUpdate";

  static Output on_handle(CallManagerEventTryHandleNextPendingInputUpdate event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
