#include "ploxa/call_manager/state/track_repository.h"

#include <cstdlib>
#include <mutex>

#include "ploxa/call_manager/actor/responder.h"

namespace ploxa::call_manager {

namespace {
std::mutex access_mutex;  // guards access
TrackRepositoryAccess access;
}  // namespace

void install_track_repository(TrackRepositoryAccess new_access) {
  TrackRepositoryAccess previous;
  {
    std::lock_guard lock(access_mutex);
    previous = std::exchange(access, std::move(new_access));
  }
}

void with_track_repository_mut(const TrackRepositoryChange& change) {
  TrackRepositoryAccess current;
  {
    std::lock_guard lock(access_mutex);
    current = access;
  }
  if (!current) {
    PLOXA_ERROR(kLogTarget,
                "Execution context is not initialized. A call to `ploxa_core_context_create` must "
                "be done prior to this call.");
    std::abort();
  }
  current(change);
}

}  // namespace ploxa::call_manager
