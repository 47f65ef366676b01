// Access to the process-wide track repository, which the execution context owns.
//
// The repository keeps local and received tracks alive by id while the host may refer to
// them. The execution context installs its access when it is created and removes it when it
// is destroyed; registered custom tracks and subscriptions with a consumer insert and remove
// their tracks through `with_track_repository_mut`, which runs the change under the
// context's write lock. Using it with nothing installed is a broken invariant (the process
// stops). Any thread.
#pragma once

#include <functional>

#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager {

using TrackRepositoryChange = std::function<void(webrtc::MediaStreamTrackRepository&)>;
// Runs one change under the owner's lock.
using TrackRepositoryAccess = std::function<void(const TrackRepositoryChange&)>;

// Installs (or, with an empty function, removes) the access.
void install_track_repository(TrackRepositoryAccess access);
void with_track_repository_mut(const TrackRepositoryChange& change);

}  // namespace ploxa::call_manager
