#include "ploxa/call_manager/lifecycle/on_startup.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventOnStartup::on_handle(CallManagerEventOnStartup, CallManagerState& state) {
  auto& profiles = state.subscriptions.settings.profiles;
  // Collecting the entries anew resolves each profile, with the adaptive custom track that
  // follows each profile's camera.
  profiles = api_settings::SubscriptionProfileSettings(profiles.iter()).with_adaptive_hevc();
  participants::common::create_or_update_participant_from_presence(state, state.presence.local);
  return {};
}

}  // namespace ploxa::call_manager::events
