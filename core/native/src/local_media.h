// Installed with the process's context: the call manager opens the local camera and
// microphone through the host's user-media callback while a context stands.
#pragma once

namespace ploxa::native {

void install_local_media();
void remove_local_media();

}  // namespace ploxa::native
