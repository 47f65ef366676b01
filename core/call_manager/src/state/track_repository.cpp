/*
 * Passes a change on to the track repository, and raises a fatal error when no repository is set,
 * because there is nothing to change yet.
 */
#include "ploxa/call_manager/state/track_repository.h"

#include "ploxa/call_manager/actor/responder.h"
#include "ploxa/common_utils/fatal.h"

namespace ploxa::call_manager {

void TrackRepositoryAccess::with_mut(const TrackRepository::Change& change) const {
  if (!repository_) {
    common_utils::fatal(
        "Execution context is not initialized. A call to `ploxa_core_context_create` must be "
        "done prior to this call.");
  }
  repository_->change(change);
}

}  // namespace ploxa::call_manager
