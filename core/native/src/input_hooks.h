// What the call manager's input updates use of the execution context besides user media: the
// audio device choice and the device list. Installed with the context and removed before it
// goes; any thread.
#pragma once

namespace ploxa::native {

void install_input_hooks();
void remove_input_hooks();

}  // namespace ploxa::native
