// The installed device hooks, read by the background media step and the default dependencies.
#pragma once

#include "ploxa/call_manager/events/input/local_tracks.h"

namespace ploxa::call_manager::events::input {

InputDevices installed_input_devices();

}  // namespace ploxa::call_manager::events::input
