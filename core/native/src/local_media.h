// The call manager's host media: the local camera and microphone through the host's
// user-media callback, the audio device choice and the device list. Each asks the execution
// context standing at the time; without one the host offers none. And its track repository:
// the execution context's, under its write lock; a change without a context stops the
// process. Any thread.
#pragma once

#include <memory>

#include "ploxa/call_manager/actor/collaborators.h"

namespace ploxa::native {

std::shared_ptr<call_manager::HostMedia> make_host_media();
std::shared_ptr<call_manager::TrackRepository> make_track_repository();

}  // namespace ploxa::native
