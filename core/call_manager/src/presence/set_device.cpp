/*
 * Records a device in the local presence by id, label and kind, so that the presence names the
 * devices in use; an event for an audio output changes nothing.
 */
#include "ploxa/call_manager/presence/set_device.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventPresenceSetDevice::on_handle(CallManagerEventPresenceSetDevice event,
                                                  CallManagerState& state) {
  // Audio output has no place in the presence.
  if (event.device_kind == core_types::presence::MediaDeviceKind::AudioOutput) return {};
  state.presence.local.set_device(event.device_info.device_id(), event.device_info.label(),
                                  event.device_kind);
  return {};
}

}  // namespace ploxa::call_manager::events
