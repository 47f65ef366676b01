/*
 * Answers a getter with a copy of the publishing settings held in the state, so the caller cannot
 * change them through it.
 */
#include "ploxa/call_manager/publishing/publishing_settings.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

api_settings::PloxaPublishingSettings CallManagerEventGetterPublishingSettings::on_handle(
    CallManagerEventGetterPublishingSettings, CallManagerState& state) {
  return state.publishing;
}

}  // namespace ploxa::call_manager::events
