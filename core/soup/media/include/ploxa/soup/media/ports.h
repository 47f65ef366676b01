// What the media session manager reports to the layer that drives it, as interfaces and
// callbacks of its own: the manager knows nothing of its owner.
//
// - `NetworkConnectionStatusCallback`: told about every change of a transport's network status,
//   on the manager's queue thread. One is shared by every manager of the emitter (emitter.h),
//   so a session made after a leave reports too.
// - `ManagerContinuation<T>`: the result of one action the owner started, the manager's own
//   result and error; called once on the manager's queue thread, with `TaskAborted` when the
//   action never ran.
//
// In this client core/native implements them by posting call-manager events.
#pragma once

#include <functional>
#include <string>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/soup/media/errors.h"

namespace ploxa::soup::media {

using NetworkEventType = core_types::participant::NetworkEventType;
using NetworkConnectionType = core_types::participant::NetworkConnectionType;

class NetworkConnectionStatusCallback {
 public:
  virtual ~NetworkConnectionStatusCallback() = default;
  virtual void on_network_status_changed(NetworkEventType event,
                                         NetworkConnectionType connection) = 0;
  // The transport's reconnection gave up because the SFU refused every ICE restart: it will
  // carry nothing again. Called from the reconnection's task, on any thread.
  virtual void on_recovery_given_up(NetworkConnectionType connection, const std::string& reason) {
    (void)connection;
    (void)reason;
  }
};

template <class T>
using ManagerResult = common_utils::errors::Result<T, MediasoupManagerError>;

template <class T>
using ManagerContinuation = std::function<void(ManagerResult<T>)>;

}  // namespace ploxa::soup::media
