/*
 * Answers with a copy of the call state's publishing settings, taken when the event is handled.
 */
#include "ploxa/call_manager/events/getters/publishing_settings.h"

#include "ploxa/call_manager/state.h"

namespace ploxa::call_manager::events {

api_settings::PloxaPublishingSettings CallManagerEventGetterPublishingSettings::on_handle(
    CallManagerEventGetterPublishingSettings, CallManagerState& state) {
  return state.publishing;
}

}  // namespace ploxa::call_manager::events
