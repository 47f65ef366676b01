// Stores the proxy URL in the call state and passes it to the media session manager.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSetProxyUrl {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSetProxyUrl";

  std::optional<std::string> proxy_url;

  static Output on_handle(CallManagerEventSetProxyUrl event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(proxy_url)
};

}  // namespace ploxa::call_manager::events
