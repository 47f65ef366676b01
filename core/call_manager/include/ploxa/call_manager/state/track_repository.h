// The track repository as the call state holds it: the one given to `CallManager::create`,
// shared with the records that keep tracks registered (custom tracks, consumers) so that their
// release reaches it wherever they end. A change runs under the owner's write lock. Using it
// when none was given is a broken invariant (the process stops). Any thread.
#pragma once

#include <memory>
#include <utility>

#include "ploxa/call_manager/actor/collaborators.h"

namespace ploxa::call_manager {

class TrackRepositoryAccess {
 public:
  TrackRepositoryAccess() = default;
  explicit TrackRepositoryAccess(std::shared_ptr<TrackRepository> repository)
      : repository_(std::move(repository)) {}

  void with_mut(const TrackRepository::Change& change) const;

 private:
  std::shared_ptr<TrackRepository> repository_;  // null: none given
};

}  // namespace ploxa::call_manager
