// Records the chosen device of one kind in the local presence.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/constraints/media_device_info.h"

namespace ploxa::call_manager::events {

struct CallManagerEventPresenceSetDevice {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventPresenceSetDevice";

  MediaDeviceInfo device_info;
  core_types::presence::MediaDeviceKind device_kind =
      core_types::presence::MediaDeviceKind::VideoInput;

  static Output on_handle(CallManagerEventPresenceSetDevice event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(device_info, device_kind)
};

}  // namespace ploxa::call_manager::events
