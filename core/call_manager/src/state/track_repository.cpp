#include "ploxa/call_manager/state/track_repository.h"

#include <cstdlib>

#include "ploxa/call_manager/actor/responder.h"

namespace ploxa::call_manager {

void TrackRepositoryAccess::with_mut(const TrackRepository::Change& change) const {
  if (!repository_) {
    PLOXA_ERROR(kLogTarget,
                "Execution context is not initialized. A call to `ploxa_core_context_create` must "
                "be done prior to this call.");
    std::abort();
  }
  repository_->change(change);
}

}  // namespace ploxa::call_manager
