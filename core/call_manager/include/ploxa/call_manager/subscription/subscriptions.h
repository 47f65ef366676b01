// Answers the per-participant subscription settings.
#pragma once

#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Answers in the same by-id view that CallManagerEventUpdateSubscriptions returns on success, so
// reads and updates give the host one shape; this one cannot report an error.
struct CallManagerEventGetterSubscriptions {
  using Output = api_settings::SubscriptionSettingsByIdView;
  static constexpr std::string_view kName = "CallManagerEventGetterSubscriptions";

  static Output on_handle(CallManagerEventGetterSubscriptions event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
